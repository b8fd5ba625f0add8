// Arbitrary bytes as one packet from the data server: decoded as the link's transport would, a
// packet runs through the link's dispatcher (log-in answer, account data, package source node,
// and the change-stamp answers into the data-set handlers over a real data cache whose database
// lives in a temporary folder), and the same bytes as a speed-test answer. No sockets: the link's
// transport encodes what the link sends and drops it; the link's own store lives in memory.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbcache/db_data_cache.h"
#include "lsvs/LsvsDataSets.h"
#include "lsvs/LsvsudpMgr.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace {

class DropTransport : public cybs::lsvs::LsvsTransport {
public:
    void set_callbacks(Callbacks) override {}
    bool connect(const std::string&, uint16_t, const std::string&) override { return true; }
    uint32_t link_id() const override { return 7; }
    void close() override {}
    bool send(const pkt::lsvsbsibs::PacketHead& p) override {
        std::vector<char> bytes;
        return pkt::lsvsbsibs::PacketIo::write(p, bytes);
    }
};

class MemoryStore : public cybs::lsvs::LsvsAccountStore {
public:
    std::pair<std::string, std::string> get_account() override { return {"bar", "70"}; }
    bool set_account(const std::string&, const std::string&) override { return true; }
    uint32_t get_bar_id() override { return 1; }
    void set_bar_base_info(const cy::dbdatacache::BarBaseInfo&, uint32_t) override {}
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t s) override { return {s, 100}; }
    std::pair<bool, bool> get_upload_switches() override { return {true, true}; }
};

struct World {
    std::string folder;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache;
    std::unique_ptr<cybs::lsvs::LsvsDataSets> sets;
    std::unique_ptr<cybs::lsvs::Lsvservertcpmgr> link;
    std::unique_ptr<cybs::lsvs::LsvsudpMgr> speed;
    World() {
        ustd::log::set_mask(0);
        char name[] = "/tmp/fuzz_lsvs_dispatch_XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        folder = name;
        cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"fuzz_lsvs", folder + "/data.db"});
        cache = std::make_unique<cy::dbdatacache::DbDataCache>("fuzz_lsvs", folder);
        cache->init();
        // A few packages for the package difference and the game-option notices to find.
        for (uint32_t id : {10000u, 10001u, 10002u}) {
            cy::dbdatacache::PkgInfo p;
            p.pkg_id = id;
            p.pkg_idc_version = 7;
            p.pkg_local_version = 7;
            cache->set_pkg_info(p);
        }
        cybs::lsvs::LsvsDataSets::Hooks set_hooks;
        set_hooks.send = [](const pkt::lsvsbsibs::PacketHead& p) {
            std::vector<char> bytes;
            return pkt::lsvsbsibs::PacketIo::write(p, bytes);
        };
        set_hooks.bar_id = [] { return 1u; };
        sets = std::make_unique<cybs::lsvs::LsvsDataSets>(*cache, set_hooks);
        cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
        hooks.package_source = [](const std::string&, uint16_t) {};
        hooks.stamp_answer = [this](cybs::lsvs::Lsvservertcpmgr::PacketPtr& p) { sets->on_packet(p); };
        link = std::make_unique<cybs::lsvs::Lsvservertcpmgr>(std::make_unique<DropTransport>(),
                                                             std::make_unique<MemoryStore>(), hooks);
        cybs::lsvs::LsvsudpMgr::Hooks speed_hooks;
        speed_hooks.send_probe = [](const std::string&, uint16_t) { return true; };
        speed_hooks.connect = [] {};
        speed = std::make_unique<cybs::lsvs::LsvsudpMgr>(speed_hooks);
        cybs::lsvs::LsvsNode node;
        node.info.address = "127.0.0.1";
        node.info.port = 7000;
        speed->set_node_list({node});
    }
    ~World() {
        speed.reset();
        link.reset();
        sets.reset();
        cache.reset();
        cybs::db::DbRegistry::instance().clear();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    std::shared_ptr<pkt::lsvsbsibs::PacketHead> packet;
    if (!pkt::lsvsbsibs::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        return 0;
    }
    world.link->on_packet(packet);
    world.speed->do_udp_test_speed();
    world.speed->on_packet_udp_test_speed_ack(1, packet, "127.0.0.1", 7000);
    return 0;
}
