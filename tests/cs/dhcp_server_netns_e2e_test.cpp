// The real server program as a café's main server with its DHCP service on: it runs inside a
// server namespace made by the test, a PC registered in its database asks from a client
// namespace joined by a veth pair, and Debian's DHCP client binds the address, mask, router,
// DNS servers and boot file of the PC's row; the boot file then comes over TFTP from the
// address the answer named. Forged DISCOVERs hold the one free slot for a while only; a
// registration request for an address or a card another record holds is refused and the PC
// still boots as its own record says; a card two stored rows hold is reported at start and
// answered as one PC, the same after every restart. Skipped, with a message, without namespaces
// or dhclient.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/ScrambleBootFileData.h"
#include "bsbv/bsbv_packet_io.h"
#include "dhclient_run.h"
#include "dhcp_probe.h"
#include "netns_pair.h"
#include "netns_server.h"
#include "peers/boot_loader_standin.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;

// A DISCOVER of the card `mac` (BOOTREQUEST, the cookie, message type 1).
std::vector<uint8_t> discover(const uint8_t mac[6], uint32_t xid) {
    std::vector<uint8_t> d(240, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
    d[10] = 0x80;  // answer by broadcast
    for (int i = 0; i < 6; ++i) d[28 + i] = mac[i];
    d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
    for (uint8_t b : {53, 1, 1, 255}) d.push_back(b);
    return d;
}


// One client element of the console protocol, every field, as the console reads and sends it.
struct WireClient {
    uint32_t state = 0, dns1 = 0, dns2 = 0, gateway = 0;
    std::string name;
    uint32_t ip = 0;
    std::string mac = "000000000000";
    uint32_t mask = 0xFFFFFF00, more_write = 0, rate_color = 0, resolution = 0, server_id = 0, run1 = 0;
    std::vector<uint32_t> disks;
    uint32_t type = 0, write_mem = 0, write_speed = 0, run2 = 0, startup = 0;
    std::string group;
    uint32_t run3 = 0, cache = 0, hot_backup = 0, ds = 0, gs = 0;

    void put(peers::ConsoleBody& b) const {
        b.u32(state).u32(dns1).u32(dns2).u32(gateway).text(name).u32(ip).text(mac);
        b.u32(mask).u32(more_write).u32(rate_color).u32(resolution).u32(server_id).u32(run1);
        b.u32(static_cast<uint32_t>(disks.size()));
        for (uint32_t d : disks) b.u32(d);
        b.u32(type).u32(write_mem).u32(write_speed).u32(run2).u32(startup).text(group);
        b.u32(run3).u32(cache).u32(hot_backup).u32(ds).u32(gs);
    }
    void read(peers::ConsoleReader& r) {
        state = r.u32(), dns1 = r.u32(), dns2 = r.u32(), gateway = r.u32();
        name = r.text();
        ip = r.u32();
        mac = r.text();
        mask = r.u32(), more_write = r.u32(), rate_color = r.u32(), resolution = r.u32(), server_id = r.u32();
        run1 = r.u32();
        disks.resize(std::min<uint32_t>(r.u32(), 4));
        for (uint32_t& d : disks) d = r.u32();
        type = r.u32(), write_mem = r.u32(), write_speed = r.u32(), run2 = r.u32(), startup = r.u32();
        group = r.text();
        run3 = r.u32(), cache = r.u32(), hot_backup = r.u32(), ds = r.u32(), gs = r.u32();
    }
    // The card as the table stores it (the console's text ends at its first zero byte).
    std::string card() const { return mac.substr(0, mac.find('\0')); }
};

constexpr uint32_t kNet = 0x0A4F0000;  // 10.79.0.0, host order
constexpr uint32_t kSystemDisk = (301u << 16) + 1;
std::string dotted(uint32_t octet) { return "10.79.0." + std::to_string(octet); }
std::string card_bytes(uint8_t n) { return std::string("\x02\x77\x00\x00\x00", 5) + static_cast<char>(n); }
std::string card_text(uint8_t n) {
    char text[13];
    std::snprintf(text, sizeof text, "02770000%04X", n);
    return text;
}

class DhcpServerNetnsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns_test::DhclientRun::installed()) GTEST_SKIP() << "dhclient (isc-dhcp-client) is not installed";
        const std::string why = ns_.make_pair("de", "10.79.0.1/24", "02:4f:52:56:00:08");
        if (!why.empty()) GTEST_SKIP() << why;
        // A main server with the DHCP bit; every control port at its default inside the namespace.
        server_.options.ini =
            orvtest::ServerIni{.enable_server = 1, .local_ip = "10.79.0.1", .main_ip = "10.79.0.1"};
        ASSERT_TRUE(server_.prepare());
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        for (int i = 0; i < 4; ++i) {
            std::string plain(1300 + i, '\0');
            for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<char>(k * 7 + i);
            std::string scrambled(plain.size(), '\0');
            cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                     reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
            dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
            plain_.push_back(plain);
        }
    }

    // The line shows in the last start's output, as a Warning.
    void expect_warning(const std::string& line) {
        EXPECT_TRUE(server_.log_shows(line, 20)) << server_.log();
        EXPECT_EQ(orvtest::log_level_of(server_.log(), line), "Warning");
    }
    // A DHCP client binds the card of the client interface as the PC of the row at 10.79.0.21,
    // with that row's boot file.
    void expect_bound_as_pc_21(netns_test::DhclientRun& dhclient) {
        const std::string text = dhclient.bind(dir_, ns_.client, ns_.client_if);
        ASSERT_FALSE(text.empty()) << "dhclient did not bind\n" << server_.log();
        EXPECT_NE(text.find("new_ip_address=10.79.0.21\n"), std::string::npos) << text;
        EXPECT_NE(text.find("new_filename=cy0.com\n"), std::string::npos) << text;
    }
    // Adds or deletes an address of the client interface.
    void client_address(const char* change, const char* address) {
        bool ok = false;
        run_command(
            std::string("ip -n ") + ns_.client + " addr " + change + " " + address + " dev " + ns_.client_if,
            &ok);
        EXPECT_TRUE(ok) << change << " " << address;
    }

    // Every change pushes the list to each console, and so does a registration: a console's
    // list is read from a console logged in after the change, and a request is done once a list
    // shows what it sent. The console of the test is console_; dhcp_ asks from the client side.
    void logged_in_console(peers::ConsoleStandin& console) {
        bool connected = false;
        netns_test::NetnsPair::run_in(ns_.server,
                                      [&] { connected = console.connect(server_.config.console_port); });
        EXPECT_TRUE(connected);
        EXPECT_EQ(console.login(""), 0u) << server_.log();
    }
    static constexpr uint32_t kList = pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit;
    // The next list the console is sent, and the addresses it names as loans after its records.
    std::vector<WireClient> read_list(peers::ConsoleStandin& from, std::vector<uint32_t>* loans = nullptr) {
        std::vector<WireClient> out;
        std::vector<char> packet;
        if (!from.wait_for(kList, packet)) {
            ADD_FAILURE() << "no client list came\n" << server_.log();
            return out;
        }
        peers::ConsoleReader r(packet);
        out.resize(std::min<uint32_t>(r.u32(), 1000));
        for (WireClient& c : out) c.read(r);
        EXPECT_TRUE(r.ok());
        if (loans != nullptr) {
            loans->clear();
            if (!r.at_end()) loans->resize(std::min<uint32_t>(r.u32(), 1000));
            for (uint32_t& a : *loans) a = r.u32();
            EXPECT_TRUE(r.ok());
        }
        return out;
    }
    // The row of that address as a console logged in now is shown it; `loan` says whether the
    // list names it a loan.
    WireClient listed(uint32_t octet, bool* loan = nullptr) {
        peers::ConsoleStandin fresh;
        logged_in_console(fresh);
        EXPECT_TRUE(fresh.send_packet(pkt::bsbv::kQueryClientInfor));
        std::vector<uint32_t> loans;
        for (const WireClient& c : read_list(fresh, &loans)) {
            if (c.ip != kNet + octet) continue;
            if (loan != nullptr) *loan = std::find(loans.begin(), loans.end(), c.ip) != loans.end();
            return c;
        }
        ADD_FAILURE() << dotted(octet) << " is not listed";
        return WireClient{};
    }
    void wait_listed(const std::vector<WireClient>& sent) {
        const auto shows = [&](const std::vector<WireClient>& list, const WireClient& c) {
            for (const WireClient& l : list) {
                if (l.ip == c.ip && l.name == c.name && l.card() == c.card() && l.group == c.group &&
                    l.state == c.state) {
                    return true;
                }
            }
            return false;
        };
        for (int lists = 0; lists < 20; ++lists) {
            const std::vector<WireClient> list = read_list(console_);
            if (list.empty()) return;  // none came
            bool all = true;
            for (const WireClient& c : sent) all = all && shows(list, c);
            if (all) return;
        }
        ADD_FAILURE() << "no list shows the change\n" << server_.log();
    }
    static WireClient slot(uint32_t octet, const std::string& card = "000000000000") {
        WireClient c;
        c.ip = kNet + octet;
        c.name = "slot-" + std::to_string(octet);
        c.mac = card;
        c.disks = {kSystemDisk};
        return c;
    }
    // What a console that tells loans appends to its request: the addresses of the rows it sends
    // back as loans were listed. Without it (nullptr) the request is an older console's.
    static void put_loans(peers::ConsoleBody& body, const std::vector<uint32_t>* loans) {
        if (loans == nullptr) return;
        body.u32(static_cast<uint32_t>(loans->size()));
        for (uint32_t a : *loans) body.u32(a);
    }
    // ClientInfor (add) and ModifyClientInfor as the console sends them; a list that shows what
    // was sent ends the request (`shown`: what it shows instead, when the server keeps a card).
    void add(const std::vector<WireClient>& clients, const std::vector<uint32_t>* loans = nullptr) {
        peers::ConsoleBody body;
        body.u32(static_cast<uint32_t>(clients.size()));
        for (const WireClient& c : clients) c.put(body);
        put_loans(body, loans);
        ASSERT_TRUE(console_.send_packet(pkt::bsbv::kAddClientInfor, body));
        wait_listed(clients);
    }
    void modify(uint32_t old_octet, const WireClient& c, const std::vector<uint32_t>* loans = nullptr,
                const WireClient* shown = nullptr) {
        peers::ConsoleBody body;
        body.u32(1).u32(kNet + old_octet);
        c.put(body);
        put_loans(body, loans);
        ASSERT_TRUE(console_.send_packet(pkt::bsbv::kModifyClientInfor, body));
        wait_listed({shown != nullptr ? *shown : c});
    }
    // The registration screen's request; its result word (0 taken, 1 refused).
    uint32_t screen(uint8_t card, uint32_t octet) {
        uint32_t result = 0xFFFFFFFF;
        std::unique_ptr<peers::BootLoaderStandin> standin;
        netns_test::NetnsPair::run_in(ns_.client,
                                      [&] { standin = std::make_unique<peers::BootLoaderStandin>("0.0.0.0"); });
        EXPECT_TRUE(standin && standin->ok());
        if (!standin || !standin->send(900, 0x9, peers::BootLoaderStandin::reg_addr(card_bytes(card), kNet + octet),
                                       0x31, 0x35, "10.79.0.1")) {
            return result;
        }
        peers::BootAnswer answer;
        while (standin->receive(answer, 20000)) {
            if (answer.words[1] == 0x80000009u) return answer.words[4];
        }
        ADD_FAILURE() << "no answer to the registration\n" << server_.log();
        return result;
    }
    // A new card boots: DISCOVER and REQUEST; it is lent the block's highest free slot.
    void boot(uint8_t card, uint32_t lent) {
        const auto offer = dhcp_->discover(card_bytes(card));
        ASSERT_NE(offer.address, 0u) << "no OFFER\n" << server_.log();
        ASSERT_EQ(offer.address, kNet + lent);
        ASSERT_EQ(offer.boot_file, "cy2.com");
        const auto ack = dhcp_->request(card_bytes(card), offer.address);
        ASSERT_EQ(ack.type, netns_test::DhcpProbe::kAck) << server_.log();
        ASSERT_EQ(ack.address, kNet + lent);
    }
    static WireClient renamed(WireClient c, const std::string& name) {
        c.name = name;
        return c;
    }
    static WireClient with_card(WireClient c, uint8_t card) {
        c.mac = card_text(card);
        return c;
    }

    netns_test::NetnsPair ns_;
    netns_test::NetnsServer server_{ns_.server};
    orvtest::TempDir& dir_ = server_.dir;
    netns_test::DhclientRun dhclient_;
    std::vector<std::string> plain_;
    peers::ConsoleStandin console_;
    netns_test::DhcpProbe* dhcp_ = nullptr;
};

