// Arbitrary bytes as one packet from the package source: decoded as the link's transport would,
// a packet runs through the link's dispatcher (log-in answer, external address, node test and
// node report answers, everything else to the download task manager's handler), then the
// keep-alive and NAT timers run. No sockets: the transport encodes what the link sends and drops
// it; the store lives in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lsss_net/Lssservertcpmgr.h"
#include "ustd/log.h"

namespace {

class DropTransport : public cybs::lsss::LsssTransport {
public:
    void set_callbacks(Callbacks) override {}
    bool connect(const std::string&, uint16_t, const std::string&) override { return true; }
    uint32_t link_id() const override { return 7; }
    void close() override {}
    bool send(const pkt::lsssbs::PacketHead& p) override {
        std::vector<char> bytes;
        return pkt::lsssbs::PacketIo::write(p, bytes);
    }
};

class MemoryStore : public cybs::lsssbs::LsssStore {
public:
    cy::dbdatacache::BarBaseInfo get_bar_base_info() override {
        cy::dbdatacache::BarBaseInfo b;
        b.bar_id = 1;
        return b;
    }
    cy::dbdatacache::BarParamInfo get_bar_param_info() override {
        cy::dbdatacache::BarParamInfo p;
        p.user_password = "pw";
        p.p2p_enable = 1;
        return p;
    }
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t s) override { return {101, s}; }
};

struct World {
    std::unique_ptr<cybs::lsssbs::Lssservertcpmgr> link;
    World() {
        ustd::log::set_mask(0);
        cybs::lsssbs::Lssservertcpmgr::Hooks hooks;
        hooks.source_packet = [](cybs::lsssbs::Lssservertcpmgr::PacketPtr&) {};
        hooks.nat_type = [](uint32_t& out) {
            out = 3;
            return true;
        };
        link = std::make_unique<cybs::lsssbs::Lssservertcpmgr>(std::make_unique<DropTransport>(),
                                                               std::make_unique<MemoryStore>(), hooks);
        link->set_block_port(9802);
        link->on_connected();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    std::shared_ptr<pkt::lsssbs::PacketHead> packet;
    if (!pkt::lsssbs::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        return 0;
    }
    world.link->on_packet(packet);
    world.link->on_timer(cybs::lsssbs::Lssservertcpmgr::kTimerKeepAlive);
    world.link->on_timer(cybs::lsssbs::Lssservertcpmgr::kTimerNatRetry);
    static_cast<void>(world.link->do_report_pkg_down_status(10001, 1, 3));
    return 0;
}
