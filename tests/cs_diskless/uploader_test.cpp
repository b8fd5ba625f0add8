// The uploader service over loopback: an uploader stand-in on 127.0.0.2 (its PC's address), a
// stand-in local disk server, the diskless-server manager and a registry in memory. The uploader
// speaks the same diskless framing as a disk server, so it uses the same stand-in client.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "bs/BarServerList.h"
#include "clients/client_manager.h"
#include "cs/ds/DisklessServerManager.h"
#include "kit/TaskThreadPool.h"
#include "kit/WaitAckTaskManager.h"
#include "cs/uploader/UploaderManager.h"
#include "cs_client/fake_client_store.h"
#include "cs_client/test_util.h"
#include "cs_diskless/fake_services.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "peers/control_disk_server_standin.h"
#include "services/ClientStateService.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using peers::ControlDiskServerStandin;
using peers::LeBody;
using peers::ConsoleReader;
using peers::StandinImage;
namespace ctr2dls = pkt::ctr2dls;
namespace ctr2upd = pkt::ctr2upd;

constexpr uint32_t kLocalIp = 0x7F000001;
constexpr uint32_t kPc = 0x7F000002;     // the uploader's PC, in admin mode, on (301, 11)
constexpr uint32_t kOther = 0x7F000003;  // a PC on (301, 99): no group names that node

class Uploader : public support::ProcessStateTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ustd::net::asio::tcp_init()); }

    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        cybs::bs::BarServerInfo local;
        local.ip = kLocalIp;
        local.is_local = true;
        servers_.set_server_info(local);
        auto store = std::make_shared<cs_test::FakeClientStore>();
        cs::ClientInfo pc = cs_test::registered(kPc, cs_test::mac_of(2));
        pc.disks[0] = cs::DiskSlot{301, 11};
        pc.client_type = 1;
        store->rows[kPc] = cs_test::FakeClientStore::to_row(pc);
        cs::ClientInfo other = cs_test::registered(kOther, cs_test::mac_of(3));
        other.disks[0] = cs::DiskSlot{301, 99};
        store->rows[kOther] = cs_test::FakeClientStore::to_row(other);
        registry_.set_store(store);
        ASSERT_TRUE(registry_.init());
        ASSERT_TRUE(pool_.start(2));
        manager_ = std::make_unique<businiess::ctr2dls::DisklessServerManager>(pool_, waits_, disk_net_, servers_,
                                                                               "/nonexistent");
        clients_ = std::make_unique<cs::ClientStateService>(registry_, *manager_);
        manager_->set_client_state(clients_.get());
        uploaders_ = std::make_unique<businiess::ctr2upd::UploaderManager>(
            pool_, upd_net_, *manager_, registry_,
            [this] {
                std::lock_guard<std::mutex> guard(password_lock_);
                return password_;
            },
            910);
        ASSERT_TRUE(manager_->init());
        ASSERT_TRUE(uploaders_->init());
        ASSERT_TRUE(disk_net_.init("127.0.0.1", 0));
        ASSERT_TRUE(upd_net_.init("127.0.0.1", 0));
    }
    void TearDown() override {
        uploaders_->stop();
        manager_->stop();
        upd_net_.shutdown();
        disk_net_.shutdown();
        pool_.stop();
    }

    void local_disk_server() {
        ASSERT_TRUE(local_.connect(disk_net_.listening_port(), "127.0.0.1"));
        ASSERT_EQ(local_.login(kLocalIp), 1u);
        StandinImage image;
        image.image_id = 301;
        image.number = 6;
        image.name = "win7";
        image.path = "E:\\w.vhd";
        image.groups = {{{10, 1, 3, 0, 11, "base", ""}, {11, 2, 3, 0, 0, "r11", ""}, {12, 2, 1, 1, 0, "r12", ""}},
                        {{20, 1, 3, 0, 21, "two", ""}}};
        ASSERT_TRUE(local_.send_images({image}, kLocalIp, 1));
        support::eventually([&] { return manager_->has_complete_node(kLocalIp, 301, 11); }, std::chrono::seconds(5));
    }

    // Connects from `source` and logs in; the answer.
    std::vector<char> login(ControlDiskServerStandin& up, const std::string& password,
                            const std::string& source = "127.0.0.2") {
        std::vector<char> p;
        if (!up.connect(upd_net_.listening_port(), source)) return p;
        send_login(up, password);
        up.wait_for(ctr2upd::kLogin | ctr2upd::kAckBit, p);
        return p;
    }
    static void send_login(ControlDiskServerStandin& up, const std::string& password) {
        std::vector<char> field(32, '\0');
        std::copy(password.begin(), password.end(), field.begin());
        up.send_packet(ctr2upd::kLogin, LeBody().raw(field));
    }

    void set_password(const std::string& password) {
        std::lock_guard<std::mutex> guard(password_lock_);
        password_ = password;
    }

    std::mutex password_lock_;
    std::string password_ = "579pw";  // guarded by password_lock_; the diskless admin password
    cs_test::FakeConsoles consoles_;
    cybs::bs::BarServerList servers_;
    ClientManager registry_;
    businiess::TaskThreadPool pool_;
    businiess::WaitAckTaskManager waits_{&pool_};
    net::ctr2dls::ControlDisklessNet disk_net_;
    net::ctr2upd::ControlUploaderNet upd_net_;
    std::unique_ptr<businiess::ctr2dls::DisklessServerManager> manager_;
    std::unique_ptr<cs::ClientStateService> clients_;
    std::unique_ptr<businiess::ctr2upd::UploaderManager> uploaders_;
    ControlDiskServerStandin local_;
};

