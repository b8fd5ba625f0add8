// Random datagrams through the diskless UDP service's receive step into the boot-time handlers,
// over a registry of a known PC, a disabled PC and free slots: never a crash, never a read
// outside the datagram. The answers go to a socket id the pool does not hold, so nothing is sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cs/commudp/ClientBootRequests.h"
#include "cs/commudp/CommonUdpNet.h"

namespace {

class FixtureStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>& out) override {
        for (uint32_t i = 0; i < 6; ++i) {
            cs::ClientInfo r;
            r.client_ip = 0x7F000015 + i;
            if (i < 3) {
                const uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(0x15 + i)};
                r.client_mac = cs::ClientMac::from_bytes(mac);
            }
            r.client_state = i == 1 ? 1 : 0;
            r.client_type = i == 2 ? 1 : 0;
            r.disks[0] = cs::DiskSlot{301, 1};
            r.set_name("pc" + std::to_string(i));
            out.push_back(r);
        }
        return true;
    }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }
};

struct Fixture {
    Fixture() : pnp("/nonexistent-program-folder") {
        registry.set_store(std::make_shared<FixtureStore>());
        registry.set_boot_handlers(&requests);
        registry.init();
        requests.set_local_server_ip(0x7F000001);
    }
    ClientManager registry;
    pnp::PNPManager pnp;
    cybs::bs::BarServerList servers;
    cs::ClientBootRequests requests{registry, pnp, cs::BootDataModule(""), servers};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* fixture = new Fixture();
    (void)fixture;
    if (size == 0) return 0;
    static const char* const senders[] = {"127.0.0.21", "127.0.0.22", "127.0.0.23", "127.0.0.26", "0.0.0.0", "10.9.9.9"};
    const char* sender = senders[data[0] % 6];
    const std::vector<char> datagram(data + 1, data + size);
    net::commudp::CommonUdpNet::instance().on_recv(0xFFFFFFF0u, datagram.data(), static_cast<uint32_t>(datagram.size()),
                                                   sender, 68);
    return 0;
}