TEST_F(DhcpServerNetnsE2E, dhclient_binds_the_registered_pc_and_fetches_its_boot_file) {
    // The first start makes the database; the PC's row goes in while the server is down.
    // 10.79.0.21/24, router .254, DNS .53 and .54, a system image on the first disk.
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_gate_way, "
        "client_dns1, client_dns2, client_state, disk_id, disk_id1, disk_id2, disk_id3) values('pc-21', "
        "'024F52560008', 172949525, 4294967040, 172949758, 172949557, 172949558, 0, 65538, 0, 0, 0);"));
    const std::string text = dhclient_.bind(dir_, ns_.client, ns_.client_if);
    ASSERT_FALSE(text.empty()) << "dhclient did not bind\n" << server_.log();
    EXPECT_NE(text.find("new_ip_address=10.79.0.21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_subnet_mask=255.255.255.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_routers=10.79.0.254\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_domain_name_servers=10.79.0.53 10.79.0.54\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_filename=cy0.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_next_server=10.79.0.1\n"), std::string::npos) << text;

    // The PC takes its address (our script only reported it) and fetches the named boot file.
    bool ok = false;
    run_command("ip -n " + ns_.client + " addr add 10.79.0.21/24 dev " + ns_.client_if, &ok);
    ASSERT_TRUE(ok);
    if (std::system("command -v curl > /dev/null") == 0) {
        run_command("ip netns exec " + ns_.client + " curl -s --max-time 20 -o " + shell_quote(dir_.file("got")) +
                        " tftp://10.79.0.1/cy0.com",
                    &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(dir_.read("got"), plain_[0]);
    }
    server_.stop();
}

