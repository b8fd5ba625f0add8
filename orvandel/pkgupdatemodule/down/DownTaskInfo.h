#pragma once
// The status record of one download: read once a second by the update queue and sent to the
// consoles and the main server. Plain data; the task copies it out under its own lock.
#include <array>
#include <cstdint>
#include <string>

namespace down {

enum DownTaskStatus : uint32_t {
    kTaskCreated = 0,
    kTaskBegun = 2,              // asking for package information or the index
    kTaskComparing = 3,          // comparing local files
    kTaskDownloading = 4,
    kTaskFinished = 5,
    kTaskFailed = 6,
    kTaskCancelled = 7,
    kTaskInfoFromMain = 8,       // package information from the main server, comparison not started
    kTaskComparingPredown = 9,
    kTaskPredownloading = 10,
};

struct DownTaskInfo {
    uint32_t status = kTaskCreated;
    uint32_t total_blocks = 0;   // block entries of the new index (0 when a predownload is resumed)
    uint32_t blocks_to_fetch = 0;
    uint32_t blocks_left = 0;    // 0: complete
    uint64_t total_bytes = 0;    // sizes of all file entries of the new index
    uint64_t bytes_to_fetch = 0;
    uint64_t bytes_left = 0;     // never below 0
    uint32_t speed = 0;          // bytes per second, all three meters
    uint32_t source_speed = 0;
    uint32_t peer_speed = 0;     // downing and finished peers
    std::array<uint32_t, 2> reserved1{};
    uint32_t file_count = 0;     // file entries of the index being compared
    uint32_t files_compared = 0;
    std::array<uint32_t, 2> reserved2{};
    uint32_t source_kib = 0;     // link type 0
    uint32_t tcp_kib = 0;        // link types 0, 1 and 2
    uint32_t udp_kib = 0;        // link types 3 and 4
    uint32_t reserved3 = 0;      // reported to the cloud as 0
    uint32_t down_type = 0;
    uint32_t version = 0;
    std::string message;         // reason of a failure

    friend bool operator==(const DownTaskInfo&, const DownTaskInfo&) = default;
};

}  // namespace down
