#pragma once
// Two real server programs in one network namespace, each in its own folder: a main server and a
// secondary server on two loopback addresses of the test's choice. The main server is started
// first in a namespace of its own; the test thread and the secondary join it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "orvandel/test_server.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace bs_test {

using orvtest::read_fixture;
using Server = orvtest::TestServer;

class TwoServers : public orvtest::TwoServers<> {
protected:
    // Both folders with the program, a config.xml of free ports and orvandel.ini: the main server
    // (Type 1) on main_ip, the secondary (Type 0) on secondary_ip, each listening and linking
    // from its own address; the main server's data from the console fixture.
    void configure(const std::string& main_ip, const std::string& secondary_ip) {
        main_.options.ini = beside(1, main_ip, main_ip, secondary_ip);
        secondary_.options.ini = beside(0, secondary_ip, main_ip, main_ip);
        ASSERT_TRUE(main_.prepare());
        ASSERT_TRUE(secondary_.prepare());
        main_.dir.write("disklesscfg.ini", "[General]\nGamePath=D\n[ServerIP]\n" + main_ip + "=0\n");
        secondary_.dir.write("disklesscfg.ini", "[General]\nGamePath=E\n[ServerIP]\n" + secondary_ip + "=0\n");
        std::filesystem::create_directories(main_.dir.file("data"));
        ASSERT_EQ(main_.sqlite(read_fixture("bv/console_data.sql")), "");
    }

    // Both servers up, the secondary at secondary_ip logged in and its first report handled by
    // the main server (the group list it mirrors is answered after its server record was
    // stored), and the console logged in on the main server.
    void start_linked(const std::string& secondary_ip, peers::ConsoleStandin& console) {
        start_both();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(main_.log_shows("on_packet_login_bs: ip:" + secondary_ip)) << main_.log() << secondary_.log();
        ASSERT_TRUE(same_within("select * from cs_group_info;")) << secondary_.log();
        ASSERT_TRUE(console.connect(main_.config.console_port));
        ASSERT_EQ(console.login(""), 0u) << main_.log();
    }

    // Polls until both answers are equal (and not empty), at most about 30 s.
    bool same_within(const std::string& sql) {
        return support::eventually(
            [&] {
                const std::string a = main_.sqlite(sql);
                return !a.empty() && a == secondary_.sqlite(sql);
            },
            std::chrono::seconds(30), std::chrono::milliseconds(100));
    }
};

}  // namespace bs_test
