// Two real servers whose server-to-server links are bound to addresses other than 127.0.0.1 (the
// main server on 127.0.0.2, the secondary on 127.0.0.3): the main server's own client logs in
// to its own listener (and so does a temporary main server's), a console's switch of the main
// server reaches both servers (the main server through its own client, 3 s later), and a package
// the secondary deletes on the main server's command leaves its once-a-second progress report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bs/two_servers.h"
#include "bsbv/bsbv_packet_io.h"
#include "peers/console_standin.h"
#include "platform/ini_file.h"
#include "support/eventually.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;

constexpr uint32_t kMainIp = 0x7F000002;
constexpr uint32_t kSecondaryIp = 0x7F000003;
constexpr uint32_t kUpdatePkgSyncOptionInfo = pkt::bsbv::kUpdatePkgSyncOptionInfo;
constexpr uint32_t kSwitchMainServerInfo = pkt::bsbv::kSwitchMainServerInfo;
constexpr uint32_t kPkgDownLoadParamInfoAck = pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit;

class BsBindAddressE2E : public bs_test::TwoServers {
protected:
    void SetUp() override { configure("127.0.0.2", "127.0.0.3"); }

    void start_linked() { TwoServers::start_linked("127.0.0.3", console_); }

    // The package ids of the next progress report the secondary's queue sent through the main
    // server; false when none came within a few seconds.
    bool next_secondary_report(std::set<uint32_t>& pkg_ids) {
        for (int i = 0; i < 200; ++i) {
            std::vector<char> p;
            if (!console_.wait_for(kPkgDownLoadParamInfoAck, p)) return false;
            ConsoleReader r(p);
            if (r.u32() != kSecondaryIp) continue;
            r.u32();  // relayed
            pkg_ids.clear();
            const uint32_t count = r.u32();
            for (uint32_t n = 0; n < count && r.ok(); ++n) {
                pkg_ids.insert(r.u32());
                r.u32();  // state
                r.text();
                for (int w = 0; w < 12; ++w) r.u32();  // five numbers, two 64-bit counts, three numbers
            }
            return r.ok();
        }
        return false;
    }

    ConsoleStandin console_;
};

// The own client reaches the listener at [Peers] BindAddress and logs in with LocalServerIp.
TEST_F(BsBindAddressE2E, main_server_own_client_logs_in_at_its_bind_address) {
    start_both();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(main_.log_shows("on_packet_login_bs: ip:127.0.0.2")) << main_.log();
    EXPECT_TRUE(main_.log_shows("on_packet_login_bs: ip:127.0.0.3")) << main_.log() << secondary_.log();
}

// A secondary whose main server never answers becomes a temporary main server after ten closes of
// its control-server session; its client then logs in to its own listener at BindAddress.
TEST_F(BsBindAddressE2E, temporary_main_server_client_logs_in_at_its_own_bind_address) {
    secondary_.start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(net_.join(secondary_.process.pid()));  // brings its loopback up
    EXPECT_TRUE(secondary_.log_shows("on_packet_login_bs: ip:127.0.0.3")) << secondary_.log();
}

// A console's switch to the secondary: the secondary becomes Type 1 at once, the main server
// Type 0 when its own client's switch timer fires; both run restartmainserver.sh.
TEST_F(BsBindAddressE2E, switch_of_the_main_server_reaches_both_servers) {
    for (bs_test::Server* s : {&main_, &secondary_}) {
        s->dir.write("restartmainserver.sh", "#!/bin/sh\necho called > \"$(dirname \"$0\")/restart.called\"\n");
        std::filesystem::permissions(s->dir.file("restartmainserver.sh"), std::filesystem::perms::owner_all);
    }
    start_linked();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(console_.send_packet(kSwitchMainServerInfo, ConsoleBody().u32(kSecondaryIp).text("127.0.0.3")));
    for (bs_test::Server* s : {&secondary_, &main_}) {
        EXPECT_TRUE(support::eventually([&] { return std::filesystem::exists(s->dir.file("restart.called")); },
                                        std::chrono::seconds(30)))
            << s->log();
    }
    const auto ini = [](bs_test::Server& s, const char* key) {
        return platform::ini::find_string(s.dir.file("orvandel.ini"), "Main", key).value_or("");
    };
    EXPECT_EQ(ini(secondary_, "Type"), "1");
    EXPECT_EQ(ini(secondary_, "MainServerIp"), "127.0.0.3");
    EXPECT_EQ(ini(main_, "Type"), "0");
    EXPECT_EQ(ini(main_, "MainServerIp"), "127.0.0.3");
}

// Sync option 2 puts a status record in the secondary's queue, which its report carries to the
// consoles; option 1 deletes the package, and the reports stop listing it.
TEST_F(BsBindAddressE2E, package_deleted_on_the_secondary_leaves_its_report) {
    constexpr uint32_t kPkg = 10001;
    start_linked();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(same_within("select pkg_id from pkg_info where pkg_id = 10001;"));
    ASSERT_TRUE(console_.send_packet(kUpdatePkgSyncOptionInfo,
                                     ConsoleBody().u32(kSecondaryIp).u32(kPkg).u32(0).u32(2).text("")));
    std::set<uint32_t> listed;
    bool paused = false;
    for (int i = 0; i < 30 && !paused; ++i) {
        ASSERT_TRUE(next_secondary_report(listed)) << secondary_.log();
        paused = listed.count(kPkg) != 0;
    }
    ASSERT_TRUE(paused) << secondary_.log();

    ASSERT_TRUE(console_.send_packet(kUpdatePkgSyncOptionInfo,
                                     ConsoleBody().u32(kSecondaryIp).u32(kPkg).u32(0).u32(1).text("")));
    // A report or two may have left before the deletion ran; after it the package stays out.
    bool gone = false;
    for (int i = 0; i < 30 && !gone; ++i) {
        ASSERT_TRUE(next_secondary_report(listed)) << secondary_.log();
        gone = listed.count(kPkg) == 0;
    }
    EXPECT_TRUE(gone) << secondary_.log();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(next_secondary_report(listed));
        EXPECT_EQ(listed.count(kPkg), 0u);
    }
}

}  // namespace
