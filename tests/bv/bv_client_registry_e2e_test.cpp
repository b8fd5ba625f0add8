// The real server program: a client PC that a console adds is written to cs_client_info, is
// loaded again unchanged after a restart, and makes the client agent service answer that PC's
// UDP log-in; a PC that the console disabled, or one that is not registered, gets no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv_server.h"
#include "peers/agent_standin.h"
#include "peers/console_standin.h"

namespace {

// How long a PC that must get no answer is listened for.
constexpr int kNoAnswerWaitMs = 1500;

constexpr uint32_t kAddClientInfor = pkt::bsbv::kAddClientInfor;
constexpr uint32_t kModifyClientInfor = pkt::bsbv::kModifyClientInfor;
constexpr uint32_t kDeleteClientInfors = pkt::bsbv::kDeleteClientInfors;
constexpr uint32_t kClientList = pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit;
constexpr uint32_t kClientIp = 0x7F000002;  // 127.0.0.2
const char* const kClientMac = "0A1B2C3D4E5F";

// A client element of its own address, card and name, otherwise as put_client's.
void put_pc(peers::ConsoleBody& b, uint32_t ip, const std::string& card, const std::string& name) {
    b.u32(0).u32(0x7F000001).u32(0).u32(0x7F000001).text(name).u32(ip).text(card);
    b.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0);
    b.u32(1).u32(0x00010002);
    b.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0);
    b.u32(0).u32(0).u32(0).u32(0);
}

// One client element as the console sends it.
void put_client(peers::ConsoleBody& b, uint32_t state) {
    b.u32(state).u32(0x7F000001).u32(0).u32(0x7F000001).text("pc-two").u32(kClientIp).text(kClientMac);
    b.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0);  // mask, more write, colour, resolution, server, rt1
    b.u32(1).u32(0x00010002);                                  // one disk id
    b.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0);  // type .. group, rt3
    b.u32(0).u32(0).u32(0).u32(0);                              // cache, hot backup, ds, gs
}

class ClientRegistryE2E : public bv_server::ServerFixture {
protected:
    // The addresses in a client list packet.
    static std::vector<uint32_t> list_addresses(const std::vector<char>& packet) {
        std::vector<uint32_t> out;
        peers::ConsoleReader r(packet);
        const uint32_t count = r.u32();
        for (uint32_t i = 0; r.ok() && i < count; ++i) {
            for (int k = 0; k < 4; ++k) r.u32();
            r.text();
            out.push_back(r.u32());
            r.text();
            for (int k = 0; k < 6; ++k) r.u32();
            const uint32_t disks = r.u32();
            for (uint32_t k = 0; r.ok() && k < disks; ++k) r.u32();
            for (int k = 0; k < 5; ++k) r.u32();
            r.text();
            for (int k = 0; k < 5; ++k) r.u32();
        }
        return r.ok() ? out : std::vector<uint32_t>{0xDEADBEEF};
    }

