// The boot-time requests of diskless clients through the diskless UDP service on loopback: a
// stand-in boot loader (its own encoder) bound to a PC's loopback address asks, and the answers
// are checked byte for byte or field by field; the disk-server choice and the cache sizes as
// tables; bad datagrams handled while the service keeps answering; uninit then init serving the
// same handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commudp/commudp_packet_io.h"
#include "cs/commudp/ClientBootRequests.h"
#include "cs/commudp/CommonUdpNet.h"
#include "kit/ScrambleBootFileData.h"
#include "cs_client/fake_client_store.h"
#include "orvandel/temp_dir.h"
#include "peers/boot_loader_standin.h"
#include "pnp_copy_gate.h"
#include "services/DisklessServerView.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/task_thread_probe.h"
#include "ustd/net/asio/asio.h"

namespace {

namespace fs = std::filesystem;
using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::LeBytes;
using peers::LeReader;
namespace commudp = pkt::commudp;

constexpr uint32_t kPcA = 0x7F000015;     // 127.0.0.21, known, one system disk
constexpr uint32_t kPcOff = 0x7F000016;   // 127.0.0.22, disabled
constexpr uint32_t kPcAdmin = 0x7F000017; // 127.0.0.23, admin mode
constexpr uint32_t kLocal = 0x7F000001;
const std::string kMacA("\x02\x00\x00\x00\x00\x15", 6);
const std::string kMacOff("\x02\x00\x00\x00\x00\x16", 6);

// Only the two questions the boot handlers ask are answered; the rest act as if no local disk
// server had logged in.
struct FakeDiskServers : cs::DisklessServerView {
    bool get_local_diskless_server(uint32_t&, uint32_t&) override { return false; }
    bool find_config_node(uint32_t, uint32_t, cspublic::NodeRecord&) override { return false; }
    void get_local_disk_map(cspublic::DiskMap& out, uint32_t& address) override {
        out.clear();
        address = 0;
    }
    void notify_all_disk_infors() override {}
    bool has_complete_node(uint32_t server, uint32_t image, uint32_t node) override {
        return holders.count(server) != 0 && image == 301 && node == 2;
    }
    bool get_disk_name_bitmap(uint32_t image, uint32_t, std::vector<uint8_t>& out) override {
        if (image != 301) return false;
        out.assign(512, 0);
        out[0] = 0xAA;
        return true;
    }
    std::map<uint32_t, bool> holders;
};

cybs::bs::ServerIpInfo card(uint32_t ip, uint32_t system, uint32_t game) { return cybs::bs::ServerIpInfo{ip, system, game}; }

cybs::bs::BarServerInfo server(uint32_t ip, uint32_t state, uint32_t enable, std::vector<cybs::bs::ServerIpInfo> cards) {
    cybs::bs::BarServerInfo s;
    s.ip = ip;
    s.server_state = state;
    s.enable_server = enable;
    s.server_ip_list = std::move(cards);
    return s;
}

cs::ClientInfo pc(uint32_t ip, const std::string& mac, const std::string& name) {
    cs::ClientInfo r;
    r.client_ip = ip;
    r.client_mac = cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(mac.data()));
    r.set_name(name);
    r.client_mask = 0xFF000000;
    r.client_gate_way = 0x7F0000FE;
    r.client_dns1 = 0x08080808;
    r.client_resolution = 0x04000300;
    r.client_rate_color = 60;
    r.disks[0] = cs::DiskSlot{301, 2};
    return r;
}

class BootRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ustd::net::asio::udp_init());
        auto store = std::make_shared<cs_test::FakeClientStore>();
        store->rows[kPcA] = cs_test::FakeClientStore::to_row(pc(kPcA, kMacA, "pc21"));
        store->rows[kPcA].mac_text = cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(kMacA.data())).text();
        cs::ClientInfo off = pc(kPcOff, kMacOff, "pc22");
        off.client_state = 1;
        store->rows[kPcOff] = cs_test::FakeClientStore::to_row(off);
        store->rows[kPcOff].mac_text = off.client_mac.text();
        cs::ClientInfo admin = pc(kPcAdmin, std::string("\x02\x00\x00\x00\x00\x17", 6), "pc23");
        admin.client_type = 1;
        store->rows[kPcAdmin] = cs_test::FakeClientStore::to_row(admin);
        store->rows[kPcAdmin].mac_text = admin.client_mac.text();
        for (uint32_t i = 0; i < 3; ++i) {  // free slots .30 to .32
            cs::ClientInfo slot;
            slot.client_ip = 0x7F00001E + i;
            slot.set_name("free" + std::to_string(i));
            store->rows[slot.client_ip] = cs_test::FakeClientStore::to_row(slot);
        }
        store_ = store;
        registry_.set_store(store);

        // The program folder: the boot folder with the scrambled loader and a 3000-byte file.
        fs::create_directories(dir_.file("PNP/boot"));
        plain_ = std::string(3000, '\0');
        for (size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<char>(i * 7 + 1);
        std::string scrambled(plain_.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain_.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), plain_.size());
        dir_.write("PNP/boot/cy0.com", scrambled);
        dir_.write("PNP/boot/data.bin", plain_);
        pnp_ = std::make_unique<pnp::PNPManager>(dir_.path());

        servers_.set_server_info(server(kLocal, 2, 2, {card(0x0A000001, 0, 0), card(0x0A000002, 0, 0)}));
        cybs::bs::BarServerInfo local;
        ASSERT_TRUE(servers_.find(kLocal, local));
        local.is_local = true;
        local.type = 1;
        servers_.set_server_info(local);
        servers_.set_server_info(server(0x0A010001, 2, 2, {card(0x0A01000B, 5, 0), card(0x0A01000C, 1, 0)}));
        servers_.set_server_info(server(0x0A020001, 2, 2, {card(0x0A02000B, 3, 0)}));
        disks_.holders = {{0x0A010001, true}, {0x0A020001, true}};
        cs::DisklessServerView::set(&disks_);

        requests_ = std::make_unique<cs::ClientBootRequests>(registry_, *pnp_, cs::BootDataModule(dir_.file("PNP/boot")),
                                                             servers_, udp_);
        requests_->set_local_server_ip(kLocal);
        requests_->set_console_push([this](const std::vector<pkt::bsbv::ClientPnpItem>& list) { pushed_ = list.size(); });
        registry_.set_pnp_store(pnp_.get());
        registry_.set_boot_handlers(requests_.get());
        ASSERT_TRUE(registry_.init());
        udp_.set_broadcast_address("127.0.0.21");
        ASSERT_TRUE(udp_.init("127.0.0.1", 0));
        std::string ip;
        ASSERT_TRUE(ustd::net::asio::udp_get_local_address(udp_.socket_id(), ip, port_));
    }
    void TearDown() override {
        udp_.uninit();
        // The pool's workers end here, so no handler still runs on the objects this test drops.
        ustd::net::asio::udp_release();
        cs::DisklessServerView::set(nullptr);
    }

    // One request from the PC at `from`; its first answer.
    BootAnswer ask(const std::string& from, uint32_t cmd, const std::string& body, uint32_t word0 = 0x11,
                   uint32_t word5 = 0x55) {
        BootLoaderStandin pc(from);
        EXPECT_TRUE(pc.ok());
        EXPECT_TRUE(pc.send(port_, cmd, body, word0, word5));
        BootAnswer a;
        EXPECT_TRUE(pc.receive(a)) << std::hex << cmd;
        return a;
    }
    // No answer to the request: the next datagram seen is the answer to a tool discover after it.
    void expect_silence(const std::string& from, uint32_t cmd, const std::string& body) {
        BootLoaderStandin pc(from);
        ASSERT_TRUE(pc.send(port_, cmd, body));
        ASSERT_TRUE(pc.send(port_, commudp::kDisklessServerDiscover, ""));
        BootAnswer a;
        ASSERT_TRUE(pc.receive(a));
        EXPECT_EQ(a.words[1], commudp::kDisklessServerDiscover | commudp::kAckBit) << std::hex << cmd;
    }

    orvtest::TempDir dir_;
    std::shared_ptr<cs_test::FakeClientStore> store_;
    ClientManager registry_;
    std::unique_ptr<pnp::PNPManager> pnp_;
    cybs::bs::BarServerList servers_;
    FakeDiskServers disks_;
    net::commudp::CommonUdpNet& udp_ = net::commudp::CommonUdpNet::instance();
    std::unique_ptr<cs::ClientBootRequests> requests_;
    uint16_t port_ = 0;
    std::atomic<size_t> pushed_{0};
    std::string plain_;
};

