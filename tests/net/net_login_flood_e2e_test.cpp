// The real server program beside one café PC that opens agent links which never log in, from many
// addresses of the newcomer's own kind (registered PCs' addresses that are switched off, for a
// registered PC; any addresses, for an unregistered one), at thousands of links a second: the
// PC's log-ins are answered, every one, at the log-in gate's full pool and at the descriptor
// reserve. A TCP link's address is proven by its handshake, so no link of the flood is made in
// the PC's name and no fresh one of them is sheltered against the PC. The flood's rate reached is
// printed; nothing is timed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "peers/idle_link_flood.h"
#include "raw_links.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace netserver;

// The soft descriptor limit that leaves `room` descriptors between the `open` ones and the
// `reserve`, with the top of the table that no socket takes (descriptor_floor) above them.
rlim_t limit_leaving(int open, int room, int reserve) {
    const auto below_floor = static_cast<rlim_t>(open + room + reserve);
    rlim_t limit = below_floor;
    while (limit - ustd::net::asio::descriptor_floor(limit) < below_floor) ++limit;
    return limit;
}

// `count` addresses from 127.0.<third>.1 on.
std::vector<uint32_t> addresses(int third, int count) {
    std::vector<uint32_t> out;
    for (int k = 0; k < count; ++k)
        out.push_back(127u << 24 | static_cast<uint32_t>(third + k / 250) << 8 | (k % 250 + 1));
    return out;
}

// The PCs: a registered one and an unregistered one; the flood's switched-off registered PCs at
// 127.0.1.x, its unregistered addresses at 127.0.3.x.
constexpr uint32_t kRegisteredPc = 127u << 24 | 9;
constexpr uint32_t kUnregisteredPc = 127u << 24 | 10;
constexpr int kRegisteredFlood = 1;
constexpr int kUnregisteredFlood = 3;

// The gate's pool of links not logged in: a quarter of the default, so that the flood the server
// takes even under the memory checker (a thousand links a second and more) is far above what the
// pool's grace lets wait (128 / 250 ms: 512 a second), as 8,000 a second are above the default's
// 2,048 for a server built for speed.
constexpr size_t kTotal = 128;
// Flood links the server has not closed yet: its pool and a short accept queue.
constexpr size_t kOutstanding = 1024;

class LoginFloodE2E : public NetServerE2E {
protected:
    // An agent of `pc` logs in and is answered; it then ends its link and waits until the server
    // has closed it, so that the PC holds no link when it logs in again (the reserve counts a PC's
    // logged-in links too, and the rule lets way be given to a newcomer holding two less).
    bool logs_in_and_leaves(uint32_t pc) {
        const int fd = logged_in_agent(agent_port_, pc);
        if (fd < 0) return false;
        ::shutdown(fd, SHUT_WR);
        wait_for([fd] { return answered(fd, 1000) && server_closed(fd); });
        ::close(fd);
        return true;
    }
};

