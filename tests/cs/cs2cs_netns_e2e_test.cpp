// Two real server programs, a main and a secondary server, each in a network namespace of its
// own joined by a veth pair and each with its own folder. The main server is killed: after ten
// closes of its control-server link the secondary becomes a temporary main server and serves the
// café's PCs (DHCP, a boot file over TFTP, the diskless UDP service, the disk servers' and
// uploaders' log-ins) and tells its disk server that it is the main server now. The main server
// comes back: the secondary logs in, closes those services, names the main server again, and
// sends its keep-alives. The link's own times are real here (about 20 s for the ten closes).
// Skipped, with a message, without namespaces, dhclient or the tftp client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bs2ds/bs2ds_packet_io.h"
#include "commudp/commudp_packet_io.h"
#include "kit/ScrambleBootFileData.h"
#include "ctr2dls/ctr2dls_packet_io.h"
#include "ctr2upd/ctr2upd_packet_io.h"
#include "dhclient_run.h"
#include "netns_pair.h"
#include "netns_server.h"
#include "peers/boot_loader_standin.h"
#include "peers/control_server_standin.h"
#include "peers/disk_server_standin.h"
#include "peers/socket_io.h"
#include "support/eventually.h"

namespace {

using diskmgr_test::run_command;
using diskmgr_test::shell_quote;
using peers::ControlServerLink;
namespace bs2ds = pkt::bs2ds;
namespace commudp = pkt::commudp;
namespace ctr2dls = pkt::ctr2dls;
namespace ctr2upd = pkt::ctr2upd;

constexpr const char* kMainIp = "10.81.0.1";
constexpr const char* kSecondaryIp = "10.81.0.2";
constexpr uint32_t kMainAddress = 0x0A510001;
constexpr uint32_t kSecondaryAddress = 0x0A510002;
constexpr const char* kPcMac = "02:4f:52:56:00:28";
constexpr uint16_t kStatusPort = 8809;

// Polls a condition the other processes make true; false when it is not within timeout_ms.
bool within(int timeout_ms, const std::function<bool()>& cond) {
    return support::eventually(cond, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(100));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The main server's address in a diskless configuration (0x80000003).
uint32_t config_main(const std::vector<char>& packet) {
    peers::DiskServerReader r(packet);
    r.u32();  // automatic cache
    const uint32_t addresses = r.u32();
    for (uint32_t i = 0; i < addresses && i < 64 && r.ok(); ++i) r.u32();
    r.u32();  // cache size
    r.text();
    r.u32();
    r.text();
    const uint32_t main = r.u32();
    return r.ok() ? main : 0;
}

// One of the two servers, in its namespace of the pair.
class Server : public netns_test::NetnsServer {
public:
    using NetnsServer::NetnsServer;

    void kill() { process.kill(); }
    std::string out() const { return log(); }
    bool wait_for(const std::string& text, size_t count, int timeout_ms) {
        return within(timeout_ms, [&] { return count_of(out(), text) >= count; });
    }
};

class Cs2csNetnsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!netns_test::DhclientRun::installed()) GTEST_SKIP() << "dhclient (isc-dhcp-client) is not installed";
        if (std::system("command -v tftp > /dev/null") != 0) GTEST_SKIP() << "tftp-hpa client not installed";
        // The secondary server's namespace holds the pair's server end; the main server's
        // namespace the other end, which is also the PC the DHCP answer is for.
        const std::string why = ns_.make_pair("cc", std::string(kSecondaryIp) + "/24", kPcMac);
        if (!why.empty()) GTEST_SKIP() << why;
        for (const std::string& cmd : {"ip -n " + ns_.client + " link set lo up",
                                       "ip -n " + ns_.client + " addr add " + kMainIp + "/24 dev " + ns_.client_if}) {
            bool ok = false;
            run_command(cmd, &ok);
            ASSERT_TRUE(ok) << cmd;
        }
        main_->options.ini = orvtest::ServerIni{.enable_server = 0, .local_ip = kMainIp, .main_ip = kMainIp};
        secondary_->options.ini = orvtest::ServerIni{
            .type = 0, .enable_server = 1, .local_ip = kSecondaryIp, .main_ip = kMainIp, .allow = kMainIp};
        ASSERT_TRUE(main_->prepare());
        ASSERT_TRUE(secondary_->prepare());
        // Both namespaces have the same ports.
        secondary_dir_.write("config.xml", main_->config.xml);
        std::filesystem::create_directories(secondary_dir_.file("pnp/boot"));
        // cy3.com is missing: a secondary server standing in need not hold every boot file.
        for (int i = 0; i < 3; ++i) {
            std::string plain(1500 + i, '\0');
            for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<char>(k * 5 + i);
            std::string scrambled(plain.size(), '\0');
            cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                     reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
            secondary_dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
            if (i == 0) boot_file_ = plain;
        }
    }

    void TearDown() override {
        if (main_) main_->stop();
        if (secondary_) secondary_->stop();
    }

    // Registers the PC in the secondary server's database (made by a first start).
    void register_pc() {
        ASSERT_NO_FATAL_FAILURE(secondary_->start("secondary0"));
        ASSERT_NO_FATAL_FAILURE(secondary_->stop());
        bool ok = false;
        // 10.81.0.21/24, router .254, DNS .53 and .54.
        run_command("sqlite3 -batch " + shell_quote(secondary_dir_.file("data/data.db")) + " " +
                        shell_quote("insert into cs_client_info(client_name, client_mac, client_ip, client_mask, "
                                    "client_gate_way, client_dns1, client_dns2, client_state, disk_id, disk_id1, "
                                    "disk_id2, disk_id3) values('pc-21', '024F52560028', 173080597, 4294967040, "
                                    "173080830, 173080629, 173080630, 0, 65538, 0, 0, 0);"),
                    &ok);
        ASSERT_TRUE(ok);
    }

    // The stand-in disk server logs in on the secondary's status port and asks its configuration.
    void connect_disk_server() {
        ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_.server, [&] { disk_.connect(kStatusPort, 1000); }));
        ASSERT_TRUE(disk_.send_packet(bs2ds::kLogin, peers::DiskServerBody().text("a").text("b").text("c")));
        std::vector<char> p;
        ASSERT_TRUE(disk_.read_packet(p));
        ASSERT_EQ(peers::DiskServerStandin::cmd_of(p), bs2ds::kLogin | bs2ds::kAckBit);
        ASSERT_TRUE(disk_.send_packet(bs2ds::kQueryDisklessConfig));
    }

    // Reads configurations until one names `main`; false when none did within timeout_ms.
    bool disk_server_told(uint32_t main, int timeout_ms) {
        return within(timeout_ms, [&] {
            std::vector<char> p;
            while (disk_.read_packet(p)) {
                if (peers::DiskServerStandin::cmd_of(p) != (bs2ds::kQueryDisklessConfig | bs2ds::kAckBit))
                    continue;
                seen_mains_.push_back(config_main(p));
                if (seen_mains_.back() == main) return true;
            }
            return false;
        });
    }

    // A log-in on a TCP port of the secondary from the main server's namespace; the answer's id.
    uint32_t login_answer(uint16_t port, uint32_t cmd, const std::vector<char>& body) {
        ControlServerLink link;
        if (!netns_test::NetnsPair::run_in(ns_.client, [&] { link.connect_to(kSecondaryIp, port); }) ||
            !link.is_open() || !link.send_body(cmd, body)) {
            return 0;
        }
        // The disk-server port asks its image list right after the log-in: skip other packets.
        for (int i = 0; i < 8; ++i) {
            const uint32_t got = link.read_cmd(5000);
            if (got == 0 || (got & 0x80000000u) != 0) return got;
        }
        return 0;
    }

    // Bytes the main server's control-server port received on its established links.
    long received_on_916() {
        bool ok = false;
        const std::string out =
            run_command("ip netns exec " + ns_.client + " ss -tniH state established '( sport = :916 )'", &ok);
        const std::string key = "bytes_received:";
        const size_t at = out.find(key);
        if (!ok || at == std::string::npos) return -1;
        return std::strtol(out.c_str() + at + key.size(), nullptr, 10);
    }

    netns_test::NetnsPair ns_;
    Server main_server_{ns_.client};
    Server secondary_server_{ns_.server};
    Server* const main_ = &main_server_;
    Server* const secondary_ = &secondary_server_;
    orvtest::TempDir& main_dir_ = main_server_.dir;
    orvtest::TempDir& secondary_dir_ = secondary_server_.dir;
    orvtest::TempDir client_dir_;
    netns_test::DhclientRun dhclient_;
    peers::DiskServerStandin disk_;
    std::string boot_file_;
    std::vector<uint32_t> seen_mains_;  // main server of every configuration the disk server got
};

