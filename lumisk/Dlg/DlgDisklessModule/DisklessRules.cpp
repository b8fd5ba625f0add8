/*
 * Does the arithmetic and text checks behind the server dialogs, with memory held in MB and cache
 * sizes shown in GB. An edited size passes through cache_mb_of_text and then caches_fit before it
 * is saved.
 */
#include "Dlg/DlgDisklessModule/DisklessRules.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/net_util.h"

namespace lumisk::diskless {

// 5120 MB gives 1 GB for images and 0 for games; 16384 MB gives 2 GB and 10 GB.
CacheSizesGb automatic_cache_sizes(uint32_t total_memory_mb) {
    const float total_gb = static_cast<float>(total_memory_mb) / 1024.0f;
    if (total_gb <= 4.0f) return {0, 0};
    if (total_gb <= 6.0f) return {total_gb - 4.0f, 0};
    return {2.0f, total_gb - 6.0f};
}

std::optional<uint32_t> cache_mb_of_text(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double gb = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno != 0 || !std::isfinite(gb) || gb < 0) return std::nullopt;
    const float mb = static_cast<float>(gb) * 1024.0f;
    // Converting a float of 2^32 or more to uint32_t is undefined, so it is refused before the
    // cast. "2.5" gives 2560.
    if (mb >= 4294967296.0f) return std::nullopt;
    return static_cast<uint32_t>(mb);
}

bool caches_fit(uint32_t total_memory_mb, uint32_t image_mb, uint32_t game_mb) {
    // Keeps the subtraction below from wrapping around. The sum is made in 64 bits, so two large
    // sizes cannot overflow into a small one.
    if (total_memory_mb < 2048) return false;
    return uint64_t{image_mb} + game_mb <= uint64_t{total_memory_mb} - 2048;
}

uint32_t usage_percent(uint32_t total_mb, uint32_t free_mb) {
    if (total_mb == 0) return 0;
    if (free_mb > total_mb) return 100;
    return static_cast<uint32_t>(uint64_t{total_mb - free_mb} * 100 / total_mb);
}

uint32_t link_speed_mbps(const std::string& bits_per_second) {
    const unsigned long long bits = std::strtoull(bits_per_second.c_str(), nullptr, 10);
    return static_cast<uint32_t>(bits / 1000 / 1000);
}

const char* cpu_remark(uint32_t cpu_percent) {
    return cpu_percent > 98 ? "   服务器CPU使用率偏高" : "   服务器暂无异常情况";
}

std::optional<uint32_t> switch_target(const std::string& text,
                                      const std::map<std::string, pkt::bsbv::DisklessServerInfoItem>& servers) {
    uint32_t address = 0;
    // The address must format back to the very same text, because the server map is keyed by that
    // form.
    if (!base::parse_ipv4(text, &address) || base::format_ipv4(address) != text) return std::nullopt;
    auto found = servers.find(text);
    if (found == servers.end() || found->second.type == 1) return std::nullopt;
    return address;
}

}  // namespace lumisk::diskless