std::string entry(uint32_t ip, uint16_t port = 910) { return LeBytes().u32(ip).u16(port).u16(port).fixed("", 6).bytes(); }

TEST_F(BootRequests, discover1_golden_answers) {
    // Known PC: flags 0x80, boot disk 301/2, the control server, then B's card, A's load-1 card,
    // A's load-5 card (least-loaded server first).
    const BootAnswer a =
        ask("127.0.0.21", commudp::kClientDiscover1, BootLoaderStandin::discover(kMacA, 7, 2048));
    const std::string expected = LeBytes()
                                     .u32(0x80)
                                     .u32(301)
                                     .u32(2)
                                     .raw(entry(kLocal, 900))
                                     .u32(3)
                                     .raw(entry(0x0A02000B))
                                     .raw(entry(0x0A01000C))
                                     .raw(entry(0x0A01000B))
                                     .bytes();
    EXPECT_EQ(a.words[0], 0x11u);
    EXPECT_EQ(a.words[1], commudp::kClientDiscover1 | commudp::kAckBit);
    EXPECT_EQ(a.words[2], 24 + expected.size());
    EXPECT_EQ(a.words[3], 0u);
    EXPECT_EQ(a.words[4], 0u);
    EXPECT_EQ(a.words[5], 0x55u);
    EXPECT_EQ(a.body, expected);
    // Admin mode: the local server's own cards, whatever else.
    const BootAnswer admin = ask("127.0.0.23", commudp::kClientDiscover1,
                                 BootLoaderStandin::discover(std::string(6, '\x09'), 0, 2048));
    EXPECT_EQ(admin.body, LeBytes().u32(0x81).u32(301).u32(2).raw(entry(kLocal, 900)).u32(2).raw(entry(0x0A000001))
                              .raw(entry(0x0A000002)).bytes());
    // Disabled and unknown PCs get nothing.
    expect_silence("127.0.0.22", commudp::kClientDiscover1, BootLoaderStandin::discover(kMacOff, 0, 2048));
    expect_silence("127.0.0.99", commudp::kClientDiscover1,
                   BootLoaderStandin::discover(std::string(6, '\x07'), 0, 2048));
}

TEST_F(BootRequests, discover2_fields_and_unknown_pc) {
    const BootAnswer a =
        ask("127.0.0.21", commudp::kClientDiscover2, BootLoaderStandin::discover(kMacA, 0, 6000));
    EXPECT_EQ(a.words[4], 0u);
    LeReader r(a.body);
    EXPECT_EQ(r.u32(), 2u);  // quick shut-down on, not admin mode
    EXPECT_EQ(r.raw(64).substr(0, 5), std::string("pc21\0", 5));
    EXPECT_EQ(r.raw(6), kMacA);
    EXPECT_EQ(r.u32(), kPcA);
    EXPECT_EQ(r.u32(), 0xFF000000u);
    EXPECT_EQ(r.u32(), 0x7F0000FEu);
    EXPECT_EQ(r.u32(), 0x08080808u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 1472u);  // automatic cache, 6000 MB
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u16(), 0x0400);
    EXPECT_EQ(r.u16(), 0x0300);
    EXPECT_EQ(r.u16(), 60);
    EXPECT_EQ(r.u16(), 32);
    EXPECT_EQ(r.u32(), 301u);
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 3u);
    const BootAnswer unknown = ask("127.0.0.99", commudp::kClientDiscover2,
                                   BootLoaderStandin::discover(std::string(6, '\x07'), 0, 2048));
    EXPECT_EQ(unknown.words[4], 1u);
    EXPECT_EQ(unknown.body, std::string(126, '\0'));
}

TEST_F(BootRequests, cache_sizes) {
    const struct {
        uint32_t configured, memory, expected;
    } cases[] = {{0, 2048, 128}, {0, 6000, 1472}, {1024, 1500, 750}, {10000, 12000, 7904}, {10000, 2000, 10000},
                 {0, 512, 32},   {0, 3072, 384},  {0, 4096, 768}};
    for (const auto& c : cases) {
        EXPECT_EQ(cs::ClientBootRequests::compute_cache_size(c.configured, c.memory), c.expected)
            << c.configured << " " << c.memory;
    }
}