TEST_F(Cs2csNetnsE2E, secondary_takes_over_while_the_main_server_is_down_and_hands_back) {
    ASSERT_NO_FATAL_FAILURE(register_pc());
    ASSERT_NO_FATAL_FAILURE(main_->start("main1"));
    ASSERT_NO_FATAL_FAILURE(secondary_->start("secondary"));
    ASSERT_TRUE(secondary_->wait_for("control server session login ack.", 1, 20000)) << secondary_->out();
    EXPECT_TRUE(main_->wait_for("cs login.", 1, 5000)) << main_->out();
    ASSERT_NO_FATAL_FAILURE(connect_disk_server());
    EXPECT_TRUE(disk_server_told(kMainAddress, 10000)) << ::testing::PrintToString(seen_mains_);

    // The main server dies: ten closes later the secondary is the temporary main server.
    main_->kill();
    ASSERT_TRUE(secondary_->wait_for("change to temp main server.", 1, 40000)) << secondary_->out();
    EXPECT_TRUE(disk_server_told(kSecondaryAddress, 10000)) << ::testing::PrintToString(seen_mains_);
    // The boot file it lacks is one Info line that says what to do, and no Error: nothing went
    // wrong on this server. The line follows the switch's own line (and Info lines reach the
    // output up to 0.2 s late): wait for it.
    ASSERT_TRUE(secondary_->wait_for("TFTP serves without the boot files cy3.com missing", 1, 20000))
        << secondary_->out();
    EXPECT_EQ(orvtest::log_level_of(secondary_->out(), "TFTP serves without the boot files cy3.com missing"), "Info")
        << secondary_->out();
    EXPECT_EQ(secondary_->out().find("[Error]|[tftp/"), std::string::npos) << secondary_->out();
    EXPECT_EQ(secondary_->out().find("[Error]|[cs/cs_init.cpp"), std::string::npos) << secondary_->out();

    // DHCP: Debian's client in the main server's namespace gets the PC's record.
    const std::string bound = dhclient_.bind(client_dir_, ns_.client, ns_.client_if);
    EXPECT_NE(bound.find("new_ip_address=10.81.0.21\n"), std::string::npos) << bound << secondary_->out();
    EXPECT_NE(bound.find("new_filename=cy0.com\n"), std::string::npos) << bound;
    EXPECT_NE(bound.find(std::string("new_next_server=") + kSecondaryIp + "\n"), std::string::npos) << bound;
    // TFTP: the boot file with Debian's tftp client.
    bool ok = false;
    run_command("cd " + shell_quote(client_dir_.path()) + " && ip netns exec " + ns_.client +
                    " tftp -m binary " + kSecondaryIp + " -c get cy0.com got.com",
                &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(client_dir_.read("got.com"), boot_file_);
    // UDP 900: a disk server's discover.
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_.client, [&] {
        peers::BootLoaderStandin loader(kMainIp);
        ASSERT_TRUE(loader.ok());
        ASSERT_TRUE(loader.send(900, commudp::kDisklessServerDiscover, "", 0, 0, kSecondaryIp));
        peers::BootAnswer answer;
        ASSERT_TRUE(loader.receive(answer)) << secondary_->out();
        EXPECT_EQ(answer.words[1], commudp::kDisklessServerDiscover | commudp::kAckBit);
    }));
    // TCP 904 (a disk server's log-in) and 914 (an uploader's).
    std::vector<char> own;
    peers::put_u32_le(own, kMainAddress);
    EXPECT_EQ(login_answer(904, ctr2dls::kDisklessServerLogin, own),
              ctr2dls::kDisklessServerLogin | ctr2dls::kAckBit);
    EXPECT_EQ(login_answer(914, ctr2upd::kLogin, std::vector<char>(32, '\0')),
              ctr2upd::kLogin | ctr2upd::kAckBit);

    // The main server comes back: log-in, the services close, the disk server hears of it.
    ASSERT_NO_FATAL_FAILURE(main_->start("main2"));
    ASSERT_TRUE(secondary_->wait_for("control server session login ack.", 2, 20000)) << secondary_->out();
    EXPECT_TRUE(disk_server_told(kMainAddress, 10000)) << ::testing::PrintToString(seen_mains_);
    for (const uint16_t port : {904, 914}) {
        EXPECT_TRUE(within(5000, [&] {
            ControlServerLink link;
            netns_test::NetnsPair::run_in(ns_.client, [&] { link.connect_to(kSecondaryIp, port); });
            return !link.is_open();
        })) << port << " still open";
    }
    // Keep-alives reach the main server's port 916 (36 bytes each, every 2 s).
    const long first = received_on_916();
    ASSERT_GE(first, 0);
    EXPECT_TRUE(within(10000, [&] { return received_on_916() >= first + 3 * 36; })) << received_on_916();
    EXPECT_EQ(count_of(secondary_->out(), "change to temp main server."), 1u) << secondary_->out();
}

}  // namespace
