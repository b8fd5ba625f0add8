// The personal-disk search where the broadcast has no route: the console runs in a network
// namespace of the test's own that has only its loopback, so UdpLogin to 255.255.255.255 cannot
// leave. The search goes on every few seconds; its log says so once as a Warning and then at
// Debug, says once when a datagram leaves again (a route added inside the namespace), and warns
// again when the route is gone. Skipped, with a message, where namespaces cannot be made.
#include <cstdio>
#include <string>

#include "cs/netns_pair.h"
#include "lumisk_core/log_capture.h"
#include "pds_link_fixture.h"
#include "ustd/log.h"

namespace {

using lumisk_test::count_of;

TEST(PdsQuietSearch, unsendable_broadcast_warns_once_until_it_changes) {
    netns_test::NetnsPair ns;
    const std::string why = ns.make_server("pq");
    if (!why.empty()) GTEST_SKIP() << why;

    lumisk_test::LogCapture log;
    pds_test::PdsLink console;
    bool started = false;
    // The socket and the link's command thread are made inside the namespace.
    ASSERT_TRUE(
        netns_test::NetnsPair::run_in(ns.server, [&] { started = console.start("255.255.255.255", 8818); }));
    ASSERT_TRUE(started);

    const std::string not_sent = "UdpLogin to 255.255.255.255:8818 not sent";
    const std::string sent_again = "UdpLogin to 255.255.255.255:8818 sent again";
    const auto text = [&] {
        ustd::log::flush();
        return log.text();
    };
    // Each step: an optional change of the namespace's routes, searches asked for at once (the
    // period adds its own), and the totals the log reaches.
    const struct {
        const char* change;  // "" none
        int searches;
        size_t not_sent_at_least;
        size_t sent_again;
        size_t warnings;
    } steps[] = {
        {"", 4, 5, 0, 1},                          // no route: one Warning, the rest Debug
        {"route add default dev lo", 1, 5, 1, 1},  // a route: the datagram leaves, said once
        {"route del default dev lo", 3, 8, 1, 2},  // gone again: a new Warning, then Debug
    };
    for (const auto& step : steps) {
        if (*step.change != '\0') {
            bool ok = false;
            diskmgr_test::run_command("ip -n " + ns.server + " " + step.change, &ok);
            ASSERT_TRUE(ok) << step.change;
        }
        for (int i = 0; i < step.searches; ++i) console.link->post_command(cy::bv::kPdsUdpLogin);
        ASSERT_TRUE(pds_test::eventually([&] {
            const std::string t = text();
            return count_of(t, not_sent) >= step.not_sent_at_least &&
                   count_of(t, sent_again) >= step.sent_again;
        })) << step.change
            << "\n"
            << text();
        const std::string t = text();
        EXPECT_EQ(count_of(t, "[Warning]"), step.warnings) << step.change << "\n" << t;
        EXPECT_EQ(count_of(t, "[Error]"), 0u) << t;
        EXPECT_EQ(count_of(t, sent_again), step.sent_again) << step.change << "\n" << t;
    }
    std::printf("searches that could not be sent: %zu\n", count_of(text(), not_sent));
}

}  // namespace
