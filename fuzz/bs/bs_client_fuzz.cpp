// Random pkt::bs2bs packets, each also nested in a CommonPacket envelope, handed to the
// main-server client's dispatcher as its task thread runs it: mirroring, commands and common
// commands must neither crash nor write outside the fuzzer's own temporary folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/shortcut_icon.h"
#include "platform/drive_map.h"

namespace {

std::string make_folder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array; the result
    // points into it and is copied into the returned string before the array goes.
    char pattern[] = "/tmp/fuzz-bs-client-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir != nullptr ? dir : "/tmp";
}

struct Client {
    std::string folder = make_folder();
    cybs::bs::BarServerList servers;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache;
    std::unique_ptr<cybs::bs::Barserverclient> client;

    Client() {
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(folder + "/orvandel.ini");
        platform::DriveMap::configure_instance(folder, folder + "/orvandel.ini");
        platform::DriveMap::instance().set_creatable_letters("");
        cy::dbdatacache::set_shortcut_icon_base_dir(folder);
        cache = std::make_unique<cy::dbdatacache::DbDataCache>("fuzz_bs_client", folder);
        client = std::make_unique<cybs::bs::Barserverclient>(*cache, servers, nullptr, folder);
        // An exit requested through this hook does nothing, so the fuzzing process carries on with
        // the next input.
        client->set_exit([](int) {});
    }
    // The client was built on a reference to the cache, so it goes first; both are gone before
    // their folder is removed.
    ~Client() {
        client.reset();
        cache.reset();
        std::error_code ec;
        // With the error_code overload a failed removal is not thrown out of the destructor.
        std::filesystem::remove_all(folder, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for the whole run, so state left by one input can affect
    // later ones.
    static Client c;
    // Inputs of up to 1,048,576 bytes are run; one byte more is skipped.
    if (size > (1u << 20)) return 0;
    std::shared_ptr<pkt::bs2bs::PacketHead> packet;
    if (pkt::bs2bs::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        c.client->on_task_recv_pkt(cybs::bs::Barserverclient::Task{1, packet});
        c.client->on_task_delete_pkg(cybs::bs::Barserverclient::Task{2, packet});
    }
    pkt::bs2bs::Packet<pkt::bs2bs::CommonPacket, pkt::bs2bs::kCommonPacket> envelope;
    // The raw bytes are nested even when they did not decode above, so malformed inner packets
    // also reach the dispatcher.
    envelope.inner.assign(reinterpret_cast<const char*>(data), size);
    std::vector<char> bytes;
    if (pkt::bs2bs::PacketIo::write(envelope, bytes)) {
        std::shared_ptr<pkt::bs2bs::PacketHead> wrapped;
        if (pkt::bs2bs::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), wrapped)) {
            c.client->on_task_recv_pkt(cybs::bs::Barserverclient::Task{1, wrapped});
        }
    }
    return 0;
}
