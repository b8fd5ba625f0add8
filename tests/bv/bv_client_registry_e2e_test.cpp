// The real server program: a client PC that a console adds is written to cs_client_info, is
// loaded again unchanged after a restart, and makes the client agent service answer that PC's
// UDP log-in; a PC that the console disabled, or one that is not registered, gets no answer.
#include <gtest/gtest.h>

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

}  // namespace
