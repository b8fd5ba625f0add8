// Log-ins, closes and image lists of many disk servers racing the consoles' reads and the
// registry's look-ups, run with one writer thread and with a full pool of them; run under
// ThreadSanitizer too. The callbacks are driven as the TCP workers would drive them (sends go to
// links the transport does not know and fail quietly).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bs/BarServerList.h"
#include "clients/client_manager.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "cs_client/fake_client_store.h"
#include "cs_client/test_util.h"
#include "cs_diskless/fake_services.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "services/ClientStateService.h"

namespace {

constexpr uint32_t kLocal = 0x7F000001;

// An image list of one server: image 301 with a group whose nodes depend on the round.
std::shared_ptr<pkt::ctr2dls::PacketHead> image_list(uint32_t address, uint32_t type, uint32_t round) {
    // The list goes through the real writer and reader, so the manager is handed a packet object
    // of the kind decoding yields. The result is null when either step fails.
    pkt::ctr2dls::Packet<pkt::ctr2dls::DiskInfors, pkt::ctr2dls::kGetImageInfor | pkt::ctr2dls::kAckBit> p;
    p.word5 = type;
    p.value = address;
    pkt::ctr2dls::DiskRecord image;
    image.value1 = 301;
    image.text1 = "img";
    std::vector<pkt::ctr2dls::SnapshotRecord> group;
    // The group grows and shrinks with the round: round 0 gives node 1 alone, round 3 gives nodes
    // 1 to 4, round 4 starts over with one. Node 2, which the reader looks up, is thus in some
    // lists and absent from others.
    for (uint32_t n = 1; n <= 1 + round % 4; ++n) {
        pkt::ctr2dls::SnapshotRecord node;
        node.values1[2] = n == 1 ? 1 : 2;  // kind
        node.values3[1] = n;                // node id
        node.value = 3;                     // complete
        node.text1 = "n";
        group.push_back(node);
    }
    image.snapshots.push_back(group);
    p.disks.push_back(image);
    std::vector<char> bytes;
    std::shared_ptr<pkt::ctr2dls::PacketHead> out;
    if (!pkt::ctr2dls::PacketIo::write(p, bytes) ||
        !pkt::ctr2dls::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), out)) {
        return nullptr;
    }
    return out;
}

class DisklessRace : public ::testing::TestWithParam<int> {};

// Each writer repeats a whole server session while one extra thread reads the same manager. Apart
// from the closing check that no server address remains, the test relies on the run ending without
// a crash, hang or sanitizer report.
TEST_P(DisklessRace, logins_closes_and_lists_race_reads) {
    const int writers = GetParam();
    // Declared first and so destroyed last: the consoles' slot stays filled until the manager and
    // the pool are gone.
    cs_test::FakeConsoles consoles;
    cybs::bs::BarServerList servers;
    cybs::bs::BarServerInfo local;
    local.ip = kLocal;
    local.is_local = true;
    servers.set_server_info(local);
    auto store = std::make_shared<cs_test::FakeClientStore>();
    for (uint8_t i = 1; i <= 4; ++i) {
        store->rows[cs_test::ip(10, 0, 0, i)] =
            cs_test::FakeClientStore::to_row(cs_test::registered(cs_test::ip(10, 0, 0, i), cs_test::mac_of(i)));
    }
    ClientManager registry;
    registry.set_store(store);
    ASSERT_TRUE(registry.init());
    businiess::TaskThreadPool pool;
    ASSERT_TRUE(pool.start(static_cast<uint32_t>(writers)));
    businiess::WaitAckTaskManager waits(&pool);
    net::ctr2dls::ControlDisklessNet net;
    businiess::ctr2dls::DisklessServerManager manager(pool, waits, net, servers, "/nonexistent");
    cs::ClientStateService clients(registry, manager);
    // The manager and the client service refer to each other, so this half of the link can only be
    // made once both exist. It is set before init and before any thread starts.
    manager.set_client_state(&clients);
    ASSERT_TRUE(manager.init());

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t round = 0; round < 40; ++round) {
                // Link ids never repeat: a writer uses 40 of its own block of 100, so writer 2 has
                // 0x1000 + 200 to 0x1000 + 239.
                const uint32_t link = 0x1000 + static_cast<uint32_t>(w) * 100 + round;
                // Writer 0 plays the local server and each other writer has an address of its own.
                const uint32_t address = w == 0 ? kLocal : 0x7F000002 + static_cast<uint32_t>(w);
                manager.add_logged_in_server(link, address, kLocal);
                auto list = image_list(address, w == 0 ? 1 : 2, round);
                if (list) manager.on_packet(link, list);
                manager.on_state_poll_timer();
                manager.on_admin_check_timer();
                // Every round closes the link it opened, which is what lets the final check expect
                // no addresses.
                manager.on_diskless_server_closed(link);
            }
        });
    }
    threads.emplace_back([&] {
        while (!done.load()) {
            manager.notify_all_disk_infors();
            cspublic::DiskMap map;
            uint32_t address = 0;
            manager.get_local_disk_map(map, address);
            cspublic::NodeRecord head;
            manager.find_config_node(301, 2, head);
            manager.has_complete_node(kLocal, 301, 2);
            std::vector<uint8_t> bitmap;
            manager.get_disk_name_bitmap(301, 2, bitmap);
            manager.sync_manager().is_disk_syncing(301);
            clients.notify_client_client_online_status(cs_test::ip(10, 0, 0, 1), 1);
        }
    });
    for (int w = 0; w < writers; ++w) threads[static_cast<size_t>(w)].join();
    // The flag is raised only after the writers have ended, so the reader overlaps all their
    // rounds. It was added last, hence back().
    done = true;
    threads.back().join();
    manager.stop();
    pool.stop();
    EXPECT_TRUE(manager.server_addresses().empty());
}

// With 1 only the local server logs in; with 8 seven remote ones join it.
INSTANTIATE_TEST_SUITE_P(Workers, DisklessRace, ::testing::Values(1, 8));

}  // namespace