TEST_F(BootRequests, server_choice) {
    std::vector<uint32_t> list;
    uint32_t chosen = 0;
    requests_->get_diskless_server_load_list(301, 2, chosen, list);
    EXPECT_EQ(list, (std::vector<uint32_t>{0x0A02000B, 0x0A01000C, 0x0A01000B}));
    EXPECT_EQ(chosen, 0u);
    // A server not running is never listed.
    servers_.set_server_state(0x0A020001, 1);
    list.clear();
    requests_->get_diskless_server_load_list(301, 2, chosen, list);
    EXPECT_EQ(list, (std::vector<uint32_t>{0x0A01000C, 0x0A01000B}));
    // Game disks: a running game-disk server first in game load ends the search.
    servers_.set_server_info(server(0x0A030001, 2, 4, {card(0x0A03000B, 0, 9), card(0x0A03000C, 0, 2)}));
    servers_.set_server_info(server(0x0A040001, 2, 4, {card(0x0A04000B, 0, 50)}));
    list.clear();
    requests_->get_diskless_server_load_list(0, 0, chosen, list);
    EXPECT_EQ(list, (std::vector<uint32_t>{0x0A03000C, 0x0A03000B}));
    EXPECT_EQ(chosen, 0x0A030001u);
    // Sums near the 32-bit limit compare as the signed 32-bit sums they are (no overflow).
    servers_.set_server_info(server(0x0A050001, 2, 2, {card(0x0A05000B, 0x7FFFFFFF, 0), card(0x0A05000C, 1, 0)}));
    disks_.holders[0x0A050001] = true;
    list.clear();
    requests_->get_diskless_server_load_list(301, 2, chosen, list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), 0x0A05000Cu);
}

TEST_F(BootRequests, game_path_pairs) {
    std::vector<std::pair<int, int>> pairs;
    cs::ClientBootRequests::parse_game_path("E:1|F:2|", pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{'E', '1'}, {'F', '2'}}));
    cs::ClientBootRequests::parse_game_path("E:1|F", pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{'E', '1'}}));
    cs::ClientBootRequests::parse_game_path("", pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST_F(BootRequests, name_query_and_registration) {
    BootAnswer a =
        ask("127.0.0.21", commudp::kFindRegClientInfor, BootLoaderStandin::find_reg(kMacA, "pc22"));
    EXPECT_EQ(a.body, LeBytes().raw(kMacA).u32(1).u32(kPcOff).fixed("pc22", 64).bytes());
    a = ask("127.0.0.21", commudp::kFindRegClientInfor, BootLoaderStandin::find_reg(kMacA, "nobody"));
    EXPECT_EQ(a.body, LeBytes().raw(kMacA).u32(0).u32(0).fixed("nobody", 64).bytes());
    // Registering the disabled PC's address, which its card holds: answered 1 with the text, and
    // the record keeps its card.
    const std::string newcomer("\x02\x00\x00\x00\x00\x44", 6);
    a = ask("127.0.0.21", commudp::kClientRegAddr, BootLoaderStandin::reg_addr(newcomer, kPcOff));
    EXPECT_EQ(a.words[1], commudp::kClientRegAddr | commudp::kAckBit);
    EXPECT_EQ(a.words[4], 1u);
    LeReader r(a.body);
    EXPECT_EQ(r.raw(6), newcomer);
    EXPECT_EQ(r.text(), "IP(127.0.0.22)，已经被分配，请检查！");
    EXPECT_EQ(store_->rows[kPcOff].mac_text, "020000000016");
    // A free slot: result 0, then the screen's page follows.
    BootLoaderStandin screen("127.0.0.21");
    ASSERT_TRUE(
        screen.send(port_, commudp::kClientRegAddr,
                    BootLoaderStandin::reg_addr(std::string("\x02\x00\x00\x00\x00\x45", 6), 0x7F00001E)));
    ASSERT_TRUE(screen.receive(a));
    EXPECT_EQ(a.words[4], 0u);
    ASSERT_TRUE(screen.receive(a));
    EXPECT_EQ(a.words[1], commudp::kClientAskConfigInfor | commudp::kAckBit);
    LeReader page(a.body);
    page.raw(6);
    EXPECT_EQ(page.u32(), 2u);           // two free slots left
    EXPECT_EQ(page.u32(), 1u);           // page 1
    EXPECT_EQ(page.u32(), 0x7F00001Fu);  // the next free slot selected
}

TEST_F(BootRequests, file_pieces_boot_loader_and_strangers) {
    BootLoaderStandin pc("127.0.0.21");
    ASSERT_TRUE(pc.send(port_, commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("data.bin")));
    BootAnswer a;
    ASSERT_TRUE(pc.receive(a));
    EXPECT_EQ(a.body, LeBytes().fixed("data.bin", 64).u32(3000).bytes());
    ASSERT_TRUE(pc.send(port_, commudp::kPnpReadFileData, BootLoaderStandin::read_file("data.bin", 0, 3000)));
    std::string got;
    for (const auto& [offset, length] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1280}, {1280, 1280}, {2560, 440}}) {
        ASSERT_TRUE(pc.receive(a));
        LeReader r(a.body);
        EXPECT_EQ(r.raw(64), LeBytes().fixed("data.bin", 64).bytes());
        EXPECT_EQ(r.u32(), offset);
        EXPECT_EQ(r.u32(), length);
        got += a.body.substr(72);
    }
    EXPECT_EQ(got, plain_);
    // "Boot\ Boot.com" is the boot loader, unscrambled, answered under the name asked.
    ASSERT_TRUE(pc.send(port_, commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("Boot\\ Boot.com")));
    ASSERT_TRUE(pc.receive(a));
    EXPECT_EQ(a.words[4], 0u);
    EXPECT_EQ(a.body.substr(64), LeBytes().u32(3000).bytes());
    ASSERT_TRUE(pc.send(port_, commudp::kPnpReadFileData,
                        BootLoaderStandin::read_file("Boot\\ Boot.com", 2560, 1000)));
    ASSERT_TRUE(pc.receive(a));
    EXPECT_EQ(a.body.substr(0, 72), LeBytes().fixed("Boot\\ Boot.com", 64).u32(2560).u32(440).bytes());
    EXPECT_EQ(a.body.substr(72), plain_.substr(2560));
    // An address without a record: result 1 and no data.
    const BootAnswer stranger =
        ask("127.0.0.99", commudp::kPnpReadFileData, BootLoaderStandin::read_file("data.bin", 0, 3000));
    EXPECT_EQ(stranger.datagram.size(), 24u);
    EXPECT_EQ(stranger.words[4], 1u);
    EXPECT_EQ(
        ask("127.0.0.99", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("data.bin")).words[4], 1u);
}

