#pragma once
// The log viewer's store over the data model's update and sync log files. Any thread.
#include "app/ConsoleLogStore.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::app {

class DataMgrLogStore : public ConsoleLogStore {
public:
    explicit DataMgrLogStore(cy::bv::DataMgr& model) : model_(model) {}
    std::vector<ConsoleLogEntry> read_update_log() override;
    std::vector<ConsoleLogEntry> read_sync_log(uint32_t server_key) override;
    void clear_update_log() override;
    void clear_sync_log(uint32_t server_key) override;

private:
    cy::bv::DataMgr& model_;
};

}  // namespace lumisk::app