    bool udp_answered(const char* from, int wait_ms) {
        std::vector<char> answer;
        return peers::AgentStandin::udp_login(udp_port_, answer, from, wait_ms);
    }
};
// Added by a console: stored, pushed to the console, kept over a restart and answered on UDP;
// disabled by the console or never registered: no answer; deleted: gone from list and table.
TEST_F(ClientRegistryE2E, added_client_is_stored_survives_restart_and_gets_udp_answer) {
    const std::string row_query =
        "select client_name, client_mac, client_ip, client_mask, client_state, client_group_name, disk_id, "
        "client_write_mem from cs_client_info;";
    const std::string expected_row = "pc-two|0A1B2C3D4E5F|2130706434|4278190080|0|hall|65538|256\n";

    ASSERT_NO_FATAL_FAILURE(start("first"));
    {
        peers::ConsoleStandin console;
        ASSERT_NO_FATAL_FAILURE(console_login(console));
        peers::ConsoleBody body;
        body.u32(1);
        put_client(body, 0);
        ASSERT_TRUE(console.send_packet(kAddClientInfor, body));
        std::vector<char> list;
        ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
        EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    }
    EXPECT_EQ(sqlite(row_query), expected_row);
    EXPECT_TRUE(udp_answered("127.0.0.2", 10000)) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(start("second"));
    EXPECT_EQ(sqlite(row_query), expected_row);
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    std::vector<char> list;
    ASSERT_TRUE(console.send_packet(pkt::bsbv::kQueryClientInfor));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    EXPECT_TRUE(udp_answered("127.0.0.2", 10000)) << dir_.read(out_);
    EXPECT_FALSE(udp_answered("127.0.0.3", kNoAnswerWaitMs));

    // Disabled through the modify request (same address): no answer any more, stored as disabled.
    peers::ConsoleBody body;
    body.u32(1).u32(kClientIp);
    put_client(body, 1);
    ASSERT_TRUE(console.send_packet(kModifyClientInfor, body));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    EXPECT_FALSE(udp_answered("127.0.0.2", kNoAnswerWaitMs));
    EXPECT_EQ(sqlite("select client_ip, client_state from cs_client_info;"), "2130706434|1\n");

    // Deleted: gone from the pushed list and from the table.
    ASSERT_TRUE(console.send_packet(kDeleteClientInfors, peers::ConsoleBody().u32(1).u32(kClientIp)));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{});
    EXPECT_EQ(sqlite("select count(*) from cs_client_info;"), "0\n");
    console.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// An agent's broadcast from an address no PC is registered under and one from a disabled PC: neither
