// Arbitrary bytes as one packet from the data server: decoded as the link's transport would, a
// packet runs through the link's dispatcher (log-in answer, account data, package source node,
// change-stamp answers), and the same bytes as a speed-test answer. No sockets: the link's
// transport encodes what the link sends and drops it; the store lives in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lsvs/LsvsudpMgr.h"
#include "lsvs/Lsvservertcpmgr.h"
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
    std::unique_ptr<cybs::lsvs::Lsvservertcpmgr> link;
    std::unique_ptr<cybs::lsvs::LsvsudpMgr> speed;
    World() {
        ustd::log::set_mask(0);
        cybs::lsvs::Lsvservertcpmgr::Hooks hooks;
        hooks.package_source = [](const std::string&, uint16_t) {};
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