TEST_F(BootRequests, boot_menu_and_choice) {
    BootAnswer a = ask("127.0.0.21", commudp::kGetMutipleImages, "");
    LeReader r(a.body);
    EXPECT_EQ(r.u32(), kLocal);
    EXPECT_EQ(r.u16(), 900);
    EXPECT_EQ(r.u16(), 900);
    r.u32();  // wait seconds from the ini
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), (301u << 16) + 2);
    const std::string bitmap = r.text();
    ASSERT_EQ(bitmap.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(bitmap[0]), 0xAA);
    a = ask("127.0.0.21", commudp::kSetSelectImage, LeBytes().u32(0x12345).bytes());
    EXPECT_EQ(a.words[4], 0u);
    cs::ClientInfo record;
    ASSERT_TRUE(registry_.find_client_infor_by_ip(kPcA, record));
    EXPECT_EQ(record.client_startup_system_id, 0x12345u);
    EXPECT_EQ(ask("127.0.0.99", commudp::kSetSelectImage, LeBytes().u32(1).bytes()).words[4], 1u);
}

TEST_F(BootRequests, tool_discovers) {
    BootAnswer a = ask("127.0.0.1", commudp::kUploaderDiscover, "");
    EXPECT_EQ(a.datagram, LeBytes().u32(0).u32(0x80020000).u32(28).u32(0).u32(0).u32(0).u32(914).bytes());
    a = ask("127.0.0.1", commudp::kDisklessServerDiscover, "");
    EXPECT_EQ(a.body, LeBytes().u32(904).bytes());
    a = ask("127.0.0.1", commudp::kToolDiscover, "");
    EXPECT_EQ(a.body, LeBytes().u32(915).bytes());
    // Not on a secondary server.
    cybs::bs::BarServerInfo local;
    ASSERT_TRUE(servers_.get_local_server_info(local));
    local.type = 0;
    servers_.set_server_info(local);
    expect_silence("127.0.0.1", commudp::kToolDiscover, "");
}

