#pragma once
// The two restore-point dialogs of the super-administrator commands without their widgets: the
// restore points offered for entering the mode and the checks of a new restore point's name.
// Pure over copies of the data model; UI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

struct RestorePointRow {
    uint32_t key = 0;
    std::string time;         // "%02u-%02u-%02u %02u:%02u:%02u"
    std::string description;  // "（镜像配置）" appended for the configuration's own entry
    std::string state;        // "当前应用" for the one in use
};

// The restore points of the configuration that `key` belongs to, by ascending key; selected is
// the row of the one in use (else 0; -1 for no rows).
std::vector<RestorePointRow> AdminSetRows(cy::bv::DataMgr& model, uint32_t key, int& selected);

// The message that refuses a name for a new restore point next to `key`; empty: accepted.
std::string CheckRestorePointName(cy::bv::DataMgr& model, uint32_t key, const std::string& name);

// "%u-%02u-%02u %02u:%02u:%02u" of a UTC wall time.
std::string UtcTimeText(int64_t wall_ms);

}  // namespace lumisk::client