// Right and wrong password: result 0 or 4096 with option word 3, the PC's client type and its
// address; after a wrong one every request gets result 1, and the third refusal closes the link.
TEST_F(Uploader, login_right_and_wrong) {
    struct Case {
        const char* password;
        uint32_t result;
    };
    for (const Case& c : {Case{"579pw", 0}, Case{"579PW", 4096}, Case{"", 4096}}) {
        ControlDiskServerStandin up;
        std::vector<char> p = login(up, c.password);
        ASSERT_EQ(p.size(), 36u) << c.password;
        EXPECT_EQ(ControlDiskServerStandin::word(p, 4), c.result);
        ConsoleReader r(p);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), kPc);
        ASSERT_TRUE(up.send_packet(ctr2upd::kSelectImg, LeBody().u32(0).u32(0)));
        ASSERT_TRUE(up.wait_for(ctr2upd::kSelectImg | ctr2upd::kAckBit, p));
        EXPECT_EQ(ControlDiskServerStandin::word(p, 4), c.result == 0 ? 0u : 1u) << c.password;
        EXPECT_EQ(p.size(), 24u + 257u);
    }
    ControlDiskServerStandin up;
    ASSERT_TRUE(up.connect(upd_net_.listening_port(), "127.0.0.2"));
    std::vector<char> p;
    for (int i = 0; i < 3; ++i) {
        send_login(up, "nope");
        ASSERT_TRUE(up.wait_for(ctr2upd::kLogin | ctr2upd::kAckBit, p));
    }
    EXPECT_TRUE(up.wait_closed());
}

// No diskless admin password yet (a fresh install): the empty password logs nobody in, until a
// password is set.
TEST_F(Uploader, empty_password_refused_until_one_is_set) {
    set_password("");
    std::vector<char> p;
    {
        ControlDiskServerStandin up;
        EXPECT_EQ(ControlDiskServerStandin::word(login(up, ""), 4), 4096u);
        ASSERT_TRUE(up.send_packet(ctr2upd::kSelectImg, LeBody().u32(0).u32(0)));
        ASSERT_TRUE(up.wait_for(ctr2upd::kSelectImg | ctr2upd::kAckBit, p));
        EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 1u);
    }
    set_password("579pw");
    ControlDiskServerStandin up;
    EXPECT_EQ(ControlDiskServerStandin::word(login(up, "579pw", "127.0.0.3"), 4), 0u);
}

// Refused log-ins count per address across links: past three in a second, a new link from the
// same address is refused even with the right password; another address and the next second
// are not held back.
TEST_F(Uploader, refused_logins_throttled_per_address_across_links) {
    for (int i = 0; i < 3; ++i) {
        ControlDiskServerStandin guess;
        EXPECT_EQ(ControlDiskServerStandin::word(login(guess, "guess" + std::to_string(i)), 4), 4096u);
    }
    {
        ControlDiskServerStandin held;
        EXPECT_EQ(ControlDiskServerStandin::word(login(held, "579pw"), 4), 4096u);
    }
    {
        ControlDiskServerStandin other;
        EXPECT_EQ(ControlDiskServerStandin::word(login(other, "579pw", "127.0.0.3"), 4), 0u);
    }
    ustd::Clock::advance(1000);
    ControlDiskServerStandin later;
    EXPECT_EQ(ControlDiskServerStandin::word(login(later, "579pw"), 4), 0u);
}

