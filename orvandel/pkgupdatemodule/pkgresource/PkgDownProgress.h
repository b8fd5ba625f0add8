#pragma once
// The progress of one package's download, as consoles and the main server receive it once a
// second, built from the package's status record.
#include <array>
#include <cstdint>
#include <string>

#include "down/DownTaskInfo.h"
#include "bs2bs/bs2bs_bodies.h"
#include "bsbv/bsbv_package_bodies.h"

namespace down {

struct PkgDownProgress {
    uint32_t pkg_id = 0;
    uint32_t status = 0;
    std::string message;
    // The twelve numbers after the message, in wire order: total blocks, blocks to fetch,
    // blocks missing, bytes compared (high, low), bytes to fetch (high, low), bytes missing
    // (high, low), speed, files compared, files to compare.
    std::array<uint32_t, 12> words{};

    static PkgDownProgress from(uint32_t pkg_id, const DownTaskInfo& info);
    pkt::bsbv::PkgDownLoadParamItem to_console() const;
    pkt::bs2bs::PkgSyncParamItem to_main_server() const;

    friend bool operator==(const PkgDownProgress&, const PkgDownProgress&) = default;
};

// One line of a package's update log: codes 0-3 update begins, runs (bytes to fetch),
// finishes, fails (text the reason); 4-7 the same for a predownload (7 also for any other
// type's failure).
struct PkgUpdateLogLine {
    uint32_t pkg_id = 0;
    uint32_t code = 0;
    uint64_t bytes = 0;
    std::string text;

    friend bool operator==(const PkgUpdateLogLine&, const PkgUpdateLogLine&) = default;
};

}  // namespace down
