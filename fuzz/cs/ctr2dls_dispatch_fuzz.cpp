// Feeds arbitrary bytes as one disk-server packet to the control link's dispatch on a link that
// has logged in as the local disk server: the bytes are decoded as the listener would, and a
// decoded packet runs through the manager (image lists, sync reports, client reports, relays)
// against a registry in memory. No sockets: sends go to a link the transport does not know.
#include <cstdint>
#include <memory>
#include <vector>

#include "bs/BarServerList.h"
#include "clients/client_manager.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "services/ClientStateService.h"
#include "ustd/log.h"

namespace {

constexpr uint32_t kLink = 0x42;
constexpr uint32_t kLocal = 0x7F000001;

class MemoryStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>& out) override {
        for (uint32_t i = 1; i <= 3; ++i) {
            cs::ClientInfo c;
            c.client_ip = 0x0A000000 + i;
            uint8_t mac[6] = {0, 1, 2, 3, 4, static_cast<uint8_t>(i)};
            c.client_mac = cs::ClientMac::from_bytes(mac);
            c.disks[0] = cs::DiskSlot{301, i};
            out.push_back(c);
        }
        return true;
    }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }
};

struct World {
    businiess::TaskThreadPool pool;
    businiess::WaitAckTaskManager waits{nullptr};
    net::ctr2dls::ControlDisklessNet net;
    cybs::bs::BarServerList servers;
    ClientManager registry;
    std::unique_ptr<businiess::ctr2dls::DisklessServerManager> manager;
    std::unique_ptr<cs::ClientStateService> clients;

    World() {
        ustd::log::set_mask(0);
        cybs::bs::BarServerInfo local;
        local.ip = kLocal;
        local.is_local = true;
        servers.set_server_info(local);
        registry.set_store(std::make_shared<MemoryStore>());
        registry.init();
        manager = std::make_unique<businiess::ctr2dls::DisklessServerManager>(pool, waits, net, servers,
                                                                               "/nonexistent");
        clients = std::make_unique<cs::ClientStateService>(registry, *manager);
        manager->set_client_state(clients.get());
        manager->init();
        manager->add_logged_in_server(kLink, kLocal, kLocal);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    std::shared_ptr<pkt::ctr2dls::PacketHead> packet;
    if (!pkt::ctr2dls::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        return 0;
    }
    world->manager->on_packet(kLink, packet);
    // The look-ups the boot services make keep working on whatever list arrived.
    cspublic::NodeRecord head;
    world->manager->find_config_node(301, 1, head);
    world->manager->has_complete_node(kLocal, 301, 1);
    return 0;
}
