// Feeds arbitrary bytes as one uploader packet to the uploader service's dispatch, on a link that
// has logged in and on one that has not: the bytes are decoded as the listener would and run
// against the diskless-server manager (whose local disk server sent an image list) and a registry
// in memory. No sockets: answers go to links the transport does not know.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bs/BarServerList.h"
#include "clients/client_manager.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "cs/uploader/UploaderManager.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "services/ClientStateService.h"
#include "ustd/log.h"

namespace {

// The first input builds one World that the rest of the process keeps, so the registry, the image
// list and the log-in carry over from input to input. Its constructor brings up the disk-server
// side, feeds it an image list and only then logs the uploader link in. Packets built here are
// encoded and decoded again, so the managers receive the same kind of object as from raw bytes. An
// input that decodes goes to UploaderManager on two links, and the run ends by closing the
// stranger link.
constexpr uint32_t kDiskLink = 0x42;
constexpr uint32_t kUploader = 0x43;
constexpr uint32_t kStranger = 0x44;
constexpr uint32_t kLocal = 0x7F000001;

class MemoryStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>& out) override {
        cs::ClientInfo c;  // the fake links have no peer address: the client at 0
        c.client_ip = 0;
        uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
        c.client_mac = cs::ClientMac::from_bytes(mac);
        // Slot 301/2 matches what feed_disk_list publishes: image value1 301 and a second snapshot
        // whose values3[1] is 2.
        c.disks[0] = cs::DiskSlot{301, 2};
        out.push_back(c);
        return true;
    }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }
};

struct World {
    businiess::TaskThreadPool pool;
    businiess::WaitAckTaskManager waits{nullptr};
    net::ctr2dls::ControlDisklessNet disk_net;
    net::ctr2upd::ControlUploaderNet upd_net;
    cybs::bs::BarServerList servers;
    ClientManager registry;
    std::unique_ptr<businiess::ctr2dls::DisklessServerManager> manager;
    std::unique_ptr<cs::ClientStateService> clients;
    std::unique_ptr<businiess::ctr2upd::UploaderManager> uploaders;

    World() {
        ustd::log::set_mask(0);
        cybs::bs::BarServerInfo local;
        local.ip = kLocal;
        local.is_local = true;
        servers.set_server_info(local);
        registry.set_store(std::make_shared<MemoryStore>());
        registry.init();
        manager = std::make_unique<businiess::ctr2dls::DisklessServerManager>(pool, waits, disk_net, servers,
                                                                               "/nonexistent");
        clients = std::make_unique<cs::ClientStateService>(registry, *manager);
        // The manager and the client service need each other: the service takes the manager when
        // built, so the manager gets its pointer back afterwards. World keeps ownership through
        // clients.
        manager->set_client_state(clients.get());
        uploaders = std::make_unique<businiess::ctr2upd::UploaderManager>(
            pool, upd_net, *manager, registry, [] { return std::string("pw"); }, 910);
        manager->init();
        uploaders->init();
        // The list fed next arrives on kDiskLink and names kLocal, so that link has to be
        // registered as this server first.
        manager->add_logged_in_server(kDiskLink, kLocal, kLocal);
        feed_disk_list();
        pkt::ctr2upd::Packet<pkt::ctr2upd::UploaderLogin, pkt::ctr2upd::kLogin> login;
        // Must equal the string the password callback above returns, or the log-in on kUploader
        // would not match it.
        std::memcpy(login.password, "pw", 2);
        dispatch(kUploader, login);
    }

    // Publishes image 301 as an answer packet, the command with kAckBit set, holding one snapshot
    // entry made of two records, head and node. If writing or reading back fails, the manager
    // simply gets no list.
    void feed_disk_list() {
        pkt::ctr2dls::Packet<pkt::ctr2dls::DiskInfors, pkt::ctr2dls::kGetImageInfor | pkt::ctr2dls::kAckBit> list;
        list.word5 = 1;
        list.value = kLocal;
        pkt::ctr2dls::DiskRecord image;
        image.value1 = 301;
        image.text1 = "img";
        pkt::ctr2dls::SnapshotRecord head;
        head.values1[2] = 1;
        head.values1[3] = 2;
        head.values3[1] = 1;
        pkt::ctr2dls::SnapshotRecord node;
        node.values3[1] = 2;
        node.value = 3;
        image.snapshots.push_back({head, node});
        list.disks.push_back(image);
        std::vector<char> bytes;
        std::shared_ptr<pkt::ctr2dls::PacketHead> decoded;
        if (pkt::ctr2dls::PacketIo::write(list, bytes) &&
            pkt::ctr2dls::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), decoded)) {
            manager->on_packet(kDiskLink, decoded);
        }
    }

    void dispatch(uint32_t link, const pkt::ctr2upd::PacketHead& packet) {
        std::vector<char> bytes;
        std::shared_ptr<pkt::ctr2upd::PacketHead> decoded;
        if (pkt::ctr2upd::PacketIo::write(packet, bytes) &&
            pkt::ctr2upd::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), decoded)) {
            uploaders->on_packet(link, decoded);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    std::shared_ptr<pkt::ctr2upd::PacketHead> packet;
    if (!pkt::ctr2upd::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        return 0;
    }
    // A log-in would change who is logged in: the stranger link takes those.
    const bool login = packet->cmd_id == pkt::ctr2upd::kLogin;
    world->uploaders->on_packet(login ? kStranger : kUploader, packet);
    // The first call received the packet by shared pointer and may have changed or kept it, so the
    // second link gets its own decode of the same bytes.
    std::shared_ptr<pkt::ctr2upd::PacketHead> again;
    pkt::ctr2upd::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), again);
    world->uploaders->on_packet(kStranger, again);
    // Ends the stranger link before the next input reuses the same id, and runs the closing path
    // each time.
    world->uploaders->on_closed(kStranger);
    return 0;
}
