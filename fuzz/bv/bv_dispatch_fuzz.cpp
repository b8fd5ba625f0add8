// Feeds arbitrary bytes as one console packet to the dispatcher of a logged-in session: the
// bytes are decoded as the listener would, and a decoded packet runs through the session's
// request switch against a data cache over a database of its own. No sockets: answers go to a
// link without a buffer and are dropped by the transport.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bsbv/bsbv_packet_io.h"
#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "config/ProcessSafeInicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/pkg_second_path.h"
#include "platform/drive_map.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace {

constexpr uint32_t kLink = 0x42;

struct World {
    std::string dir;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache;
    std::unique_ptr<cybs::bv::BvClientMgr> mgr;

    World() {
        ustd::log::set_mask(0);
        std::string pattern = (std::filesystem::temp_directory_path() / "bv-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        std::ofstream(dir + "/orvandel.ini") << "[Main]\r\nType=1\r\n";
        std::ofstream(dir + "/safecentercfg.ini") << "[General]\r\noptions=1\r\n";
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir + "/orvandel.ini");
        cybs::config::ProcessSafeInicfghelper::instance().init_ini_cfg_data(dir + "/safecentercfg.ini");
        platform::DriveMap::configure_instance(dir, dir + "/orvandel.ini");
        cybs::pkgsecondpath::PkgsecondpathInfo::instance().set_file_path(dir + "/pkgpath.data");
        if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"bv_fuzz_db", dir + "/data.db"})) std::abort();
        cache = std::make_unique<cy::dbdatacache::DbDataCache>("bv_fuzz_db", dir);
        cache->init();
        mgr = std::make_unique<cybs::bv::BvClientMgr>();
        mgr->set_data_cache(cache.get());
        mgr->set_program_dir(dir);
        mgr->set_exit_function([](int) {});
        mgr->add_session_for_test(kLink);
    }
    ~World() {
        mgr.reset();
        cache.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size > 1u << 20) return 0;
    std::shared_ptr<pkt::bsbv::PacketHead> packet;
    if (!pkt::bsbv::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        return 0;
    }
    world.mgr->on_task(cybs::bv::BvClientMgr::Task{cybs::bv::BvClientMgr::kTaskPacket, kLink, packet});
    return 0;
}