// A hostile PC in the client namespace sends DISCOVERs of 2,000 random card addresses and never
// a REQUEST; the first takes the one free slot's OFFER. The real PC, a card the registry does not
// know, still gets the slot once the loan the forged card never took up has been taken back.
TEST_F(DhcpServerNetnsE2E, a_forged_discover_keeps_the_free_slot_only_for_a_while) {
    // A loan not taken up by a REQUEST goes back after one second here.
    dir_.write("ControlServer.ini", "[General]\nDhcpLoanMs=1000\n");
    // One free slot: 10.79.0.30/24, no card.
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, "
        "client_state, disk_id) values('free-30', '', 172949534, 4294967040, 0, 65538);"));

    // The hostile PC: an address of its own to send from, 2,000 random cards, no REQUEST.
    bool ok = false;
    run_command("ip -n " + ns_.client + " addr add 10.79.0.9/24 dev " + ns_.client_if, &ok);
    ASSERT_TRUE(ok);
    int sent = 0, offers = 0;
    uint32_t offered = 0;
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_.client, [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(68);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(67);
        ::inet_pton(AF_INET, "10.79.0.1", &server.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return;
        }
        std::mt19937 random(71);
        auto drain = [&](int timeout_ms) {
            uint8_t reply[1500];
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, timeout_ms) == 1) {
                const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
                if (n < 240 || reply[0] != 2) continue;
                ++offers;
                offered = uint32_t{reply[16]} << 24 | uint32_t{reply[17]} << 16 | uint32_t{reply[18]} << 8 | reply[19];
                timeout_ms = 0;
            }
        };
        for (int i = 0; i < 2000; ++i) {
            uint8_t mac[6] = {0x02, 0x66};
            for (int k = 2; k < 6; ++k) mac[k] = static_cast<uint8_t>(random());
            const std::vector<uint8_t> d = discover(mac, static_cast<uint32_t>(i));
            sent += ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) ==
                    static_cast<ssize_t>(d.size());
            // The first card's OFFER shows the slot is lent before the rest go out.
            if (i == 0) drain(20000);
        }
        drain(500);
        ::close(fd);
    }));
    std::printf("forged DISCOVERs: %d sent, %d OFFERs (last for %u.%u.%u.%u)\n", sent, offers, offered >> 24,
                (offered >> 16) & 0xFF, (offered >> 8) & 0xFF, offered & 0xFF);
    ASSERT_GE(offers, 1) << server_.log();
    EXPECT_EQ(offered, 0x0A4F001Eu);
    run_command("ip -n " + ns_.client + " addr del 10.79.0.9/24 dev " + ns_.client_if, &ok);

    // The real PC, a card the registry does not know, is lent the slot.
    const std::string text = dhclient_.bind(dir_, ns_.client, ns_.client_if);
    ASSERT_FALSE(text.empty()) << "dhclient did not bind\n" << server_.log();
    EXPECT_NE(text.find("new_ip_address=10.79.0.30\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new_filename=cy2.com\n"), std::string::npos) << text;
    server_.stop();
}