// Each row: 40 log-ins of the PC, one after the other, while the flood goes on; every one is
// answered. At the descriptor reserve the server's soft limit leaves the flood 64 descriptors
// before the reserve of 256, fewer than the gate's pool of 128 links, so that the reserve decides
// who gives way (its line says so). That is two a flood address, counted below the descriptor
// floor: with one each, none would hold two more than the PC, and the rule would give it none.
TEST_F(LoginFloodE2E, a_pcs_log_ins_are_answered_beside_links_that_never_log_in_from_its_own_kind) {
    std::vector<uint32_t> registered = addresses(kRegisteredFlood, 64);
    registered.push_back(kRegisteredPc);
    write_config("<net>\n<login_links_total>" + std::to_string(kTotal) +
                 "</login_links_total>\n<descriptor_reserve>256</descriptor_reserve>\n</net>\n");
    ASSERT_NO_FATAL_FAILURE(start("register"));
    stop();
    ASSERT_EQ(test_server_.sqlite(register_pcs_sql(registered)), "");
    ASSERT_NO_FATAL_FAILURE(start("flood"));
    const int idle_descriptors = ProcFigures::open_descriptors(pid_);
    struct Row {
        const char* name;
        bool registered;  // the flood's addresses
        int addresses;
        int rate;
        bool at_reserve;
        bool pc_registered;
    };
    const Row rows[] = {
        {"registered, 32 addresses, 8,000 a second", true, 32, 8000, false, true},
        {"registered, 32 addresses, 20,000 a second", true, 32, 20000, false, true},
        {"registered, 64 addresses (two links each in the pool), 8,000 a second", true, 64, 8000, false,
         true},
        {"unregistered, 32 addresses, 8,000 a second", false, 32, 8000, false, false},
        {"unregistered, 32 addresses, 20,000 a second", false, 32, 20000, false, false},
        {"registered, 32 addresses, 8,000 a second, at the descriptor reserve", true, 32, 8000, true, true},
        // The own subnets' unregistered addresses are one PC at the reserve (ustd/claimants.h): the
        // PC beside their flood is a registered one.
        {"unregistered, 32 addresses, 8,000 a second, at the descriptor reserve, a registered PC", false, 32,
         8000, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rlimit saved{};
        ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, nullptr, &saved), 0);
        if (row.at_reserve) {
            rlimit squeezed = saved;
            squeezed.rlim_cur = limit_leaving(ProcFigures::open_descriptors(pid_), 64, 256);
            ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &squeezed, nullptr), 0);
        }
        const uint32_t pc = row.pc_registered ? kRegisteredPc : kUnregisteredPc;
        peers::IdleLinkFlood flood(
            pid_, agent_port_,
            addresses(row.registered ? kRegisteredFlood : kUnregisteredFlood, row.addresses), row.rate,
            row.rate > 10000 ? 2 : 1, kOutstanding);
        flood.wait_past(4 * kTotal);  // the server's tables are full and turn over
        int answered = 0;
        for (int k = 0; k < 40; ++k) answered += logs_in_and_leaves(pc) ? 1 : 0;
        const int held = ProcFigures::open_descriptors(pid_);
        flood.stop();
        std::printf(
            "[figures] %s: %d of 40 log-ins answered; the flood opened %zu links in %.1f s (%.0f a second), "
            "the server took and closed %zu (%.0f a second); it held %d descriptors\n",
            row.name, answered, flood.opened(), flood.seconds(),
            static_cast<double>(flood.opened()) / flood.seconds(), flood.closed_by_server(),
            static_cast<double>(flood.closed_by_server()) / flood.seconds(), held);
        EXPECT_EQ(answered, 40) << tail(log_text());
        if (row.at_reserve) {
            EXPECT_NE(log_text().find("descriptors near the limit"), std::string::npos);
            ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &saved, nullptr), 0);
        }
        // The flood's links are gone before the next row, so that no kind's links are left over.
        wait_for([&] { return ProcFigures::open_descriptors(pid_) <= idle_descriptors + 16; });
    }
    stop();
}

// The log-in gate's lines about links that never log in, "refused" (the address holds too many
// links not logged in) and "closed that did not log in in time", are lines their peer causes:
// with the peers' part of today's cap used up they are no longer written, while the server's own
// lines still are.
TEST_F(LoginFloodE2E, the_gates_lines_count_in_the_peers_log_budget) {
    write_config(
        "<net>\n<login_links_per_address>2</login_links_per_address>\n"
        "<login_deadline_ms>1000</login_deadline_ms>\n</net>\n");
    std::string xml = test_server_.config.xml;
    xml.replace(xml.find("</log>"), 6, "<max_day_mb>1</max_day_mb>\n</log>");
    dir_.write("config.xml", xml);
    constexpr const char* kRefused = "refused: this address holds too many links not logged in";
    constexpr const char* kLate = "did not log in in time";
    // Four links from one address that never log in: two are refused, two closed at the deadline.
    const auto links_that_never_log_in = [this] {
        std::vector<int> links;
        for (int k = 0; k < 4; ++k) {
            const int fd = open_link(agent_port_, loopback(40));
            if (fd >= 0) links.push_back(fd);
        }
        wait_for([&] { return count_open(links) == 0; });
        const size_t open = count_open(links);
        close_all(links);
        agent_logs_in("127.0.0.41");  // a later line: the server has logged what the links caused
        return open;
    };
    ASSERT_NO_FATAL_FAILURE(start("lines"));
    EXPECT_EQ(links_that_never_log_in(), 0u);
    stop();
    const std::string written = log_text();
    EXPECT_NE(written.find(kRefused), std::string::npos) << tail(written);
    EXPECT_NE(written.find(kLate), std::string::npos) << tail(written);
    // Today's file past three quarters of its cap of 1 MiB, below the cap.
    constexpr uintmax_t kCap = 1u << 20;
    const std::filesystem::path day = todays_log();
    ASSERT_FALSE(day.empty());
    ASSERT_LT(std::filesystem::file_size(day), kCap / 2);
    pad_log(day, kCap - 128 * 1024);
    const size_t padded = static_cast<size_t>(std::filesystem::file_size(day));
    ASSERT_NO_FATAL_FAILURE(start("lines_capped"));
    EXPECT_EQ(links_that_never_log_in(), 0u);
    stop();
    std::ifstream in(day, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string added = all.substr(std::min(padded, all.size()));
    std::printf("[figures] past three quarters of the day's cap: %zu bytes written since\n", added.size());
    EXPECT_EQ(added.find(kRefused), std::string::npos) << tail(added);
    EXPECT_EQ(added.find(kLate), std::string::npos) << tail(added);
    EXPECT_NE(added.find("lines peers cause reached three quarters"), std::string::npos) << tail(added);
}

}  // namespace
