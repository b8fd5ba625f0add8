// Arbitrary text as resolv.conf: the reader returns at most a bounded list of non-empty names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ibg/ResolvConf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto servers = cybs::ibg::parse_resolv_conf(std::string_view(reinterpret_cast<const char*>(data), size));
    if (servers.size() > 64) std::abort();
    for (const auto& s : servers) {
        if (s.empty() || s.size() > size) std::abort();
    }
    return 0;
}