// PC A registers its card at the free slot .21 from the registration screen; a registration
// of another card for .21 from another address is then refused and changes nothing: the row
// keeps A's card, the refusal is logged naming the sender, the address and both cards, and A's
// DHCP client is still offered .21.
TEST_F(DhcpServerNetnsE2E, a_registration_for_a_held_address_leaves_the_pc_bootable) {
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, "
        "client_state, disk_id) values('free-21', '', 172949525, 4294967040, 0, 65538);"));
    bool ok = false;
    for (const char* source : {"10.79.0.8/24", "10.79.0.9/24"}) {
        run_command("ip -n " + ns_.client + " addr add " + source + " dev " + ns_.client_if, &ok);
        ASSERT_TRUE(ok);
    }
    const std::string card_a("\x02\x4f\x52\x56\x00\x08", 6);  // the client interface's own
    const std::string hostile("\x02\x66\x00\x00\x00\x01", 6);
    const auto register_from = [&](const std::string& source, const std::string& card) {
        bool sent = false;
        netns_test::NetnsPair::run_in(ns_.client, [&] {
            peers::BootLoaderStandin screen(source);
            sent = screen.ok() && screen.send(900, 0x9, peers::BootLoaderStandin::reg_addr(card, 0x0A4F0015), 0, 0,
                                             "10.79.0.1");
        });
        return sent;
    };
    const auto row_card = [&] { return server_.sqlite("select client_mac from cs_client_info where client_ip = 172949525;"); };
    const auto eventually = [](const std::function<bool()>& done) {
        return support::eventually(done, std::chrono::seconds(30), std::chrono::milliseconds(50));
    };
    ASSERT_TRUE(register_from("10.79.0.8", card_a));
    ASSERT_TRUE(eventually([&] { return row_card() == "024F52560008"; })) << row_card() << "\n" << server_.log();

    ASSERT_TRUE(register_from("10.79.0.9", hostile));
    const std::string refusal = "registration of card 026600000001 at 10.79.0.21 from 10.79.0.9 refused: card "
                                "024F52560008 holds the address";
    // Either the refusal is logged or (as it must not) the row changes hands.
    ASSERT_TRUE(eventually([&] {
        return server_.log().find(refusal) != std::string::npos || row_card() != "024F52560008";
    })) << server_.log();
    EXPECT_EQ(row_card(), "024F52560008");
    EXPECT_NE(server_.log().find(refusal), std::string::npos) << server_.log();

    for (const char* source : {"10.79.0.8/24", "10.79.0.9/24"}) {
        run_command("ip -n " + ns_.client + " addr del " + source + " dev " + ns_.client_if, &ok);
    }
    const std::string text = dhclient_.bind(dir_, ns_.client, ns_.client_if);
    ASSERT_FALSE(text.empty()) << "dhclient did not bind\n" << server_.log();
    EXPECT_NE(text.find("new_ip_address=10.79.0.21\n"), std::string::npos) << text;
    server_.stop();
    EXPECT_EQ(row_card(), "024F52560008");
}

// A hostile PC names the registered PC's card and a free slot of the table in one registration
// request: refused with result 1 and the text naming where the card is registered, logged as a
// Warning naming the sender, the card and both records; the PC's row keeps its card, the slot
// stays free (in the database too), and the PC's DHCP client is still offered its own address
// and boot file, not the slot's (which has no system image: "cy3.com").
TEST_F(DhcpServerNetnsE2E, a_registration_for_a_held_card_leaves_the_pc_where_it_is) {
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_state, "
        "disk_id) values('pc-21', '024F52560008', 172949525, 4294967040, 0, 65538), "
        "('free-40', '', 172949544, 4294967040, 0, 0);"));
    ASSERT_NO_FATAL_FAILURE(client_address("add", "10.79.0.9/24"));
    // The screen's socket is on every address of the client namespace, so the broadcast answer
    // reaches it; it sends from 10.79.0.9.
    std::unique_ptr<peers::BootLoaderStandin> screen;
    netns_test::NetnsPair::run_in(ns_.client,
                                  [&] { screen = std::make_unique<peers::BootLoaderStandin>("0.0.0.0"); });
    ASSERT_TRUE(screen && screen->ok());
    const std::string card("\x02\x4f\x52\x56\x00\x08", 6);  // the client interface's own, pc-21's
    ASSERT_TRUE(screen->send(900, 0x9, peers::BootLoaderStandin::reg_addr(card, 0x0A4F0028), 0x31, 0x35,
                             "10.79.0.1"));
    peers::BootAnswer answer;
    ASSERT_TRUE(screen->receive(answer, 20000)) << server_.log();
    EXPECT_EQ(answer.words[1], 0x80000009u);
    EXPECT_EQ(answer.words[4], 1u) << "the registration was taken";
    peers::LeReader body(answer.body);
    EXPECT_EQ(body.raw(6), card);
    EXPECT_EQ(body.text(), "网卡(024F52560008)已经注册在IP(10.79.0.21)，请检查！");
    const std::string refusal =
        "registration of card 024F52560008 at 10.79.0.40 from 10.79.0.9 refused: the card is registered at "
        "10.79.0.21";
    expect_warning(refusal);

    client_address("del", "10.79.0.9/24");
    ASSERT_NO_FATAL_FAILURE(expect_bound_as_pc_21(dhclient_));
    ASSERT_NO_FATAL_FAILURE(server_.stop());
    EXPECT_EQ(
        server_.sqlite("select client_ip - 172949504, client_mac from cs_client_info order by client_ip;"),
        "21|024F52560008\n40|");
}

