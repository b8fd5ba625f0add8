#pragma once
// The console's update log and per-server sync logs as the log viewer reads and clears them;
// the console data model implements it over its log files. Any thread may call it.
#include <cstdint>
#include <string>
#include <vector>

namespace lumisk::app {

struct ConsoleLogEntry {
    int64_t time = 0;     // seconds since the epoch
    uint32_t error = 0;   // 0: the entry reports success
    std::string text;     // GBK
};

class ConsoleLogStore {
public:
    virtual ~ConsoleLogStore() = default;
    virtual std::vector<ConsoleLogEntry> read_update_log() = 0;
    virtual std::vector<ConsoleLogEntry> read_sync_log(uint32_t server_key) = 0;
    virtual void clear_update_log() = 0;
    virtual void clear_sync_log(uint32_t server_key) = 0;
};

}  // namespace lumisk::app
