/*
 * Takes the place of the real request sender so that pages can run without a connection: server
 * records and disk type requests are kept in call order for a test to inspect, while the other
 * requests are dropped. Every call returns true, so callers see success.
 */
#pragma once
// Records the diskless pages' requests instead of sending them.
#include <cstdint>
#include <utility>
#include <vector>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"

namespace lumisk::diskless {

class Recorder : public DisklessRequests {
public:
    bool server_record(const pkt::bsbv::DisklessServerInfoItem& record) override {
        records.push_back(record);
        return true;
    }
    bool reset_cache(const pkt::bsbv::ResetCacheDataInfo&) override { return true; }
    bool switch_main_server(uint32_t) override { return true; }
    bool server_state(uint32_t, uint32_t) override { return true; }
    bool application_state(uint32_t, uint32_t, uint32_t) override { return true; }
    bool disk_types(uint32_t address, const std::vector<uint32_t>& letters) override {
        types.emplace_back(address, letters);
        return true;
    }
    std::vector<pkt::bsbv::DisklessServerInfoItem> records;
    // Each entry pairs a server address with the letters requested for it.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> types;
};

}  // namespace lumisk::diskless