TEST_F(BootRequests, bad_datagrams_and_restart) {
    BootLoaderStandin pc("127.0.0.21");
    ASSERT_TRUE(pc.send_raw(port_, std::string(10, '\x01')));
    ASSERT_TRUE(pc.send_raw(port_, std::string(2000, '\x7f')));
    // The frame head of the other transports in front of a valid request.
    LeBytes framed;
    framed.u16(0xFDFD).u16(0).u32(24).u32(0).u32(0).u32(0x30000).u32(24).u32(0).u32(0).u32(0);
    ASSERT_TRUE(pc.send_raw(port_, framed.bytes()));
    // A valid packet whose id has no handler (an answer id).
    ASSERT_TRUE(
        pc.send(port_, commudp::kDisklessServerDiscover | commudp::kAckBit, LeBytes().u32(1).bytes()));
    ASSERT_TRUE(pc.send(port_, commudp::kDisklessServerDiscover, ""));
    BootAnswer a;
    ASSERT_TRUE(pc.receive(a));
    EXPECT_EQ(a.words[1], commudp::kDisklessServerDiscover | commudp::kAckBit);
    EXPECT_EQ(a.body, LeBytes().u32(904).bytes());
    // uninit then init: the same handlers answer.
    udp_.uninit();
    ASSERT_TRUE(udp_.init("127.0.0.1", 0));
    std::string ip;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(udp_.socket_id(), ip, port_));
    EXPECT_EQ(ask("127.0.0.1", commudp::kDisklessServerDiscover, "").body, LeBytes().u32(904).bytes());
}

}  // namespace

namespace {

// A device request copies the driver into LPNP, answers with its files and pushes the store's
// device list to the consoles; a stranger's request gets result 1.
TEST_F(BootRequests, device_request_copies_and_pushes) {
    fs::create_directories(dir_.file("PNP/6.1_x64/drv"));
    dir_.write("PNP/6.1_x64/PnpFirst.xml",
               "<PNPInfoFirst><VenDev><VenDevID>283935080</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0"
               "</RevisionID><NetworkCarName>RTL8168</NetworkCarName><ID>7</ID></VenDev></PNPInfoFirst>");
    dir_.write("PNP/6.1_x64/PnpSecond.xml",
               "<PNPInfoSecond><SecondIndex><ID>7</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>rt"
               "</ServerName><GroupName>NDIS</GroupName><SysFileName><FileName>drv\\rt.sys</FileName></SysFileName>"
               "</DevInfor></SecondIndex></PNPInfoSecond>");
    dir_.write("PNP/6.1_x64/drv/rt.sys", "driver");
    ASSERT_TRUE(pnp_->ReloadPNPInformation());
    // The official store is read at start: a store of its own over the same folder.
    pnp::PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    cs::ClientBootRequests requests(registry_, store, cs::BootDataModule(dir_.file("PNP/boot")), servers_, udp_);
    requests.set_console_push([this](const std::vector<pkt::bsbv::ClientPnpItem>& list) { pushed_ = list.size(); });
    // The handler table is filled while the socket is closed.
    udp_.uninit();
    requests.register_handlers();
    ASSERT_TRUE(udp_.init("127.0.0.1", 0));
    std::string ip;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(udp_.socket_id(), ip, port_));
    // 0x10EC:0x8168, no subsystem, revision 0, 6.1 64-bit.
    const BootAnswer a = ask("127.0.0.21", commudp::kPnpGetDeviceInfor,
                             BootLoaderStandin::pnp_device(0x10EC, 0x8168, 0, 0, 6, 1, 64));
    EXPECT_EQ(a.words[4], 0u);
    LeReader r(a.body);
    EXPECT_EQ(r.text(), "RTL8168");
    EXPECT_EQ(r.u32(), 1u);  // the combined registry file
    EXPECT_EQ(r.text(), "6.1_x64\\10EC8168000000\\total_10EC8168000000.reg.reg");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.text(), "rt");
    EXPECT_EQ(r.text(), "NDIS");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.text(), "6.1_x64\\10EC8168000000\\rt.sys");
    EXPECT_EQ(pushed_, 1u);
    EXPECT_EQ(dir_.read("LPNP/6.1_x64/10EC8168000000/rt.sys"), "driver");
    const BootAnswer stranger = ask("127.0.0.99", commudp::kPnpGetDeviceInfor,
                                    BootLoaderStandin::pnp_device(0x10EC, 0x8168, 0, 0, 6, 1, 64));
    EXPECT_EQ(stranger.words[4], 1u);
    udp_.uninit();
    requests_->register_handlers();
}

