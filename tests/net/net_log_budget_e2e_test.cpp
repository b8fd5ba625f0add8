// The real server program's log budget for peers, shared per PC: one café PC that sends a bad
// datagram a second from each of hundreds of unregistered addresses of the server's own subnet
// (loopback, here) is one claimant, and the lines of a registered PC, of 127.0.0.1 and of the
// café's own servers (the privileged peers) are written beside its flood instead of showing only
// inside the second's summary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net_server_fixture.h"
#include "peers/udp_forger.h"
#include "raw_links.h"
#include "support/log_lines.h"

namespace {

using namespace netserver;
using support::lines_naming;
using support::occurrences;

// "a.b.c.d" of a host-order address.
std::string dotted(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

class LogBudgetE2E : public NetServerE2E {};

// Beside a flood from 200 unregistered addresses 127.0.1.1 to 127.0.1.200 (one datagram each a
// second, for three seconds: twice the peers' budget of a second), one other peer sends five
// datagrams with a bad CRC to the agents' discovery port each second. Each datagram is refused
// with a Warning naming its sender. The flood's addresses are one claimant; the other peer counts
// alone:
//  - a PC registered at 127.0.9.9, its datagrams spread through the flood (its first two come
//    within the budget, the rest past it): its lines take the place of the flood's, all fifteen
//    are written;
//  - 127.0.0.1 (another server on this machine, the local operator), its datagrams after the
//    whole flood of the second: it holds nothing when the flood holds the budget, so the first of
//    its lines each second is written from the reserve;
//  - 127.0.9.9 named in orvandel.ini [Peers] Allow (a café's own server), the same.
// Lumped with the flood's addresses, the last two would have nothing written.
TEST_F(LogBudgetE2E, other_claimants_lines_are_written_beside_a_flood_from_many_addresses) {
    constexpr int kFlood = 200;
    constexpr int kSeconds = 3;
    constexpr int kPeerPerSecond = 5;
    struct Row {
        const char* name;
        uint32_t peer;    // host order
        bool registered;  // a PC's record holds the address
        bool allowed;     // the address is in orvandel.ini [Peers] Allow
        int parts;        // the flood of a second in this many parts, each followed by one datagram of the peer
        size_t least;     // lines naming the peer, at least
        size_t most;      // and at most
    };
    const Row rows[] = {
        {"registered PC", 127u << 24 | 9u << 8 | 9u, true, false, kPeerPerSecond, kSeconds * kPeerPerSecond,
         kSeconds * kPeerPerSecond},
        // A second of the server's may end between the flood and the peer's datagrams (its window
        // starts at its first line), which lets more of them in: at most one second's five.
        {"127.0.0.1", 127u << 24 | 1u, false, false, 1, kSeconds, kSeconds + kPeerPerSecond},
        {"privileged peer", 127u << 24 | 9u << 8 | 9u, false, true, 1, kSeconds, kSeconds + kPeerPerSecond},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string peer_text = dotted(row.peer);
        orvtest::ServerIni ini;
        if (row.allowed) ini.allow = peer_text;
        dir_.write("orvandel.ini", ini.text());
        // The first start makes the database; the PC is registered with a card while the server is stopped.
        write_config("");
        ASSERT_NO_FATAL_FAILURE(start(std::string("first ") + row.name));
        stop();
        ASSERT_EQ(test_server_.sqlite("delete from cs_client_info;"), "");
        if (row.registered) {
            ASSERT_EQ(test_server_.sqlite("insert or replace into cs_client_info(client_name, client_mac, client_ip, "
                                          "client_mask, client_state, disk_id) values('pc-9', '024F52560909', " +
                                          std::to_string(row.peer) + ", 4278190080, 0, 65538);"),
                      "");
        }
        ASSERT_NO_FATAL_FAILURE(start(std::string("flood ") + row.name));
        const size_t lines_before = lines_naming(log_text(), peer_text);

        orvtest::UdpForger pc;  // in the server's namespace: made after its start
        ASSERT_TRUE(pc.ready());
        const std::vector<char> head = agent_head(64);
        std::string bad_crc(head.begin(), head.end());
        bad_crc[3] = 2;  // flag 0x02: CRC checked; the checksum field holds the length instead
        bad_crc.resize(bad_crc.size() + 64, 'x');
        const auto send_from = [&](uint32_t source) {
            return pc.send(source, 40000, loopback(1), config_.udp_port, bad_crc);
        };

        const std::string summary = "other peers suppressed";
        size_t summaries = occurrences(log_text(), summary);
        auto next_second = std::chrono::steady_clock::now();
        for (int second = 0; second < kSeconds; ++second) {
            std::this_thread::sleep_until(next_second);
            next_second += std::chrono::seconds(1);
            for (int part = 0; part < row.parts; ++part) {
                for (int k = part * kFlood / row.parts; k < (part + 1) * kFlood / row.parts; ++k)
                    ASSERT_TRUE(send_from(127u << 24 | 1u << 8 | static_cast<uint32_t>(k + 1)));  // 127.0.1.(k+1)
                const int peer_here = part + 1 < row.parts ? 1 : kPeerPerSecond - (row.parts - 1);
                for (int i = 0; i < peer_here; ++i) ASSERT_TRUE(send_from(row.peer));
            }
            // The server's second is over once its summary is written: the next second's datagrams
            // open one of their own, so the peer never sends more than five in one.
            size_t now = summaries;
            EXPECT_TRUE(wait_for([&] { return (now = occurrences(log_text(), summary)) > summaries; }))
                << "the flood was not past the budget\n" << tail(log_text());
            summaries = now;
        }
        // Warnings are written at once; the last second's lines are waited for all the same, in
        // case the server took them in only after its summary.
        const auto lines = [&] { return lines_naming(log_text(), peer_text) - lines_before; };
        wait_for([&] { return lines() >= row.least; }, 20000);
        const std::string log = log_text();
        std::printf("[figures] %s: %d seconds of %d flooding addresses: %zu lines name %s, %zu summaries of others\n",
                    row.name, kSeconds, kFlood, lines(), peer_text.c_str(), occurrences(log, summary));
        EXPECT_GE(lines(), row.least) << tail(log);
        EXPECT_LE(lines(), row.most) << tail(log);
        stop();
    }
}

}  // namespace
