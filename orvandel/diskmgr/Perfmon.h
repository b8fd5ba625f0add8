#pragma once
// How busy each drive of the server is, so that downloads slow down on a disk that is already
// busy. Each drive's folder is matched to its block device through /proc/self/mountinfo; every
// 500 ms the sampler reads /proc/diskstats and takes the growth of the device's I/O time over
// the elapsed time as the drive's busy share. Only the latest sample is kept; above 65.0 % the
// drive is busy. A drive without a block device (tmpfs, an unknown letter) is never busy.
// is_disk_busy: any thread. init/stop: the owner's thread. The sampling thread writes the
// samples; everything else under mutex_.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "diskmgr/DiskStats.h"
#include "diskmgr/DriveSource.h"
#include "services/DiskBusyService.h"

namespace cybs::bs {

class Perfmon : public down::DiskBusyService {
public:
    static constexpr double kBusyShare = 65.0;
    static constexpr uint32_t kPeriodMs = 500;

    // The server's sampler over the drive map.
    static Perfmon& instance();

    // A sampler of its own (tests); files default to the kernel's.
    explicit Perfmon(DriveSource& drives, std::string diskstats_path = "/proc/diskstats",
                     std::string mountinfo_path = "/proc/self/mountinfo");
    ~Perfmon() override;

    // Matches the drives to their devices, takes a first reading and starts the sampling
    // thread. False (logged) when the kernel files cannot be read; every drive then answers
    // not busy.
    bool init();
    // Ends the sampling thread (tests; the server samples until it ends).
    void stop();

    bool is_disk_busy(const std::string& drive) override;
    // The latest busy share of a drive in percent; none when it has no sample.
    std::optional<double> busy_share(const std::string& drive);

    // The pieces of init and of one sampling pass, over given file texts (tests, fuzzing).
    // Drive folders are native absolute paths; keys are the drives "d:" in lower case.
    void set_drive_devices(const std::string& mountinfo_text, const std::map<std::string, std::string>& folders);
    void collect(const std::string& diskstats_text, uint32_t elapsed_ms);

private:
    void run();
    std::map<std::string, std::string> drive_folders();

    DriveSource& drives_;
    const std::string diskstats_path_;
    const std::string mountinfo_path_;

    std::mutex mutex_;
    std::map<std::string, DeviceId> devices_;      // guarded by mutex_; drive -> its device
    std::map<DeviceId, uint64_t> last_io_ms_;      // guarded by mutex_
    std::map<std::string, double> latest_share_;  // guarded by mutex_
    std::condition_variable wake_;                 // with mutex_
    bool stopping_ = false;                        // guarded by mutex_
    std::thread thread_;
};

// "D:", "d:\x" or "d:" -> "d:"; "" for anything shorter.
std::string drive_key(const std::string& text);

}  // namespace cybs::bs
