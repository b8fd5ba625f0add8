// A real broadcast: the console in one network namespace sends UdpLogin to
// 255.255.255.255:8818; the stand-in personal-disk server in the other, joined by a veth pair,
// hears it, answers with port 0, and the console logs in over TCP at 8819. Both namespaces
// are the test's own; skipped, with a message, where they cannot be made.
#include "cs/netns_pair.h"
#include "pds_link_fixture.h"

namespace {

TEST(PdsNetns, broadcast_discovery_between_two_namespaces) {
    netns_test::NetnsPair ns;
    std::string why = ns.make_pair("pd", "10.79.0.1/24", "02:4f:52:56:00:51");
    if (!why.empty()) GTEST_SKIP() << why;
    for (const std::string& cmd : {"ip -n " + ns.client + " addr add 10.79.0.2/24 dev " + ns.client_if,
                                  "ip -n " + ns.client + " link set lo up",
                                  "ip -n " + ns.client + " route add default dev " + ns.client_if}) {
        bool ok = false;
        diskmgr_test::run_command(cmd, &ok);
        if (!ok) GTEST_SKIP() << "failed: " << cmd;
    }

    peers::PdsStandin::Options o;
    o.address = "0.0.0.0";  // hears the broadcast
    o.udp_port = 8818;
    o.tcp_port = 8819;
    o.announce_zero = true;
    o.users = {peers::PdsUser{"k1", "alice", "", 0, 0x0A4F0002, 0, 0, "10", "5", ""}};
    peers::PdsStandin server(o);
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns.server, [&] { why = server.start(); }));
    ASSERT_EQ(why, "");

    pds_test::PdsLink console;
    bool started = false;
    // The link's command thread and sockets are made inside the client namespace.
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns.client, [&] {
        if (!ustd::net::asio::tcp_init() || !ustd::net::asio::udp_init()) return;
        console.link = std::make_unique<cy::bv::TcpPersionDiskpktmgr>(console.model, console.bus, console.endpoint,
                                                                      cy::bv::PdsProxy::instance());
        started = console.link->start_module();
    }));
    ASSERT_TRUE(started);

    ASSERT_TRUE(server.wait_for([](peers::PdsStandin& s) { return !s.datagrams().empty(); }));
    const peers::PdsDatagram d = server.datagrams()[0];
    EXPECT_EQ(d.from_ip, "10.79.0.2");
    EXPECT_EQ(d.kind, 2u);
    ASSERT_TRUE(pds_test::eventually([&] { return console.model.get_pds_link_state() == 3; }));
    EXPECT_EQ(console.endpoint.get_pds_ip(), "10.79.0.1");
    EXPECT_EQ(console.endpoint.pds_port(), 8819);
    ASSERT_TRUE(pds_test::eventually([&] { return console.bus.count(25654) == 1; }));
    console.link->stop_module();
    server.stop();
}

}  // namespace