// Before log-in every request is answered with result 1 at once.
TEST_F(Uploader, requests_before_login) {
    local_disk_server();
    ControlDiskServerStandin up;
    ASSERT_TRUE(up.connect(upd_net_.listening_port(), "127.0.0.2"));
    const struct {
        uint32_t request, answer;
        LeBody body;
    } cases[] = {{ctr2upd::kQueryDiskInfor, ctr2upd::kQueryDiskInfor | ctr2upd::kAckBit, LeBody()},
                 {ctr2upd::kSetAdmin, ctr2upd::kSetAdmin | ctr2upd::kAckBit, LeBody().u32(11)},
                 {ctr2upd::kQueryImgInfors, ctr2upd::kQueryImgInfors | ctr2upd::kAckBit, LeBody()}};
    for (const auto& c : cases) {
        ASSERT_TRUE(up.send_packet(c.request, c.body));
        std::vector<char> p;
        ASSERT_TRUE(up.wait_for(c.answer, p));
        EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 1u);
    }
    // None of them reached the disk server: its next request is the one for node 12, asked once
    // logged in.
    std::vector<char> p;
    send_login(up, "579pw");
    ASSERT_TRUE(up.wait_for(ctr2upd::kLogin | ctr2upd::kAckBit, p));
    ASSERT_EQ(ControlDiskServerStandin::word(p, 4), 0u);
    ASSERT_TRUE(up.send_packet(ctr2upd::kSetAdmin, LeBody().u32(12)));
    ASSERT_TRUE(local_.wait_for(ctr2dls::kSetAdminInfor, p));
    ConsoleReader admin(p);
    admin.u32();
    EXPECT_EQ(admin.u32(), 301u);
    EXPECT_EQ(admin.u32(), 12u);
}

