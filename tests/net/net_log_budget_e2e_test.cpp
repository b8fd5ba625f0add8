// The real server program's log budget for peers, shared per PC: one café PC that sends a bad
// datagram a second from each of hundreds of unregistered addresses of the server's own subnet
// (loopback, here) is one claimant, and a registered PC's lines are written beside its flood
// instead of showing only inside the second's summary.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net_server_fixture.h"
#include "peers/udp_forger.h"
#include "raw_links.h"

namespace {

using namespace netserver;

// Occurrences of `needle` in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The lines of `text` that name `address` (not as the head of a longer address), summaries apart.
size_t lines_naming(const std::string& text, const std::string& address) {
    size_t n = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.find("suppressed") != std::string::npos) continue;
        for (size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
            const size_t after = at + address.size();
            if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) {
                ++n;
                break;
            }
        }
    }
    return n;
}

class LogBudgetE2E : public NetServerE2E {};

// A PC registered at 127.0.9.9 sends five datagrams with a bad CRC to the agents' discovery port
// each second, while 200 unregistered addresses 127.0.1.1 to 127.0.1.200 send one each, for three
// seconds: twice the peers' budget of a second. Each datagram is refused with a Warning naming
// its sender; the flood's addresses are one claimant, so all fifteen of the registered PC's lines
// are written and only the flood's are summarised.
TEST_F(LogBudgetE2E, a_registered_pcs_lines_are_written_beside_a_flood_from_many_addresses) {
    constexpr uint32_t kRegistered = 127u << 24 | 9u << 8 | 9u;  // 127.0.9.9
    constexpr int kFlood = 200;
    constexpr int kSeconds = 3;
    constexpr int kRegisteredPerSecond = 5;
    // The first start makes the database; the PC is registered with a card while the server is stopped.
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("first"));
    stop();
    ASSERT_EQ(test_server_.sqlite("insert or replace into cs_client_info(client_name, client_mac, client_ip, "
                                  "client_mask, client_state, disk_id) values('pc-9', '024F52560909', " +
                                  std::to_string(kRegistered) + ", 4278190080, 0, 65538);"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("flood"));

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
        // The flood in five parts, each followed by one of the registered PC's datagrams: its
        // first two come within the budget, the rest past it.
        for (int part = 0; part < kRegisteredPerSecond; ++part) {
            for (int k = part * kFlood / kRegisteredPerSecond; k < (part + 1) * kFlood / kRegisteredPerSecond; ++k)
                ASSERT_TRUE(send_from(127u << 24 | 1u << 8 | static_cast<uint32_t>(k + 1)));  // 127.0.1.(k+1)
            ASSERT_TRUE(send_from(kRegistered));
        }
        // The server's second is over once its summary is written: the next second's datagrams
        // open one of their own, so the registered PC never sends more than five in one.
        size_t now = summaries;
        EXPECT_TRUE(wait_for([&] { return (now = occurrences(log_text(), summary)) > summaries; }))
            << "the flood was not past the budget\n" << tail(log_text());
        summaries = now;
    }
    // Warnings are written at once; the last second's lines are waited for all the same, in case
    // the server took them in only after its summary.
    const size_t expected = static_cast<size_t>(kSeconds * kRegisteredPerSecond);
    wait_for([&] { return lines_naming(log_text(), "127.0.9.9") >= expected; }, 20000);
    const std::string log = log_text();
    std::printf("[figures] %d seconds of %d flooding addresses: %zu lines name 127.0.9.9, %zu summaries of others\n",
                kSeconds, kFlood, lines_naming(log, "127.0.9.9"), occurrences(log, summary));
    EXPECT_EQ(lines_naming(log, "127.0.9.9"), expected) << tail(log);
    stop();
}

}  // namespace
