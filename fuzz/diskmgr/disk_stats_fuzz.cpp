// The /proc/diskstats and /proc/self/mountinfo readers and the sampler on arbitrary text: never a
// crash, and every busy share stays within 0..100. The input is split at the first NUL byte into
// the mountinfo text and two diskstats readings separated by a second NUL.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "diskmgr/DiskStats.h"
#include "diskmgr/Perfmon.h"

namespace {

class NoDrives : public cybs::bs::DriveSource {
public:
    std::vector<char> letters() override { return {}; }
    bool native_folder(char, std::string&) override { return false; }
    bool space(char, platform::DiskSpace&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string mountinfo = input.substr(0, first);
    std::string stats_a = first == std::string::npos ? input : input.substr(first + 1);
    std::string stats_b;
    const size_t second = stats_a.find('\0');
    if (second != std::string::npos) {
        stats_b = stats_a.substr(second + 1);
        stats_a.resize(second);
    }

    const auto mounts = cybs::bs::parse_mountinfo(mountinfo);
    for (const char* path : {"/", "/srv/d", "/a b/c"}) cybs::bs::find_mount(mounts, path);
    cybs::bs::parse_diskstats_io_ms(stats_a);

    static NoDrives drives;
    cybs::bs::Perfmon sampler(drives);
    sampler.set_drive_devices(mountinfo, {{"d:", "/srv/d"}, {"e:", "/"}, {"f:", "/a b/c"}});
    sampler.collect(stats_a, 0);
    sampler.collect(stats_b, 500);
    for (const char* drive : {"d:", "E:", "f:\\x", ""}) {
        const auto share = sampler.busy_share(drive);
        if (share && (*share < 0.0 || *share > 100.0)) __builtin_trap();
        sampler.is_disk_busy(drive);
    }
    return 0;
}