// One PC's device requests for two cards that each need a copy are queued while the first copy
// is held up in its file step: meanwhile another PC is answered with a copy already made and
// reads its file whole. Once the copy goes on, both of the first PC's requests are answered with
// their copies.
TEST_F(BootRequests, copies_held_up_delay_no_other_pcs_answer) {
    fs::create_directories(dir_.file("PNP/6.1_x64/drv"));
    std::string first = "<PNPInfoFirst>";
    for (const uint32_t device : {0x8168u, 0x8169u, 0x816Au}) {
        first += "<VenDev><VenDevID>" + std::to_string(0x10EC0000u | device) +
                 "</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName>RTL"
                 "</NetworkCarName><ID>7</ID></VenDev>";
    }
    dir_.write("PNP/6.1_x64/PnpFirst.xml", first + "</PNPInfoFirst>");
    dir_.write("PNP/6.1_x64/PnpSecond.xml",
               "<PNPInfoSecond><SecondIndex><ID>7</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>rt"
               "</ServerName><GroupName>NDIS</GroupName><SysFileName><FileName>drv\\rt.sys</FileName></SysFileName>"
               "</DevInfor></SecondIndex></PNPInfoSecond>");
    dir_.write("PNP/6.1_x64/drv/rt.sys", plain_);
    pnp::PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    pnp_test::CopyGate gate;
    store.set_copy_step(gate.step("10EC8169"));
    cs::ClientBootRequests requests(registry_, store, cs::BootDataModule(dir_.file("PNP/boot")), servers_, udp_);
    udp_.uninit();
    requests.register_handlers();
    ASSERT_TRUE(udp_.init("127.0.0.1", 0));
    std::string ip;
    ASSERT_TRUE(ustd::net::asio::udp_get_local_address(udp_.socket_id(), ip, port_));
    // The file named in a device answer, "" without one.
    auto file_of = [](const BootAnswer& a) {
        if (a.words[4] != 0) return std::string();
        LeReader r(a.body);
        r.text();
        for (uint32_t n = r.u32(); n > 0 && r.ok(); --n) r.text();
        r.u32();
        r.text();
        r.text();
        return r.u32() == 1 ? r.text() : std::string();
    };
    const std::string made = "6.1_x64\\10EC8168000000\\rt.sys";
    ASSERT_EQ(file_of(ask("127.0.0.23", commudp::kPnpGetDeviceInfor,
                          BootLoaderStandin::pnp_device(0x10EC, 0x8168, 0, 0, 6, 1, 64))),
              made);

    BootLoaderStandin copier("127.0.0.21");
    ASSERT_TRUE(copier.send(port_, commudp::kPnpGetDeviceInfor,
                            BootLoaderStandin::pnp_device(0x10EC, 0x8169, 0, 0, 6, 1, 64), 1));
    ASSERT_TRUE(copier.send(port_, commudp::kPnpGetDeviceInfor,
                            BootLoaderStandin::pnp_device(0x10EC, 0x816A, 0, 0, 6, 1, 64), 2));
    ASSERT_TRUE(gate.reached(1));
    EXPECT_EQ(file_of(ask("127.0.0.23", commudp::kPnpGetDeviceInfor,
                          BootLoaderStandin::pnp_device(0x10EC, 0x8168, 0, 0, 6, 1, 64))),
              made)
        << "another PC's answer waited for the copy";
    const BootAnswer size = ask("127.0.0.23", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor(made));
    LeReader size_reader(size.body, 64);
    EXPECT_EQ(size.words[4], 0u);
    EXPECT_EQ(size_reader.u32(), plain_.size());
    const BootAnswer piece =
        ask("127.0.0.23", commudp::kPnpReadFileData, BootLoaderStandin::read_file(made, 0, 1280));
    EXPECT_EQ(piece.words[4], 0u);
    EXPECT_EQ(piece.body.size() >= 72 ? piece.body.substr(72) : std::string(), plain_.substr(0, 1280));

    gate.open();
    std::map<uint32_t, std::string> answers;
    for (int i = 0; i < 2; ++i) {
        BootAnswer a;
        ASSERT_TRUE(copier.receive(a)) << i;
        answers[a.words[0]] = file_of(a);
    }
    EXPECT_EQ(answers[1], "6.1_x64\\10EC8169000000\\rt.sys");
    EXPECT_EQ(answers[2], "6.1_x64\\10EC816A000000\\rt.sys");
    EXPECT_EQ(dir_.read("LPNP/6.1_x64/10EC816A000000/rt.sys"), plain_);
    udp_.uninit();
    requests_->register_handlers();
}