// A database an earlier version wrote holds one card in two rows (the PC's own at .21, a slot
// without a system image at .40). Each start says so in a Warning naming both rows and the one
// the card answers as, changes neither row, and DHCP answers the card as that one PC (.21,
// "cy0.com"), the same after two restarts.
TEST_F(DhcpServerNetnsE2E, a_card_stored_in_two_rows_is_reported_and_answered_as_one_pc) {
    ASSERT_NO_FATAL_FAILURE(server_.start("first"));
    ASSERT_NO_FATAL_FAILURE(server_.stop());
    const std::string rows = "21|pc-21|024F52560008\n40|pc-40|024F52560008";
    const std::string stored =
        "select client_ip - 172949504, client_name, client_mac from cs_client_info order by client_ip;";
    ASSERT_EQ(server_.sqlite(
                  "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_state, "
                  "disk_id) values('pc-40', '024F52560008', 172949544, 4294967040, 0, 0), "
                  "('pc-21', '024F52560008', 172949525, 4294967040, 0, 65538);"),
              "");
    ASSERT_EQ(server_.sqlite(stored), rows);
    const std::string report =
        "card 024F52560008 is held by 2 rows of the client table: 10.79.0.21 (pc-21), 10.79.0.40 (pc-40); "
        "it is answered as 10.79.0.21";
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(server_.start("start" + std::to_string(start)));
        expect_warning(report);
        if (start == 1) {
            // No slot is free: the screen's first page is refused with a line naming its card
            // and the addresses the table holds.
            ASSERT_NO_FATAL_FAILURE(client_address("add", "10.79.0.9/24"));
            bool sent = false;
            netns_test::NetnsPair::run_in(ns_.client, [&] {
                peers::BootLoaderStandin screen("10.79.0.9");
                const std::string card("\x02\x4f\x52\x56\x00\x77", 6);
                const std::string page = peers::BootLoaderStandin::ask_config(0, card, 0, 0);
                sent = screen.ok() && screen.send(900, 0xA, page, 0, 0, "10.79.0.1");
            });
            ASSERT_TRUE(sent);
            const std::string none_free =
                "find free IP failed: no free address slot for card 024F52560077 among the 2 records "
                "10.79.0.21-10.79.0.40 of the client table";
            expect_warning(none_free);
            client_address("del", "10.79.0.9/24");
        }
        // A DHCP client of its own for each start, with no lease remembered from the last.
        std::filesystem::remove(dir_.file("leases"));
        std::filesystem::remove(dir_.file("bound.env"));
        {
            netns_test::DhclientRun dhclient;
            ASSERT_NO_FATAL_FAILURE(expect_bound_as_pc_21(dhclient));
        }
        ASSERT_NO_FATAL_FAILURE(server_.stop());
        EXPECT_EQ(server_.sqlite(stored), rows);
    }
}

// Items of one row of the table below: what the operator or the PC does (after the row's free
// slots .b+1 and .b+2 are added on the console, b = 20 + 10 × row), then the card's next DHCP
// offer and the block's stored rows, before and after a restart.
struct CardRow {
    const char* what;
    std::function<void(uint32_t b)> act;
    uint32_t offer;           // last octet offered to the card (before the restart)
    const char* boot_file;    // and its boot file
    const char* stored;       // the block's rows "octet|card", {card} standing for the row's card
    uint32_t offer_after;     // after the restart; 0: a loan of some free slot ("cy2.com")
    bool from_its_loan = false;  // the card's DISCOVER leaves from the address it was lent
};

