// 1 MiB of records through a peer session on the loopback of a network namespace this test
// makes, with tc netem dropping, duplicating and reordering one datagram in ten. The session is
// set up before the loss is switched on; stalls are mended by the periodic acknowledgement,
// whose timer the test plays on a driven clock. Skipped, with the reason, where namespaces or tc
// are not available.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cs/netns_pair.h"
#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "orvandel/server_net.h"
#include "peers/nat_register_standin.h"
#include "peers/nat_session_standin.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using cybs::natp2p::Natp2pserverhelper;

struct End {
    std::unique_ptr<Natp2pserverhelper> helper;
    std::mutex mutex;
    std::vector<std::string> records;  // guarded by mutex
    uint32_t session = 0;              // guarded by mutex
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return records.size();
    }
};

void make_end(End& end, uint32_t bar, uint16_t reg, uint16_t ses) {
    end.helper = std::make_unique<Natp2pserverhelper>(cybs::natp2p::make_listener_transport("127.0.0.1"));
    cybs::natp2p::HelperConfig config;
    config.bar_id = bar;
    config.register_port = reg;
    config.session_port = ses;
    config.session_connected = [&end](uint32_t s, uint32_t, uint32_t, uint32_t) {
        std::lock_guard<std::mutex> guard(end.mutex);
        end.session = s;
    };
    config.stream_data = [&end](uint32_t, const char* p, uint32_t n, const std::string&, uint16_t) {
        std::lock_guard<std::mutex> guard(end.mutex);
        end.records.emplace_back(p, n);
    };
    end.helper->configure(config);
    end.helper->set_local_ips([](std::vector<std::string>& out) {
        out = {"127.0.0.1"};
        return true;
    });
}

TEST(NatNetem, records_arrive_whole_and_in_order_through_netem_loss) {
    const support::ClockScope clock_scope;
    netns_test::NetnsPair ns;
    const std::string why = ns.make_server("np");
    if (!why.empty()) GTEST_SKIP() << why;
    bool ok = false;
    diskmgr_test::run_command("tc -V", &ok);
    if (!ok) GTEST_SKIP() << "tc is not available";
    orvtest::ServerNet home;  // the test thread goes back home at the end
    ASSERT_TRUE(netns_test::NetnsPair::join(ns.server));
    ASSERT_TRUE(orvtest::loopback_up());
    // The UDP workers start here, inside the namespace: a notified session's socket is made on
    // one of them.
    ASSERT_TRUE(ustd::net::asio::udp_init());

    peers::NatRegisterStandin reg;
    peers::NatSessionStandin ses;
    const uint16_t reg_port = reg.start(), ses_port = ses.start();
    ASSERT_NE(reg_port, 0);
    End a, b;
    make_end(a, 1, reg_port, ses_port);
    make_end(b, 2, reg_port, ses_port);
    for (End* e : {&a, &b}) {
        ASSERT_TRUE(e->helper->open_socket());
        e->helper->start_nat_test();
        ASSERT_TRUE(support::eventually([e] { int32_t t = 0; return e->helper->get_nat_type(t); }));
    }
    uint32_t sa = 0;
    ASSERT_TRUE(a.helper->open_session(2, sa));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> ga(a.mutex), gb(b.mutex);
        return a.session == sa && b.session != 0;
    }));

    diskmgr_test::run_command(
        "ip netns exec " + ns.server + " tc qdisc add dev lo root netem delay 1ms loss 10% duplicate 10% reorder 10%",
        &ok);
    if (!ok) GTEST_SKIP() << "tc netem cannot be set on the namespace's loopback";

    std::mt19937 rng(31);
    std::vector<std::string> records;
    size_t total = 0;
    while (total < (1u << 20)) {
        std::string r(std::uniform_int_distribution<size_t>(1, 30000)(rng), '\0');
        for (char& c : r) c = static_cast<char>(rng());
        total += r.size();
        records.push_back(std::move(r));
    }
    ustd::Clock::drive(1000, 1700000000000LL);
    size_t next = 0, seen = 0;
    int quiet = 0;
    for (int round = 0; round < 60000 && b.count() < records.size(); ++round) {
        while (next < records.size() &&
               a.helper->send_data(sa, records[next].data(), static_cast<uint32_t>(records[next].size()))) {
            ++next;
        }
        // The pump's pace: the link's datagrams (1 ms late) cross meanwhile; quiet rounds are
        // counted, never a time, before the driven clock moves the timers on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = b.count();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        if (quiet >= 5) {  // nothing moves: let the acknowledgement timer run
            ustd::Clock::advance(2000);
            a.helper->on_timer(Natp2pserverhelper::kTimerStream);
            b.helper->on_timer(Natp2pserverhelper::kTimerStream);
            quiet = 0;
        }
    }
    ustd::Clock::use_system();
    std::vector<std::string> got;
    {
        std::lock_guard<std::mutex> guard(b.mutex);
        got = b.records;
    }
    ASSERT_EQ(got.size(), records.size());
    EXPECT_TRUE(got == records);
    a.helper.reset();
    b.helper.reset();
}

}  // namespace
