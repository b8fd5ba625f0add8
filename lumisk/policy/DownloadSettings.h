#pragma once
// The download page of "系统设置" without widgets: the speed list of a network type, the main
// server's disks for the universal-disk mode, and the save with its refusals and questions
// (package requests go out before the bar parameters). UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "policy/PolicyRequests.h"

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class Notifier;
}

namespace lumisk::policy {

// "不限速" (0), then the download limits of the type: "%d MB/s" of limit / 1000 from 1000 on,
// else "%d KB/s".
std::vector<std::pair<std::string, uint32_t>> DownloadSpeedChoices(cy::bv::DataMgr& model, uint32_t net_type);
// The last choice with this value; 0 when none.
int DownloadSpeedIndex(const std::vector<std::pair<std::string, uint32_t>>& choices, uint32_t value);

struct UniversalDiskRow {
    std::string drive, total, free, kind;
    bool checked = false;
};
std::vector<UniversalDiskRow> UniversalDiskRows(cy::bv::DataMgr& model);

struct DownloadEntries {
    uint32_t net_type = 0;
    uint32_t speed = 0;
    uint32_t task_count = 5;
    bool universal = false;
    std::vector<std::string> ticked_drives;  // in row order
};

// The answers the save asks for: information boxes, Yes/No (true for Yes) and Yes/No/Cancel
// (0 Yes, 1 No, 2 Cancel).
struct DownloadQuestions {
    std::function<void(const std::string&)> show;
    std::function<bool(const std::string&)> yes_no;
    std::function<int(const std::string&)> yes_no_cancel;
};

// false: refused or declined, nothing stored or sent; or a request did not leave (no link),
// nothing stored. Sends the package requests first, then (when a field changed) the bar
// parameters, and once they have left stores them and posts 25604.
bool SaveDownloadSettings(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::Notifier& bus,
                          pkt::bsbv::BarParamInfoAck copy, const DownloadEntries& entries,
                          const DownloadQuestions& ask);

}  // namespace lumisk::policy
