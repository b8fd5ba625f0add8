#pragma once
// Rules of the diskless server dialogs that need no window: the cache sizes of the automatic
// mode, what a server can spare for its caches, and which typed address may become the main
// server. Pure; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::diskless {

// A server's ServerState 3: its disk server has not reported a state (it is not running or its
// link to this server is down); the pages show "异常" with this reason beside it.
inline constexpr uint32_t kServerStateNotReported = 3;
inline constexpr const char* kNotReportedReason = "该服务器的磁盘服务未运行或未连接，尚未报告状态，客户机暂不能使用它。";

struct CacheSizesGb {
    float image = 0;
    float game = 0;
};

// Automatic mode: the system keeps 4 GB, the image cache takes up to 2 GB, the game cache the rest.
CacheSizesGb automatic_cache_sizes(uint32_t total_memory_mb);

// A cache edit's text in GB as MB (GB × 1024 in single precision, truncated); nullopt for a
// negative or unreadable text.
std::optional<uint32_t> cache_mb_of_text(const std::string& text);

// True when both caches fit into the total memory less 2048 MB.
bool caches_fit(uint32_t total_memory_mb, uint32_t image_mb, uint32_t game_mb);

// Memory in use in percent: 0 for a total of 0, 100 when more is free than there is.
uint32_t usage_percent(uint32_t total_mb, uint32_t free_mb);
// A card's link speed text (bits per second) in whole Mbit/s.
uint32_t link_speed_mbps(const std::string& bits_per_second);
// The remark row of a server's CPU use.
const char* cpu_remark(uint32_t cpu_percent);

// The address of the server that may become the main server: the text must be the strict
// dotted address of a listed server that is not the main server itself.
std::optional<uint32_t> switch_target(const std::string& text,
                                      const std::map<std::string, pkt::bsbv::DisklessServerInfoItem>& servers);

}  // namespace lumisk::diskless
