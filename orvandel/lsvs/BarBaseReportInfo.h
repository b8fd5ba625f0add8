#pragma once
// The bar base report that the data reporter builds and the data-server link sends.
#include <cstdint>
#include <string>

namespace cybs::lsvs {

struct BarBaseReportInfo {
    std::string product_version;
    std::string file_version;
    std::string reserved1;
    std::string reserved2;
    std::string login_text2;  // second text of the most recent barclient log-in
    std::string login_text3;  // third text of the most recent barclient log-in
    uint32_t bc_session_count = 0;
};

// One peer link of a finished download, as the peer-link report carries it.
struct PkgLinkRecord {
    uint32_t values[4] = {};
    uint64_t bytes = 0;
};

}  // namespace cybs::lsvs
