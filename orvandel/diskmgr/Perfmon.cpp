/*
 * Measures how busy the disk behind each drive is, as a percentage of time spent on I/O. init
 * leads each drive letter through its native folder and the mount holding it to a device number,
 * takes a first reading of the counters and starts the thread. run then reads the counters every
 * period, and collect turns their growth into the latest share per drive. The queries only look up
 * that share under mutex_, which also guards the device map, the previous counters and the stop
 * flag.
 */
#include "diskmgr/Perfmon.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ustd/log.h"

namespace cybs::bs {

namespace {

// Kernel files are small; a larger one is not what we expect and is not read further.
constexpr size_t kMaxFileBytes = 4u << 20;

// Out must not be used after false: it keeps its old content when the file does not open and holds
// a part of the text when the file is too large.
bool read_small_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.clear();
    char buffer[8192];
    // The last, shorter block sets the stream's fail state, so gcount decides whether there are
    // still bytes to append.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.append(buffer, static_cast<size_t>(in.gcount()));
        if (out.size() > kMaxFileBytes) return false;
    }
    return true;
}

}  // namespace

// "D:\games" and "d:" both give "d:", the key form of all the maps here. A text under two
// characters gives an empty key, which matches no drive.
std::string drive_key(const std::string& text) {
    if (text.size() < 2) return {};
    std::string key = text.substr(0, 2);
    if (key[0] >= 'A' && key[0] <= 'Z') key[0] = static_cast<char>(key[0] - 'A' + 'a');
    return key;
}

Perfmon& Perfmon::instance() {
    // Never deleted, so the destructor does not run for it at exit; its thread ends only through a
    // call of stop.
    static Perfmon* sampler = new Perfmon(MappedDriveSource::instance());
    return *sampler;
}

Perfmon::Perfmon(DriveSource& drives, std::string diskstats_path, std::string mountinfo_path)
    : drives_(drives), diskstats_path_(std::move(diskstats_path)), mountinfo_path_(std::move(mountinfo_path)) {}

Perfmon::~Perfmon() { stop(); }

std::map<std::string, std::string> Perfmon::drive_folders() {
    std::map<std::string, std::string> folders;
    for (char letter : drives_.letters()) {
        std::string folder;
        if (!drives_.native_folder(letter, folder)) continue;
        std::error_code ec;
        // Mount points are real paths, so links must be resolved before the two are compared. A
        // drive whose folder does not exist is left out.
        const std::filesystem::path real = std::filesystem::canonical(folder, ec);
        if (ec) continue;
        folders[drive_key(std::string(1, letter) + ":")] = real.string();
    }
    return folders;
}

bool Perfmon::init() {
    std::string mountinfo;
    if (!read_small_file(mountinfo_path_, mountinfo)) {
        USTD_LOG(ustd::log::kError, "disk sampler: cannot read %s, no drive will count as busy",
                 mountinfo_path_.c_str());
        return false;
    }
    // Must come before collect, because it clears the previous counters that collect stores.
    set_drive_devices(mountinfo, drive_folders());
    std::string stats;
    if (!read_small_file(diskstats_path_, stats)) {
        USTD_LOG(ustd::log::kError, "disk sampler: cannot read %s, no drive will count as busy",
                 diskstats_path_.c_str());
        return false;
    }
    // An elapsed time of 0 marks this as the starting reading: counters are stored, no share is
    // recorded.
    collect(stats, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // A second init renews the device map but keeps the running thread; after stop the thread is
    // no longer joinable and a new one starts.
    if (thread_.joinable()) return true;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Perfmon::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the thread cannot miss it between its test and its wait. The
        // join below is outside the lock, since the thread needs the mutex to wake up and return.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Perfmon::run() {
    ustd::name_current_thread("disk-perf");
    auto last = std::chrono::steady_clock::now();
    std::string stats;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(kPeriodMs), [this] { return stopping_; })) return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The measured time is used instead of kPeriodMs, because a late wake-up would otherwise
        // make the share too high.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        // A failed read is a pass without counters: every drive records 0 for it.
        if (!read_small_file(diskstats_path_, stats)) stats.clear();
        last = now;
        collect(stats, static_cast<uint32_t>(elapsed));
    }
}

void Perfmon::set_drive_devices(const std::string& mountinfo_text, const std::map<std::string, std::string>& folders) {
    const std::vector<MountEntry> mounts = parse_mountinfo(mountinfo_text);
    std::map<std::string, DeviceId> devices;
    for (const auto& [drive, folder] : folders) {
        const MountEntry* m = find_mount(mounts, folder);
        // Device major 0 is an unnamed device (tmpfs, overlay, proc): no disk behind it.
        if (m == nullptr || m->device.major == 0) continue;
        devices[drive] = m->device;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
    // Old counters and shares belong to the former device map. Until the next timed pass
    // busy_share has no value for any drive.
    last_io_ms_.clear();
    latest_share_.clear();
}

void Perfmon::collect(const std::string& diskstats_text, uint32_t elapsed_ms) {
    const std::map<DeviceId, uint64_t> io_ms = parse_diskstats_io_ms(diskstats_text);
    std::lock_guard<std::mutex> lock(mutex_);
    // The first reading has nothing to compare with. After it, every pass records a share for
    // every drive: a device missing from the text or a counter that went back (device replaced)
    // records 0 rather than leaving an old share standing.
    for (const auto& [drive, device] : devices_) {
        if (elapsed_ms == 0) break;
        auto now = io_ms.find(device);
        auto before = last_io_ms_.find(device);
        double share = 0.0;
        if (now != io_ms.end() && before != last_io_ms_.end() && now->second >= before->second) {
            // 600 ms of I/O within 2000 ms gives 30. The counter and the clock are not read at the
            // same instant, so the result can pass 100 and is capped.
            share = std::min(100.0, 100.0 * static_cast<double>(now->second - before->second) / elapsed_ms);
        }
        latest_share_[drive] = share;
    }
    // Renewed only after the loop above is done: two drives on one device share a counter, and an
    // earlier update would give the second drive a growth of 0. A device missing from this reading
    // loses its counter, so it records 0 on the next pass too and has a real share again one pass
    // later.
    last_io_ms_.clear();
    for (const auto& [drive, device] : devices_) {
        auto now = io_ms.find(device);
        if (now != io_ms.end()) last_io_ms_[device] = now->second;
    }
}

std::optional<double> Perfmon::busy_share(const std::string& drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = latest_share_.find(drive_key(drive));
    // No value means that the drive has no known device or that no timed pass has run yet.
    if (it == latest_share_.end()) return std::nullopt;
    return it->second;
}

bool Perfmon::is_disk_busy(const std::string& drive) {
    const std::optional<double> share = busy_share(drive);
    // A drive without a share counts as not busy, and a share equal to kBusyShare does not either.
    return share.has_value() && *share > kBusyShare;
}

}  // namespace cybs::bs
