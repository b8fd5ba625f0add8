#pragma once
// The batch modify of clients without its widgets: the values the selected clients share, the
// checks of its OK and the records it sends. Pure over copies of the data model; UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "client/BootPanel.h"
#include "client/ClientRecord.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

// A field's value shared by every selected client, 0 when they differ or one has 0.
struct CommonValues {
    uint32_t gateway = 0, mask = 0, dns1 = 0, dns2 = 0, resolution = 0, refresh = 0;
    uint32_t ds_server = 0, gs_server = 0, cache = 0, hot_backup = 0;
    BootSlots boot_slots;
    std::vector<Client> clients;  // the clients found, by ascending name
};
CommonValues CollectCommonValues(cy::bv::DataMgr& model, const std::vector<std::string>& names);

struct BatchModifyEntries {
    std::string gateway, dns1, dns2;
    uint32_t mask = 0xFFFFFF00;
    uint32_t resolution = 0, refresh = 0;  // 0: each client keeps its own
    uint32_t ds_server = 0, gs_server = 0, cache = 0, hot_backup = 0;
    BootSlots boot_slots;
    bool images_touched = false;
};

struct BatchModifyCheck {
    bool ok = true;
    std::string message;
    int focus = 0;  // 1 gateway, 2 preferred DNS
};
BatchModifyCheck CheckBatchModify(cy::bv::DataMgr& model, const std::vector<std::string>& names,
                                  const BatchModifyEntries& entries);

// The changed records, in the order of names; unknown names are left out.
std::vector<pkt::bsbv::ModifyClientInforItem> BuildBatchModify(cy::bv::DataMgr& model,
                                                               const std::vector<std::string>& names,
                                                               const BatchModifyEntries& entries);

}  // namespace lumisk::client
