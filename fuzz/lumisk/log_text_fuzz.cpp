// The log reader over arbitrary file contents: it never crashes, and every entry it reads is
// written back as a line that reads as the same entry.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string_view>

#include "datamgr/DataMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using cy::bv::DataMgr;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::list<DataMgr::Task> entries;
    DataMgr::parse_log_text(content, 1, entries);
    for (const DataMgr::Task& task : entries) {
        if (task.message.find_first_of("\r\n") != std::string::npos) continue;  // blanked when written
        std::list<DataMgr::Task> again;
        DataMgr::parse_log_text(DataMgr::format_log_line(task) + "\r\n", 1, again);
        if (again.size() != 1 || !(again.front() == task)) std::abort();
    }
    return 0;
}