// The operator's record of a card is the card's answer, whatever DHCP lent it before: a record
// that is no loan comes before any loan of the card, the loan goes back when such a record takes
// the card, and the record is stored with its card (so a restart keeps it). The registration
// screen takes a PC out of its loan; it never takes a slot lent to another card; a console
// pushing the lent slot back as it was shown keeps the loan a loan. One server start for all
// rows and one restart: each row has its own card and its own block of addresses, added above
// the earlier blocks so that a new card is lent a slot of its own row.
TEST_F(DhcpServerNetnsE2E, the_operators_record_of_a_card_is_its_answer_over_any_loan) {
    // An earlier version's database: card 9 in two rows, .10 with a system image and .11 without.
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_mask, "
        "client_state, disk_id) values('pc-10', '" +
        card_text(9) + "', " + std::to_string(kNet + 10) + ", 4294967040, 0, " + std::to_string(kSystemDisk) +
        "), ('pc-11', '" + card_text(9) + "', " + std::to_string(kNet + 11) + ", 4294967040, 0, 0);"));
    ASSERT_NO_FATAL_FAILURE(client_address("add", "10.79.0.9/24"));
    netns_test::DhcpProbe dhcp(ns_.client, "10.79.0.1");
    ASSERT_TRUE(dhcp.ok());
    peers::ConsoleStandin& console = console_;
    logged_in_console(console);
    ASSERT_FALSE(::testing::Test::HasFailure());
    dhcp_ = &dhcp;
    const auto card_of_row = [](size_t row) { return static_cast<uint8_t>(0x10 + row); };

    std::vector<CardRow> rows = {
        {"a new card booting is lent the highest free slot", [&](uint32_t b) { boot(0x10, b + 2); }, 2, "cy2.com",
         "1|\n2|", 0},
        {"registered through the screen at a free slot",
         [&](uint32_t b) {
             boot(0x11, b + 2);
             EXPECT_EQ(screen(0x11, b + 1), 0u);
         },
         1, "cy0.com", "1|{card}\n2|", 1},
        {"registered through the screen at its loan",
         [&](uint32_t b) {
             boot(0x12, b + 2);
             EXPECT_EQ(screen(0x12, b + 2), 0u);
         },
         2, "cy0.com", "1|\n2|{card}", 2},
        {"registered through the screen at its own record, which the operator added above the loan",
         [&](uint32_t b) {
             boot(0x13, b + 2);
             add({renamed(with_card(slot(b + 5), 0x13), "pc-" + std::to_string(b + 5))});
             EXPECT_EQ(screen(0x13, b + 5), 0u);
         },
         5, "cy0.com", "1|\n2|\n5|{card}", 5},
        {"entered on the console at the slot it was lent",
         [&](uint32_t b) {
             boot(0x14, b + 2);
             const WireClient shown = listed(b + 2);
             EXPECT_EQ(shown.card(), card_text(0x14)) << "the console's list shows the loan with its card";
             modify(b + 2, renamed(shown, "pc-" + std::to_string(b + 2)));
         },
         2, "cy0.com", "1|\n2|{card}", 2},
        {"entered on the console at another free slot",
         [&](uint32_t b) {
             boot(0x15, b + 2);
             modify(b + 1, renamed(with_card(listed(b + 1), 0x15), "pc-" + std::to_string(b + 1)));
             EXPECT_EQ(listed(b + 2).card(), "000000000000") << "the loan went back";
         },
         1, "cy0.com", "1|{card}\n2|", 1},
        {"entered on the console at a slot above the loan that another card held",
         [&](uint32_t b) {
             add({with_card(slot(b + 5), 0x70 + static_cast<uint8_t>(b % 100))});
             boot(0x16, b + 2);
             modify(b + 5, with_card(listed(b + 5), 0x16));
         },
         5, "cy0.com", "1|\n2|\n5|{card}", 5},
        {"moved by the operator to another slot",
         [&](uint32_t b) {
             boot(0x17, b + 2);
             modify(b + 1, renamed(with_card(listed(b + 1), 0x17), "pc-" + std::to_string(b + 1)));
             WireClient moved = listed(b + 1);
             moved.ip = kNet + b + 8;
             modify(b + 1, moved);
         },
         8, "cy0.com", "2|\n8|{card}", 8},
        {"a database with the card in two rows, pushed back by the console as listed",
         [&](uint32_t) {
             modify(10, listed(10));
             modify(11, listed(11));
         },
         0, "cy0.com", "", 0},
        {"the same card's DISCOVER from the address it was lent, after the operator's record above it",
         [&](uint32_t b) {
             boot(0x19, b + 2);
             client_address("add", (dotted(b + 2) + "/24").c_str());
             const auto again = dhcp.discover(card_bytes(0x19), dotted(b + 2));
             EXPECT_EQ(again.address, kNet + b + 2) << "no second slot for the card";
             EXPECT_EQ(again.boot_file, "cy2.com");
             add({renamed(with_card(slot(b + 5), 0x19), "pc-" + std::to_string(b + 5))});
         },
         5, "cy0.com", "1|\n2|\n5|{card}", 5, true},
        {"a second new PC registering at the slot lent to the first",
         [&](uint32_t b) {
             boot(0x1A, b + 2);
             boot(0x7A, b + 1);
             EXPECT_EQ(screen(0x7A, b + 2), 1u) << "the slot is lent to the first PC";
             const auto second = dhcp.discover(card_bytes(0x7A));
             EXPECT_EQ(second.address, kNet + b + 1);
             EXPECT_EQ(second.boot_file, "cy2.com");
         },
         2, "cy2.com", "1|\n2|", 0},
        {"the console pushing the lent slot back as listed, and with its group changed",
         [&](uint32_t b) {
             boot(0x1B, b + 2);
             WireClient shown = listed(b + 2);
             modify(b + 2, shown);
             shown.group = "hall";
             modify(b + 2, shown);
         },
         2, "cy2.com", "1|\n2|", 0},
    };
    // The row's stored rows of its block (the two-row card's own rows for that row).
    const auto stored = [&](size_t row) {
        const uint32_t b = 20 + 10 * static_cast<uint32_t>(row);
        const bool old_rows = rows[row].offer == 0;
        const uint32_t low = old_rows ? 10 : b, high = old_rows ? 11 : b + 9;
        // A free slot's row holds no card: "" or the console's twelve zeros.
        return server_.sqlite("select client_ip - " + std::to_string(kNet + (old_rows ? 0 : b)) +
                              ", replace(client_mac, '000000000000', '') from cs_client_info where client_ip between " + std::to_string(kNet + low) +
                              " and " + std::to_string(kNet + high) + " order by client_ip;");
    };
    const auto expected_rows = [&](size_t row) {
        if (rows[row].offer == 0) return "10|" + card_text(9) + "\n11|" + card_text(9);
        std::string text = rows[row].stored;
        for (size_t at; (at = text.find("{card}")) != std::string::npos;) text.replace(at, 6, card_text(card_of_row(row)));
        return text;
    };
    const auto card_of = [&](size_t row) { return rows[row].offer == 0 ? uint8_t{9} : card_of_row(row); };
    const auto check = [&](size_t row, bool restarted) {
        const CardRow& r = rows[row];
        SCOPED_TRACE(std::string(restarted ? "after the restart: " : "") + r.what);
        const uint32_t b = 20 + 10 * static_cast<uint32_t>(row);
        const uint32_t octet = r.offer == 0 ? 10 : b + (restarted ? r.offer_after : r.offer);
        const auto offer = dhcp.discover(card_bytes(card_of(row)), r.from_its_loan ? dotted(b + 2) : "");
        ASSERT_NE(offer.address, 0u) << "no OFFER\n" << server_.log();
        if (restarted && r.offer != 0 && r.offer_after == 0) {
            // The loan ended with the run: the card is new again, lent a free slot.
            EXPECT_EQ(offer.boot_file, "cy2.com");
            EXPECT_EQ(server_.sqlite("select replace(client_mac, '000000000000', '') from cs_client_info where "
                                     "client_ip = " + std::to_string(offer.address) + ";"),
                      "");
        } else {
            EXPECT_EQ(offer.address, kNet + octet) << dotted(offer.address & 0xFF);
            EXPECT_EQ(offer.boot_file, restarted && r.offer_after != 0 ? "cy0.com" : r.boot_file);
        }
        EXPECT_EQ(stored(row), expected_rows(row));
    };

    for (size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row].what);
        const uint32_t b = 20 + 10 * static_cast<uint32_t>(row);
        if (rows[row].offer != 0) add({slot(b + 1), slot(b + 2)});
        rows[row].act(b);
        check(row, false);
    }
    console.disconnect();
    ASSERT_NO_FATAL_FAILURE(server_.stop());
    ASSERT_NO_FATAL_FAILURE(server_.start("third"));
    for (size_t row = 0; row < rows.size(); ++row) check(row, true);
    ASSERT_NO_FATAL_FAILURE(server_.stop());
}