// is answered, and the log tells them apart, each naming the address that asked.
TEST_F(ClientRegistryE2E, broadcasts_of_unregistered_and_disabled_pcs_are_logged_as_what_they_are) {
    ASSERT_NO_FATAL_FAILURE(start("first"));
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    peers::ConsoleBody body;
    body.u32(1);
    put_client(body, 1);  // 127.0.0.2, disabled
    ASSERT_TRUE(console.send_packet(kAddClientInfor, body));
    std::vector<char> list;
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_FALSE(udp_answered("127.0.0.2", kNoAnswerWaitMs));
    EXPECT_FALSE(udp_answered("127.0.0.3", kNoAnswerWaitMs));
    const std::string disabled =
        reinterpret_cast<const char*>(u8"客户机已被禁用，不响应广播包[IP:127.0.0.2]");
    const std::string unregistered =
        "agent broadcast from 127.0.0.3 not answered: no PC is registered at that address";
    EXPECT_TRUE(test_server_.log_shows(disabled, 20)) << dir_.read(out_);
    EXPECT_TRUE(test_server_.log_shows(unregistered, 20)) << dir_.read(out_);
    const std::string log = dir_.read(out_);
    // No mistake of a café PC: any machine on the network may broadcast before it is entered.
    EXPECT_EQ(orvtest::log_level_of(log, unregistered), "Info") << log;
    EXPECT_EQ(log.find("[IP:0.0.0.0]"), std::string::npos) << log;
    EXPECT_EQ(log.find(reinterpret_cast<const char*>(u8"客户机已被禁用，不响应广播包[IP:127.0.0.3]")),
              std::string::npos)
        << log;
    console.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The main server's own server-to-server client gets the client list after every change. A PC
// the console deletes or moves while earlier lists are still on their way stays deleted or moved:
// in the lists that follow, in the table and after a restart. Each round pushes a burst of lists
// just before the change, so that some are taken before it and arrive after it. Lists are built
// at most once a second, so deletions and moves run as two cases side by side.
enum class Change { kDelete, kMove };
void PrintTo(Change change, std::ostream* out) {
    *out << (change == Change::kDelete ? "delete" : "move");
}

class ClientRegistryChangeE2E : public ClientRegistryE2E, public ::testing::WithParamInterface<Change> {};

TEST_P(ClientRegistryChangeE2E, a_pc_deleted_or_moved_stays_so_while_earlier_lists_are_still_pushed) {
    const bool moving = GetParam() == Change::kMove;
    constexpr uint32_t kNet = 0x0A500000;  // 10.80.0.0
    constexpr int kRounds = 4;
    constexpr int kBurst = 20;
    constexpr int kListsAfter = 20;
    ASSERT_NO_FATAL_FAILURE(start("first"));
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    // Some PCs, so that each list takes a while to go through.
    peers::ConsoleBody many;
    many.u32(100);
    for (uint32_t n = 1; n <= 100; ++n) put_pc(many, kNet + n, "0A1B2C3D" + std::to_string(1000 + n), "pc-" + std::to_string(n));
    ASSERT_TRUE(console.send_packet(kAddClientInfor, many));
    const auto next_list = [&] {
        std::vector<char> list;
        EXPECT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
        return list_addresses(list);
    };
    const auto holds = [](const std::vector<uint32_t>& list, uint32_t ip) {
        return std::find(list.begin(), list.end(), ip) != list.end();
    };
    while (!holds(next_list(), kNet + 100) && !::testing::Test::HasFailure()) {
    }
    std::vector<uint32_t> gone;
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t ip = kNet + 0x100 + static_cast<uint32_t>(round);
        const uint32_t moved_to = kNet + 0x200 + static_cast<uint32_t>(round);
        const std::string card = "0A1B2C3E00" + std::to_string(10 + round);
        peers::ConsoleBody one;
        one.u32(1);
        put_pc(one, ip, card, "pc-x" + std::to_string(round));
        ASSERT_TRUE(console.send_packet(kAddClientInfor, one));
        while (!holds(next_list(), ip) && !::testing::Test::HasFailure()) {
        }
        for (int k = 0; k < kBurst; ++k) ASSERT_TRUE(console.send_packet(pkt::bsbv::kQueryClientInfor));
        if (!moving) {
            ASSERT_TRUE(console.send_packet(kDeleteClientInfors, peers::ConsoleBody().u32(1).u32(ip)));
        } else {
            peers::ConsoleBody move;
            move.u32(1).u32(ip);
            put_pc(move, moved_to, card, "pc-x" + std::to_string(round));
            ASSERT_TRUE(console.send_packet(kModifyClientInfor, move));
        }
        gone.push_back(ip);
        // The burst's lists, then the change's.
        while (holds(next_list(), ip) && !::testing::Test::HasFailure()) {
        }
        // The lists that follow, each a round trip that also pushes the list to the server's own client.
        for (int k = 0; k < kListsAfter; ++k) {
            ASSERT_TRUE(console.send_packet(pkt::bsbv::kQueryClientInfor));
            const std::vector<uint32_t> list = next_list();
            EXPECT_FALSE(holds(list, ip)) << "the old record came back";
            if (moving) {
                EXPECT_TRUE(holds(list, moved_to));
            }
        }
        EXPECT_EQ(sqlite("select count(*) from cs_client_info where client_ip = " + std::to_string(ip) + ";"),
                  "0\n");
    }
    console.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(start("second"));
    for (uint32_t ip : gone) {
        EXPECT_EQ(sqlite("select count(*) from cs_client_info where client_ip = " + std::to_string(ip) + ";"),
                  "0\n");
    }
    EXPECT_EQ(sqlite("select count(*) from cs_client_info;"),
              std::to_string(100 + (moving ? kRounds : 0)) + "\n");
    ASSERT_NO_FATAL_FAILURE(stop());
}

INSTANTIATE_TEST_SUITE_P(Changes, ClientRegistryChangeE2E, ::testing::Values(Change::kDelete, Change::kMove),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return info.param == Change::kDelete ? "deleted" : "moved";
                         });

}  // namespace
