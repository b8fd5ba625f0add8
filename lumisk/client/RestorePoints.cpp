/*
 * Builds the rows and texts behind the restore-point dialogs. AdminSetRows looks up the snapshot
 * named by the key, then lists the snapshots that share its image and node. CheckRestorePointName
 * takes the same image and node from the key to test a new name, and UtcTimeText formats a wall
 * time on its own. No state is kept between calls, so each one reads the model afresh.
 */
#include "client/RestorePoints.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "common/WireTextLimit.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

std::vector<RestorePointRow> AdminSetRows(cy::bv::DataMgr& model, uint32_t key, int& selected) {
    std::vector<RestorePointRow> rows;
    // Set before the early return, so an unknown key gives no rows and -1 rather than a stale
    // index.
    selected = -1;
    cy::bv::SnapshotInfo current;
    if (!model.get_snapshot(key, current)) return rows;
    std::map<uint32_t, cy::bv::SnapshotInfo> snapshots;
    model.get_snapshots(current.image_id, current.node_id, snapshots);
    for (const auto& [snapshot_key, s] : snapshots) {
        RestorePointRow row;
        row.key = s.key;
        char time[64];
        std::snprintf(time, sizeof time, "%02u-%02u-%02u %02u:%02u:%02u", s.time[0], s.time[1], s.time[2], s.time[3],
                      s.time[4], s.time[5]);
        row.time = time;
        row.description = cy::bv::snapshot_description(s) + (cy::bv::snapshot_is_own_entry(s) ? "（镜像配置）" : "");
        if (cy::bv::snapshot_is_current(s)) {
            row.state = "当前应用";
            // Taken before push_back, so the size is this row's own index; if several entries
            // count as current, the last one wins.
            selected = static_cast<int>(rows.size());
        }
        rows.push_back(row);
    }
    if (selected < 0 && !rows.empty()) selected = 0;
    return rows;
}

std::string CheckRestorePointName(cy::bv::DataMgr& model, uint32_t key, const std::string& name) {
    if (name.empty()) return "还原点名称不能为空，请重新填写!";
    // Runs before the model is asked, so an overlong name gets the length message even if it is
    // also a duplicate.
    if (std::string too_long = common::too_long_text("还原点名称", name, common::kRestorePointNameBytes); !too_long.empty())
        return too_long;
    cy::bv::SnapshotInfo current;
    if (model.get_snapshot(key, current) && model.is_snapshot_name_used(current.image_id, current.node_id, name))
        return "已存在名称的该还原点,\t请重新设置!";
    return "";
}

std::string UtcTimeText(int64_t wall_ms) {
    // Whole seconds only: 1999 ms becomes 1, shown as 1970-01-01 00:00:01.
    const std::time_t seconds = static_cast<std::time_t>(wall_ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(tm.tm_year + 1900),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
    return text;
}

}  // namespace lumisk::client
