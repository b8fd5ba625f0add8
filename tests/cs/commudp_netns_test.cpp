// In two network namespaces joined by a veth pair: a booting PC without an address sends its
// discover from 0.0.0.0 to 255.255.255.255; the diskless UDP service on the server's address
// (its socket tied to that interface) hears it and answers by broadcast at the PC's port.
// Skipped, with a message, where namespaces cannot be made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cs/commudp/ClientBootRequests.h"
#include "cs/commudp/CommonUdpNet.h"
#include "cs_client/fake_client_store.h"
#include "netns_pair.h"
#include "orvandel/temp_dir.h"
#include "peers/boot_loader_standin.h"
#include "ustd/net/asio/asio.h"

namespace {

// The length is given because the fifth byte is zero: built from the bare literal, the string
// would end after four bytes. These are the same six bytes as the text address given to make_pair.
const std::string kMac("\x02\x4f\x52\x56\x00\x09", 6);

TEST(CommudpNetns, discover_from_nowhere_answered_by_broadcast) {
    netns_test::NetnsPair ns;
    const std::string why = ns.make_pair("cu", "10.78.0.1/24", "02:4f:52:56:00:09");
    // An empty string means the pair was made; otherwise it holds the reason shown with the skip.
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ustd::net::asio::udp_init());

    auto store = std::make_shared<cs_test::FakeClientStore>();
    cs::ClientInfo record;
    record.client_ip = 0x0A4E0015;
    record.client_mac = cs::ClientMac::from_bytes(reinterpret_cast<const uint8_t*>(kMac.data()));
    record.disks[0] = cs::DiskSlot{301, 1};
    record.client_type = 1;  // admin mode: the local server's own cards
    store->rows[record.client_ip] = cs_test::FakeClientStore::to_row(record);
    store->rows[record.client_ip].mac_text = record.client_mac.text();
    ClientManager registry;
    registry.set_store(store);
    orvtest::TempDir dir;
    pnp::PNPManager pnp(dir.path());
    cybs::bs::BarServerList servers;
    cybs::bs::BarServerInfo local;
    local.ip = 0x0A4E0001;
    local.is_local = true;
    local.type = 1;
    local.server_ip_list = {cybs::bs::ServerIpInfo{0x0A4E0001, 0, 0}};
    servers.set_server_info(local);
    net::commudp::CommonUdpNet& udp = net::commudp::CommonUdpNet::instance();
    cs::ClientBootRequests requests(registry, pnp, cs::BootDataModule(""), servers, udp);
    requests.set_local_server_ip(0x0A4E0001);
    registry.set_boot_handlers(&requests);
    ASSERT_TRUE(registry.init());
    bool started = false;
    // A socket stays in the network namespace it was created in, so init must run inside the
    // server's. Its result comes out through started, apart from run_in's own.
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns.server, [&] { started = udp.init("10.78.0.1", 900); }));
    ASSERT_TRUE(started);

    int fd = -1;
    netns_test::NetnsPair::run_in(ns.client, [&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ns.client_if.c_str(), static_cast<socklen_t>(ns.client_if.size()));
        sockaddr_in local_addr{};
        local_addr.sin_family = AF_INET;
        local_addr.sin_port = htons(4011);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local_addr), sizeof local_addr);
    });
    ASSERT_GE(fd, 0);
    const std::string body = peers::BootLoaderStandin::discover(kMac, 0, 1024);
    peers::LeBytes d;
    // Six 32-bit words make the 24-byte header; the third is the length of header and body
    // together, so a 100-byte body gives 124.
    d.u32(0).u32(0x2).u32(static_cast<uint32_t>(24 + body.size())).u32(0).u32(0).u32(0).raw(body);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(900);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ASSERT_EQ(::sendto(fd, d.bytes().data(), d.bytes().size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.bytes().size()));
    pollfd p{fd, POLLIN, 0};
    // Waiting here first turns a missing answer into a failure after 5 seconds, where recvfrom
    // alone would block forever.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no answer";
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ASSERT_GE(n, 24);
    const std::string answer(buf, static_cast<size_t>(n));
    peers::LeReader r(answer);
    r.u32();
    // The answer carries the request's command, 0x2, with the top bit set.
    EXPECT_EQ(r.u32(), 0x80000002u);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x0A4E0001u);
    ::close(fd);
    // The service is a singleton that outlives this test, while its handlers use locals such as
    // requests and registry, so it is shut down before they are destroyed.
    udp.uninit();
    ustd::net::asio::udp_release();  // no handler still runs on this test's objects
}

}  // namespace