// Driver requests for unknown cards change the store's list, but the consoles get it at most
// once per interval; a change held back goes when the interval ends, without another request.
TEST_F(BootRequests, device_list_pushed_at_most_once_per_interval) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    std::atomic<int> pushes{0};
    std::atomic<size_t> pushed{0};
    requests_->set_console_push([&](const std::vector<pkt::bsbv::ClientPnpItem>& list) {
        pushed = list.size();
        ++pushes;
    });
    for (uint16_t card = 1; card <= 3; ++card) {
        ask("127.0.0.21", commudp::kPnpGetDeviceInfor,
            BootLoaderStandin::pnp_device(0x1111, card, 0, 0, 6, 1, 64));
    }
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pushed, 1u);
    ustd::Clock::advance(cs::ClientBootRequests::kConsolePushMs - 1);
    ASSERT_TRUE(ustd_test::task_thread_settled(requests_->flush_thread()));  // the step was handled
    EXPECT_EQ(pushes, 1);
    ustd::Clock::advance(1);
    support::eventually([&] { return pushes >= 2; }, std::chrono::seconds(20));
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(pushed, 3u);
    ustd::Clock::advance(cs::ClientBootRequests::kConsolePushMs);
    ask("127.0.0.21", commudp::kPnpGetDeviceInfor,
        BootLoaderStandin::pnp_device(0x1111, 1, 0, 0, 6, 1, 64));  // nothing new
    EXPECT_EQ(pushes, 2);
}

}  // namespace

namespace {

// Game disks: the least game-loaded game-disk server's first card, one element per GamePath pair;
// disabled and unknown PCs get nothing.
TEST_F(BootRequests, virtual_discover) {
    cybs::bs::BarServerInfo games = server(0x0A060001, 2, 4, {card(0x0A06000B, 0, 7), card(0x0A06000C, 0, 2)});
    games.game_path = "E:1|F:2|";
    servers_.set_server_info(games);
    const BootAnswer a =
        ask("127.0.0.21", commudp::kClientVirtualDiscover, BootLoaderStandin::discover(kMacA, 0, 2048));
    const std::string ip_net("\x0A\x06\x00\x0C", 4);  // network byte order
    EXPECT_EQ(a.words[1], commudp::kClientVirtualDiscover | commudp::kAckBit);
    EXPECT_EQ(a.body, LeBytes()
                          .raw(kMacA)
                          .u32(2)
                          .u8('1').raw(ip_net).u16(910).u16('E').u32(0).u8(0)
                          .u8('2').raw(ip_net).u16(910).u16('F').u32(0).u8(0)
                          .bytes());
    expect_silence("127.0.0.22", commudp::kClientVirtualDiscover,
                   BootLoaderStandin::discover(kMacOff, 0, 2048));
    expect_silence("127.0.0.99", commudp::kClientVirtualDiscover,
                   BootLoaderStandin::discover(kMacA, 0, 2048));
}

// The boot error text the DHCP look-up left for a card; none: result 1.
TEST_F(BootRequests, boot_error_text) {
    registry_.set_boot_message(reinterpret_cast<const uint8_t*>(kMacA.data()), ClientManager::kNoSystemImage);
    BootAnswer a = ask("127.0.0.21", commudp::kErrorClientInfor, kMacA);
    EXPECT_EQ(a.words[4], 0u);
    LeReader r(a.body);
    EXPECT_EQ(r.raw(6), kMacA);
    EXPECT_EQ(r.text(), ClientManager::boot_message_text(ClientManager::kNoSystemImage));
    a = ask("127.0.0.21", commudp::kErrorClientInfor, kMacOff);
    EXPECT_EQ(a.words[4], 1u);
    EXPECT_EQ(a.body, LeBytes().raw(kMacOff).u32(0).bytes());
}

}  // namespace