// The console is told which rows are DHCP loans; the editor's save of a loan's row enters that
// PC (stored with its card, answered at once and after a restart); rows a console that tells
// loans sends back as a loan was listed (a batch switch, a group move) never store the card
// they show: a loan that lasts stays a loan, and the card of a loan that lapsed, whose slot
// another PC registered since, takes nothing from that PC.
TEST_F(DhcpServerNetnsE2E, a_loan_is_listed_as_a_loan_and_only_the_editor_enters_it) {
    // A loan not taken up by a REQUEST lapses after one second here.
    dir_.write("ControlServer.ini", "[General]\nDhcpLoanMs=1000\n");
    ASSERT_NO_FATAL_FAILURE(server_.start("first"));
    ASSERT_NO_FATAL_FAILURE(client_address("add", "10.79.0.9/24"));
    netns_test::DhcpProbe dhcp(ns_.client, "10.79.0.1");
    ASSERT_TRUE(dhcp.ok());
    dhcp_ = &dhcp;
    logged_in_console(console_);
    ASSERT_FALSE(::testing::Test::HasFailure());
    add({slot(20), slot(21), slot(22)});
    const std::vector<uint32_t> none;
    const auto stored = [&] {
        return server_.sqlite("select client_ip - " + std::to_string(kNet) +
                              ", replace(client_mac, '000000000000', ''), client_state, client_group_name from "
                              "cs_client_info order by client_ip;");
    };

    // The editor: a new PC boots and is lent .22; the list names the row a loan; the operator
    // sets its image and saves it under the slot's own name.
    boot(0x31, 22);
    bool loan = false;
    WireClient shown = listed(22, &loan);
    EXPECT_TRUE(loan) << "the list names the lent slot a loan";
    EXPECT_EQ(shown.card(), card_text(0x31));
    shown.disks = {kSystemDisk, kSystemDisk + 1};
    modify(22, shown, &none);
    listed(22, &loan);
    EXPECT_FALSE(loan) << "the saved row is the operator's PC";
    auto offer = dhcp.discover(card_bytes(0x31));
    EXPECT_EQ(offer.address, kNet + 22);
    EXPECT_EQ(offer.boot_file, "cy1.com") << "the record's two images";

    // A stale row: card 0x32 is lent .21 at a DISCOVER and never asks for it; the console lists
    // the loan; once it lapsed, PC 0x33 registers at .21 from the screen; then the operator
    // disables the rows he was shown, the lapsed loan's among them.
    offer = dhcp.discover(card_bytes(0x32));
    ASSERT_EQ(offer.address, kNet + 21);
    WireClient stale = listed(21, &loan);
    EXPECT_TRUE(loan);
    EXPECT_EQ(stale.card(), card_text(0x32));
    ASSERT_TRUE(support::eventually([&] { return screen(0x33, 21) == 0; })) << server_.log();
    stale.state = 1;
    WireClient kept = with_card(stale, 0x33);
    const std::vector<uint32_t> stale_loan = {kNet + 21};
    modify(21, stale, &stale_loan, &kept);

    // A loan that lasts, moved to a group as listed: still a loan.
    boot(0x34, 20);
    WireClient lent = listed(20, &loan);
    EXPECT_TRUE(loan);
    lent.group = "hall";
    const std::vector<uint32_t> lent_loan = {kNet + 20};
    modify(20, lent, &lent_loan);
    listed(20, &loan);
    EXPECT_TRUE(loan) << "a row sent back as listed keeps its loan";

    const std::string rows = "20||0|hall\n21|" + card_text(0x33) + "|1|\n22|" + card_text(0x31) + "|0|";
    EXPECT_EQ(stored(), rows);
    offer = dhcp.discover(card_bytes(0x34));
    EXPECT_EQ(offer.address, kNet + 20);
    EXPECT_EQ(offer.boot_file, "cy2.com");
    console_.disconnect();
    ASSERT_NO_FATAL_FAILURE(server_.stop());
    ASSERT_NO_FATAL_FAILURE(server_.start("second"));
    offer = dhcp.discover(card_bytes(0x31));
    EXPECT_EQ(offer.address, kNet + 22) << "the entered PC after a restart";
    EXPECT_EQ(offer.boot_file, "cy1.com");
    EXPECT_EQ(stored(), rows);
    ASSERT_NO_FATAL_FAILURE(server_.stop());
}