// The PC's image with the nodes of the group that names its node; another PC's image without.
TEST_F(Uploader, disk_information) {
    local_disk_server();
    ControlDiskServerStandin up;
    ASSERT_EQ(ControlDiskServerStandin::word(login(up, "579pw"), 4), 0u);
    ASSERT_TRUE(up.send_packet(ctr2upd::kQueryDiskInfor));
    std::vector<char> p;
    ASSERT_TRUE(up.wait_for(ctr2upd::kQueryDiskInfor | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 0u);
    ConsoleReader r(p);
    EXPECT_EQ(r.u32(), 301u);
    EXPECT_EQ(r.u32(), 11u);
    EXPECT_EQ(r.text(), "win7");
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 6u);
    EXPECT_EQ(r.text(), "E:\\w.vhd");
    ASSERT_EQ(r.u32(), 3u);
    for (uint32_t id : {10u, 11u, 12u}) {
        r.u32();                                      // value5
        EXPECT_EQ(r.u32(), id == 12 ? 1u : 0u);       // hidden
        r.u32();                                      // value2
        r.u32();                                      // value3
        EXPECT_EQ(r.u32(), 2026u);                    // year
        for (int i = 0; i < 5; ++i) r.u32();
        r.u32();                                      // value1
        EXPECT_EQ(r.u32(), id);
        r.text();
        EXPECT_EQ(r.u32(), id == 12 ? 1u : 3u);       // state
    }
    EXPECT_TRUE(r.at_end());

    // The image list moved the other PC to its first group's node; it is put back on a node no
    // group names.
    cs::ClientInfo record;
    ASSERT_TRUE(registry_.find_client_infor_by_ip(kOther, record));
    record.disks[0] = cs::DiskSlot{301, 99};
    registry_.save_client_infor(record);
    ControlDiskServerStandin other;
    ASSERT_EQ(ControlDiskServerStandin::word(login(other, "579pw", "127.0.0.3"), 4), 0u);
    ASSERT_TRUE(other.send_packet(ctr2upd::kQueryDiskInfor));
    ASSERT_TRUE(other.wait_for(ctr2upd::kQueryDiskInfor | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 0u);
    ConsoleReader o(p);
    EXPECT_EQ(o.u32(), 301u);
    EXPECT_EQ(o.u32(), 99u);
    o.text();
    o.u32();
    o.u32();
    o.text();
    EXPECT_EQ(o.u32(), 0u);
}

// The image list needs the local disk server: result 1 and an empty list without it.
TEST_F(Uploader, image_list) {
    ControlDiskServerStandin up;
    ASSERT_EQ(ControlDiskServerStandin::word(login(up, "579pw"), 4), 0u);
    std::vector<char> p;
    ASSERT_TRUE(up.send_packet(ctr2upd::kQueryImgInfors));
    ASSERT_TRUE(up.wait_for(ctr2upd::kQueryImgInfors | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 1u);
    EXPECT_EQ(p.size(), 24u + 12u);
    local_disk_server();
    ASSERT_TRUE(up.send_packet(ctr2upd::kQueryImgInfors));
    ASSERT_TRUE(up.wait_for(ctr2upd::kQueryImgInfors | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 0u);
    ConsoleReader r(p);
    EXPECT_EQ(r.u32(), kLocalIp);
    EXPECT_EQ(r.u32(), 910u);
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 301u);
    EXPECT_EQ(p.size(), 24u + 12u + 272u);
}

// Admin mode and commits are answered only after the disk server's acknowledgement; an empty
// commit is refused at once; the listener's close ends the uploader links.
TEST_F(Uploader, answers_follow_the_disk_server) {
    local_disk_server();
    ControlDiskServerStandin up;
    ASSERT_EQ(ControlDiskServerStandin::word(login(up, "579pw"), 4), 0u);
    std::vector<char> p;
    ASSERT_TRUE(up.send_packet(ctr2upd::kSetAdmin, LeBody().u32(12)));
    ASSERT_TRUE(local_.wait_for(ctr2dls::kSetAdminInfor, p));
    const uint32_t wait = ControlDiskServerStandin::word(p, 5);
    // Not answered yet: the uploader's next answer is the one to the image list it asks next,
    // which the server answers at once on the same link.
    ASSERT_TRUE(up.send_packet(ctr2upd::kQueryImgInfors));
    ASSERT_TRUE(up.read_packet(p));
    EXPECT_EQ(ControlDiskServerStandin::cmd_of(p), ctr2upd::kQueryImgInfors | ctr2upd::kAckBit);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kSetAdminInfor | ctr2dls::kAckBit, LeBody(), 0, wait));
    ASSERT_TRUE(up.wait_for(ctr2upd::kSetAdmin | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 0u);

    std::vector<char> record(272, '\0');
    record[0] = 7;
    std::copy_n("newimg", 6, record.begin() + 4);
    record[264] = 9;
    ASSERT_TRUE(up.send_packet(ctr2upd::kImageInfor, LeBody().u32(1).raw(record)));
    ASSERT_TRUE(local_.wait_for(ctr2dls::kImageBaseInfor, p));
    ConsoleReader base(p);
    EXPECT_EQ(base.u32(), 0u);
    EXPECT_EQ(base.text(), "newimg");
    EXPECT_EQ(base.u32(), 9u);
    ASSERT_TRUE(local_.send_packet(ctr2dls::kImageBaseInfor | ctr2dls::kAckBit,
                                   LeBody()
                                       .u32(0)
                                       .text("")
                                       .text("")
                                       .u32(0)
                                       .u16(0)
                                       .u16(0)
                                       .u16(0)
                                       .u16(0)
                                       .u16(0)
                                       .u16(0)
                                       .u32(0)
                                       .text("")
                                       .u32(0),
                                   0, ControlDiskServerStandin::word(p, 5)));
    ASSERT_TRUE(up.wait_for(ctr2upd::kImageInfor | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 0u);

    ASSERT_TRUE(up.send_packet(ctr2upd::kImageInfor, LeBody().u32(0)));
    ASSERT_TRUE(up.wait_for(ctr2upd::kImageInfor | ctr2upd::kAckBit, p));
    EXPECT_EQ(ControlDiskServerStandin::word(p, 4), 1u);

    upd_net_.close();
    EXPECT_TRUE(up.wait_closed());
}

// A log-in whose link's close overtook it (the pool no longer knows the link), right or wrong,
// leaves no entry for that link.
TEST_F(Uploader, a_login_its_links_close_overtook_leaves_no_entry) {
    constexpr uint32_t kGone = 0x7FFFFF01;  // a link id the pool does not know
    for (const char* password : {"579pw", "wrong"}) {
        SCOPED_TRACE(password);
        auto login = std::make_shared<pkt::ctr2upd::Packet<pkt::ctr2upd::UploaderLogin, pkt::ctr2upd::kLogin>>();
        std::snprintf(login->password, sizeof login->password, "%s", password);
        businiess::ctr2upd::UploaderManager::PacketPtr packet = login;
        uploaders_->on_packet(kGone, packet);
        EXPECT_EQ(uploaders_->links_held(), 0u);
    }
}

}  // namespace
