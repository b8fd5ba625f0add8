/*
 * Turns the choices of the boot slots and display controls into values to store, and stored values
 * back into list positions; nothing is kept between calls. The slots form a chain: SlotEnabled
 * opens them one after another, and ResolveBootSlots stops at the first that fails. PickConfig
 * settles a slot's configuration from what ImageConfigs lists for its image. The two readers do
 * not prompt; a refusal travels back in PanelRead with its message and the box to focus.
 */
#include "client/BootPanel.h"

#include <cstdlib>

#include "base/net_util.h"
#include "common/console_tables.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

const char* const kChoosePlaceholder = "<-请选择->";
const char* const kAutoBalanceText = "自动负载均衡";
const char* const kUnknownRestorePoint = "<-未知还原点->";

std::array<bool, 4> SlotEnabled(const BootSlots& slots) {
    std::array<bool, 4> enabled{true, false, false, false};
    // Each slot also needs the one before it to be enabled, so a gap closes the rest: with slots 0
    // and 2 complete and slot 1 empty the result is true, true, false, false.
    for (size_t k = 1; k < 4; ++k) enabled[k] = enabled[k - 1] && slots.complete(k - 1);
    return enabled;
}

int FirstIncompleteSlot(const BootSlots& slots) {
    for (size_t k = 0; k < 3; ++k) {
        if (!slots.complete(k)) return static_cast<int>(k);
    }
    return -1;
}

std::vector<std::pair<uint32_t, std::string>> ImageConfigs(cy::bv::DataMgr& model, uint32_t image) {
    std::map<uint32_t, cy::bv::ConfigNodeInfo> nodes;
    model.get_config_node_list(image, nodes);
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& entry : nodes) out.emplace_back(entry.second.node_id, entry.second.name);
    return out;
}

uint32_t PickConfig(cy::bv::DataMgr& model, uint32_t image, uint32_t wanted, uint32_t current) {
    if (image == 0) return current;
    const auto configs = ImageConfigs(model, image);
    if (configs.empty()) return 0;
    if (wanted == 0) return configs.front().first;
    for (const auto& config : configs) {
        if (config.first == wanted) return wanted;
    }
    // A wanted id the image does not have gives 0, not the first configuration, so a stale id
    // shows as no choice instead of silently becoming another one.
    return 0;
}

std::string SlotRestorePointText(cy::bv::DataMgr& model, uint32_t image, uint32_t config) {
    cy::bv::SnapshotInfo snapshot;
    if (image != 0 && config != 0 &&
        model.get_current_snapshot(static_cast<uint16_t>(image), static_cast<uint16_t>(config), snapshot))
        return snapshot.name;
    return kUnknownRestorePoint;
}

ResolvedSlots ResolveBootSlots(cy::bv::DataMgr& model, const BootSlots& slots, bool images_listed) {
    ResolvedSlots out;
    for (size_t k = 0; k < 4; ++k) {
        // Stopping here instead of skipping keeps disk_ids without gaps: entry k belongs to slot
        // k.
        if (!slots.complete(k)) break;
        cy::bv::SnapshotInfo snapshot;
        if (!model.get_current_snapshot(static_cast<uint16_t>(slots.image[k]), static_cast<uint16_t>(slots.config[k]),
                                        snapshot))
            break;
        out.disk_ids.push_back(snapshot.key);
    }
    // A question arises only when no slot resolved. If slot 0 has both ids but no current restore
    // point, the list is empty and the question stays empty too.
    if (out.disk_ids.empty() && images_listed) {
        if (slots.image[0] == 0) out.question = "客户机启动镜像尚未选择，是否暂时忽略此项？";
        else if (slots.config[0] == 0) out.question = "客户机启动镜像的配置点尚未选择，是否暂时忽略此项？";
    }
    return out;
}

PanelRead ReadResolution(bool custom, int64_t selected_value, const std::string& width, const std::string& height,
                         bool keep_allowed) {
    PanelRead read;
    if (!custom) {
        if (selected_value < 0) {
            if (keep_allowed) return read;
            return {false, 0, "请选择屏幕分辨率！", 0};
        }
        read.value = static_cast<uint32_t>(selected_value);
        return read;
    }
    if (width.empty() || height.empty())
        return {false, 0, "请将自定义的屏幕分辨率填写完整！", width.empty() ? 1 : 2};
    // Width goes in the high 16 bits and height in the low 16: 1920 and 1080 give 1920 * 65536 +
    // 1080 = 125830200.
    read.value = static_cast<uint32_t>(std::atoi(width.c_str())) << 16 |
                 (static_cast<uint32_t>(std::atoi(height.c_str())) & 0xFFFF);
    return read;
}

PanelRead ReadRefreshRate(bool custom, int64_t selected_value, const std::string& rate, bool keep_allowed) {
    PanelRead read;
    if (!custom) {
        if (selected_value < 0) {
            if (keep_allowed) return read;
            return {false, 0, "请选择刷新率！", 0};
        }
        read.value = static_cast<uint32_t>(selected_value);
        return read;
    }
    if (rate.empty()) return {false, 0, "请将自定义的刷新率填写完整！", 1};
    read.value = static_cast<uint32_t>(std::atoi(rate.c_str()));
    return read;
}

namespace {
template <size_t N>
int table_index(const std::array<cy::bv::tables::ValueLabel, N>& table, uint32_t value) {
    for (size_t i = 0; i < N; ++i) {
        // Adding 1 skips the placeholder at item 0, so the first table entry is list item 1.
        if (table[i].value == value) return static_cast<int>(i) + 1;
    }
    return value == 0 ? 0 : -1;
}
}  // namespace

int ResolutionIndex(uint32_t value) { return table_index(cy::bv::tables::kResolutions, value); }
int RefreshIndex(uint32_t value) { return table_index(cy::bv::tables::kRefreshRates, value); }

std::vector<std::pair<std::string, uint32_t>> ServerChoices(cy::bv::DataMgr& model, uint32_t role) {
    std::vector<std::pair<std::string, uint32_t>> out = {{kAutoBalanceText, 0}};
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model.get_diskless_server_map(servers);
    for (const auto& [text, server] : servers) {
        if ((server.enable_server & role) == 0) continue;
        uint32_t address = 0xFFFFFFFF;
        // An address that does not parse is set to 0xFFFFFFFF, because 0 already means automatic
        // balancing.
        if (!base::parse_ipv4(text, &address)) address = 0xFFFFFFFF;
        out.emplace_back(text, address);
    }
    return out;
}

}  // namespace lumisk::client