// What a card's registration screen lists (ClientAskConfigInfor): the card's own loan first,
// then the slots no card holds; never a slot lent to another card. Every listed slot is one the
// card's registration takes.
TEST_F(DhcpServerNetnsE2E, the_registration_screen_lists_only_what_a_registration_takes) {
    ASSERT_NO_FATAL_FAILURE(server_.start("first"));
    ASSERT_NO_FATAL_FAILURE(client_address("add", "10.79.0.9/24"));
    netns_test::DhcpProbe dhcp(ns_.client, "10.79.0.1");
    ASSERT_TRUE(dhcp.ok());
    dhcp_ = &dhcp;
    logged_in_console(console_);
    ASSERT_FALSE(::testing::Test::HasFailure());
    add({slot(21), slot(22), slot(23), slot(24)});
    boot(0x41, 24);
    boot(0x42, 23);
    boot(0x43, 22);
    struct Page {
        uint32_t total = 0, selected = 0;
        std::vector<uint32_t> octets;
    };
    // The first page (kind 1) and the current one (kind 0) of the card's screen agree.
    const auto page_of = [&](uint8_t card) {
        Page pages[2];
        for (uint8_t kind : {uint8_t{0}, uint8_t{1}}) {
            std::unique_ptr<peers::BootLoaderStandin> standin;
            netns_test::NetnsPair::run_in(
                ns_.client, [&] { standin = std::make_unique<peers::BootLoaderStandin>("0.0.0.0"); });
            EXPECT_TRUE(standin && standin->ok());
            if (!standin || !standin->send(900, 0xA, peers::BootLoaderStandin::ask_config(kind, card_bytes(card), 0, 0),
                                           0x31, 0x35, "10.79.0.1")) {
                return Page{};
            }
            peers::BootAnswer answer;
            while (standin->receive(answer, 20000) && answer.words[1] != 0x8000000Au) {
            }
            // The reader starts after the 24-byte head; the body's MAC (six bytes) goes first.
            std::vector<char> bytes(answer.datagram.begin(), answer.datagram.end());
            if (bytes.size() < 30) {
                ADD_FAILURE() << "no page came\n" << server_.log();
                return Page{};
            }
            bytes.erase(bytes.begin() + 24, bytes.begin() + 30);
            Page& p = pages[kind];
            peers::ConsoleReader fields(bytes);
            p.total = fields.u32();
            static_cast<void>(fields.u32());  // page number
            p.selected = fields.u32() - kNet;
            const uint32_t n = std::min<uint32_t>(fields.u32(), 10);
            for (uint32_t i = 0; i < n; ++i) {
                p.octets.push_back(fields.u32() - kNet);
                for (int k = 0; k < 16; ++k) static_cast<void>(fields.u32());  // the name
            }
            EXPECT_TRUE(fields.ok());
        }
        EXPECT_EQ(pages[0].octets, pages[1].octets);
        EXPECT_EQ(pages[0].total, pages[1].total);
        return pages[0];
    };
    const std::vector<uint32_t> a = page_of(0x41).octets;
    EXPECT_EQ(a, (std::vector<uint32_t>{24, 21})) << "its own loan, then the free slot";
    EXPECT_EQ(page_of(0x41).selected, 24u);
    EXPECT_EQ(page_of(0x41).total, 2u);
    // Each listed slot is taken: 0x41 at the free .21 (its loan .24 goes back), 0x42 at .24 after
    // its own loan .23, 0x43 at its loan .22.
    EXPECT_EQ(screen(0x41, 21), 0u);
    EXPECT_EQ(page_of(0x42).octets, (std::vector<uint32_t>{23, 24}));
    EXPECT_EQ(screen(0x42, 24), 0u);
    const Page c = page_of(0x43);
    EXPECT_EQ(c.octets, (std::vector<uint32_t>{22, 23}));
    EXPECT_EQ(c.selected, 22u);
    EXPECT_EQ(screen(0x43, 22), 0u);
    EXPECT_EQ(server_.sqlite("select client_ip - " + std::to_string(kNet) +
                             ", replace(client_mac, '000000000000', '') from cs_client_info order by client_ip;"),
              "21|" + card_text(0x41) + "\n22|" + card_text(0x43) + "\n23|\n24|" + card_text(0x42));
    ASSERT_NO_FATAL_FAILURE(server_.stop());
}

}  // namespace
