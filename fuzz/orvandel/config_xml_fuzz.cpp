// config.xml reader and the bsp2p_port rewrite on arbitrary file contents: never a crash, and
// the rewritten file still loads.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/LoadConfig.h"
#include "ustd/log.h"

namespace {
std::string host_address() { return "192.0.2.1"; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        ustd::log::set_mask(0);  // the reader's log lines would only slow the run
        return true;
    }();
    (void)quiet;
    // A folder per input, removed again at once: nothing is left behind when the run ends.
    std::string dir = "/tmp/fuzz_config_xml-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return 0;
    const std::string path = dir + "/config.xml";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
        cybs::config::XmlConfig config;
        cybs::config::load_config_from(config, dir, "orvandel", host_address);
        if (config.dbs.size() != 1 || config.bs_listen_udp_port == 0 || config.bsp2p_port == 0) std::abort();
        if (cybs::config::save_bsp2p_port_in(path, 9900)) {
            cybs::config::XmlConfig again;
            cybs::config::load_config_from(again, dir, "orvandel", host_address);
            if (again.dbs.size() != 1) std::abort();
        }
    }
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
