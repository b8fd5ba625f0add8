// The descriptor reserve of the TCP pool on its own: near the process's descriptor limit a link is
// taken only when the rule of who gives way (ustd/fair_shares.h) makes room for it. Links come from
// second loopback addresses; the test's own ends of them count against the same limit. The own
// subnets are pinned: none, so that each address counts alone as the PC it stands for, unless a
// test pins one to count its unregistered addresses as one PC.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "loopback_socket.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/registered_pcs.h"

namespace {

using namespace ustd::net::asio;
using tcp::TcpPool;

std::atomic<size_t> g_accepted{0};
std::atomic<uint32_t> g_last_id{0};

uint32_t address(int third, int fourth) { return 127u << 24 | static_cast<uint32_t>(third) << 8 | fourth; }

// True when the pool closed the link (end of stream or reset).
bool closed_by_pool(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class DescriptorReserve : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tcp_init(2));
        TcpPool::pin_subnets({});
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(nettest::highest_descriptor()) + 400;
        ASSERT_LE(lowered.rlim_cur, saved_.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        TcpPool::set_descriptor_reserve(64);
    }
    void TearDown() override {
        for (int fd : clients_) ::close(fd);
        tcp_release();
        TcpPool::set_reserve_allowance(kReserveAllowance);
        TcpPool::set_descriptor_reserve(256);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A listener on a free port; exempt: its links are exempt once logged in.
    uint16_t listen(bool login_deadline, bool exempt) {
        TcpCallbacks callbacks;
        callbacks.accepted = [](uint32_t, uint32_t id) {
            g_last_id = id;
            ++g_accepted;
        };
        const uint32_t listener = tcp_create("127.0.0.1", 0, callbacks);
        EXPECT_NE(listener, 0u);
        EXPECT_TRUE(TcpPool::instance().listen(listener));
        if (login_deadline) TcpPool::instance().set_login_deadline(listener, 600000);
        if (exempt) {
            EXPECT_TRUE(TcpPool::instance().exempt_logged_in_links(listener));
        }
        std::string ip;
        uint16_t port = 0;
        EXPECT_TRUE(tcp_get_local_address(listener, ip, port));
        return port;
    }
    // A link from `source`: its test end (kept open by the fixture) and the pool's id, or -1 and 0
    // when the pool refused it.
    std::pair<int, uint32_t> link(uint16_t port, uint32_t source) {
        const size_t before = g_accepted.load();
        const int fd = support::connect_from(source, port);
        if (fd < 0) return {-1, 0};
        // Announced, or closed by the pool before it was announced (refused).
        bool refused = false;
        const bool decided = support::eventually(
            [&] {
                if (g_accepted.load() > before) return true;
                pollfd p{fd, POLLIN, 0};
                refused = ::poll(&p, 1, 10) > 0 && closed_by_pool(fd);
                return refused;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1));
        EXPECT_TRUE(decided) << "a link neither announced nor refused";
        if (!decided || refused) {
            ::close(fd);
            return {-1, 0};
        }
        clients_.push_back(fd);
        return {fd, g_last_id.load()};
    }
    // One link from each address made by `source(k)` until the pool refuses sixteen in a row: the
    // test ends of the links taken.
    std::vector<int> fill(uint16_t port, uint32_t (*source)(uint32_t)) {
        std::vector<int> taken;
        for (uint32_t k = 0, refused_in_a_row = 0; refused_in_a_row < 16 && k < 5000; ++k) {
            const int fd = link(port, source(k)).first;
            refused_in_a_row = fd >= 0 ? 0 : refused_in_a_row + 1;
            if (fd >= 0) taken.push_back(fd);
        }
        return taken;
    }
    static size_t still_open(const std::vector<int>& fds) {
        size_t open = 0;
        for (int fd : fds) open += closed_by_pool(fd) ? 0 : 1;
        return open;
    }

    rlimit saved_{};
    std::vector<int> clients_;
};

uint32_t unregistered_source(uint32_t k) { return address(3 + static_cast<int>(k / 250), static_cast<int>(k % 250) + 1); }
uint32_t registered_source(uint32_t k) { return address(20 + static_cast<int>(k / 250), static_cast<int>(k % 250) + 1); }

// The café's PCs: 127.0.1.1 and the 127.0.20.x … 127.0.39.x of registered_source.
void register_pcs() {
    TcpPool::AddressSet pcs;
    pcs.insert(address(1, 1));
    for (uint32_t k = 0; k < 5000; ++k) pcs.insert(registered_source(k));
    ustd::RegisteredPcs::publish_set(std::move(pcs));
}

// A registered PC holding three links, beyond an allowance of two, asks for a fourth once links of
// unregistered addresses (one each) have filled the reserve: its own oldest gives way, and every
// unregistered link stays open.
TEST_F(DescriptorReserve, a_registered_newcomer_beyond_one_pcs_allowance_gives_way_its_own_oldest_first) {
    register_pcs();
    TcpPool::set_reserve_allowance(2);
    const uint16_t port = listen(false, false);
    const uint32_t pc = address(1, 1);
    std::vector<int> own;
    for (int i = 0; i < 3; ++i) own.push_back(link(port, pc).first);
    ASSERT_EQ(std::count(own.begin(), own.end(), -1), 0);
    const std::vector<int> others = fill(port, unregistered_source);
    const int fourth = link(port, pc).first;
    const bool oldest_closed =
        support::eventually([&] { return closed_by_pool(own[0]); }, std::chrono::seconds(5),
                            std::chrono::milliseconds(10));
    std::printf("%zu unregistered links, %zu still open; the PC's fourth link %s, its oldest %s\n", others.size(),
                still_open(others), fourth >= 0 ? "taken" : "REFUSED", oldest_closed ? "closed" : "open");
    EXPECT_GT(others.size(), 50u);
    EXPECT_GE(fourth, 0);
    EXPECT_TRUE(oldest_closed);
    EXPECT_EQ(still_open(others), others.size());
}

// An operator's console on a café PC (an unregistered address) is logged in on a listener whose
// logged-in links are exempt; registered PCs' links (one each) fill the reserve. A further
// registered PC's newcomer is refused rather than close the console, and the console stays open;
// a link of the same console listener that has not logged in is no such exemption.
TEST_F(DescriptorReserve, a_logged_in_console_is_never_closed_for_a_registered_newcomer) {
    register_pcs();
    const uint16_t console_port = listen(true, true);
    const uint16_t agent_port = listen(false, false);
    const auto [console, console_id] = link(console_port, address(2, 1));
    ASSERT_GE(console, 0);
    ASSERT_TRUE(TcpPool::instance().mark_logged_in(console_id));
    const int waiting = link(console_port, address(2, 2)).first;
    ASSERT_GE(waiting, 0);
    const std::vector<int> pcs = fill(agent_port, registered_source);
    const int further = link(agent_port, registered_source(4000)).first;
    const bool waiting_closed =
        support::eventually([&] { return closed_by_pool(waiting); }, std::chrono::seconds(5),
                            std::chrono::milliseconds(10));
    std::printf("%zu registered PCs' links, %zu still open; the further PC's link %s; the console %s, the link not "
                "logged in %s\n",
                pcs.size(), still_open(pcs), further >= 0 ? "taken" : "refused",
                closed_by_pool(console) ? "CLOSED" : "open", waiting_closed ? "closed" : "open");
    EXPECT_GT(pcs.size(), 50u);
    EXPECT_TRUE(waiting_closed) << "the link not logged in was kept";
    EXPECT_FALSE(closed_by_pool(console));
    EXPECT_EQ(still_open(pcs), pcs.size());
}

// With 127.0.0.0/16 an own subnet, the addresses of it no PC is registered under are one PC
// (ustd/claimants.h): when their links, one from each address, have filled the reserve, a
// newcomer from a further one of them is taken in place of their oldest link (one PC beyond its
// allowance), not refused; a registered PC's three links all stay open, and its newcomer is
// taken in place of one of theirs.
TEST_F(DescriptorReserve, the_own_subnets_unregistered_addresses_count_as_one_pc) {
    register_pcs();
    TcpPool::pin_subnets({{address(0, 0) & 0xFFFF0000u, 0xFFFF0000u}});
    const uint16_t port = listen(false, false);
    std::vector<int> own;
    for (int i = 0; i < 3; ++i) own.push_back(link(port, address(1, 1)).first);
    ASSERT_EQ(std::count(own.begin(), own.end(), -1), 0);
    std::vector<int> taken;
    bool gave_way = false;
    for (uint32_t k = 0; k < 1000 && !gave_way; ++k) {
        const int fd = link(port, unregistered_source(k)).first;
        ASSERT_GE(fd, 0) << "a newcomer of the one PC was refused after " << taken.size() << " links";
        taken.push_back(fd);
        gave_way = support::eventually([&] { return still_open(taken) < taken.size(); },
                                       std::chrono::milliseconds(0), std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gave_way);
    const bool oldest_closed = closed_by_pool(taken.front());
    const int pc_newcomer = link(port, registered_source(0)).first;
    const bool another_closed = support::eventually([&] { return still_open(taken) + 2 <= taken.size(); },
                                                    std::chrono::seconds(5), std::chrono::milliseconds(10));
    std::printf(
        "%zu links of the one PC's addresses taken, %zu still open; its oldest %s; the registered PC's "
        "links %zu of 3 open, its newcomer %s\n",
        taken.size(), still_open(taken), oldest_closed ? "closed" : "open", still_open(own),
        pc_newcomer >= 0 ? "taken" : "REFUSED");
    EXPECT_GT(taken.size(), 50u);
    EXPECT_TRUE(oldest_closed);
    EXPECT_EQ(still_open(own), own.size());
    EXPECT_GE(pc_newcomer, 0);
    EXPECT_TRUE(another_closed);
}

}  // namespace
