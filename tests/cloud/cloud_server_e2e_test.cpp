// The real server program as a main server against the stand-in gateway and data server, in its
// own network namespace: the gateway names the data server, the speed test picks it and the link
// connects. A console's LoginIdc (mode 1) with a refused account reaches the consoles as
// IdcStatusInfoAck with the code, then LoginIdcAck; LoginIdc mode 2 drops the link, which
// reconnects and logs in with the new account, followed by the exact sequence after LoginAck 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "peers/data_server_standin.h"
#include "peers/gateway_standin.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace std::chrono_literals;
using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace ls = pkt::lsvsbsibs;

constexpr uint32_t kLoginIdc = pkt::bsbv::kLoginIdc;
constexpr uint32_t kLoginIdcAck = pkt::bsbv::kLoginIdc | pkt::bsbv::kAckBit;
constexpr uint32_t kIdcStatusInfoAck = pkt::bsbv::kIdcStatusInfo | pkt::bsbv::kAckBit;
constexpr uint32_t kConsolePkgInfoIndex = pkt::bsbv::kPkgInfoIndex;
constexpr uint32_t kRefreshPkgInfo = pkt::bsbv::kRefreshPkgInfo;

// The real program waits its real periods (first gateway query after 5 s, reconnection 5 s).
bool eventually(const std::function<bool()>& done, int seconds = 30) {
    return support::eventually(done, std::chrono::seconds(seconds), 50ms);
}

// Reads console packets until LoginIdcAck; the cloud-link broadcasts seen, in order.
std::vector<std::string> cloud_notices_until_login_ack(ConsoleStandin& console) {
    std::vector<std::string> seen;
    std::vector<char> p;
    for (int i = 0; i < 200 && console.read_packet(p); ++i) {
        const uint32_t cmd = ConsoleStandin::cmd_of(p);
        ConsoleReader r(p);
        if (cmd == kIdcStatusInfoAck) {
            const uint32_t data_server = r.u32();
            seen.push_back("status " + std::to_string(data_server) + " " + std::to_string(r.u32()));
        } else if (cmd == kLoginIdcAck) {
            seen.push_back("login " + std::to_string(r.u32()));
            break;
        }
    }
    return seen;
}

// The heartbeat goes to the notify socket once a second, and a full socket would block the
// server's main thread: it is read for as long as the server runs.
struct Drain {
    explicit Drain(orvtest::NotifySocket& notify)
        : thread([this, &notify] {
              while (on) notify.receive(100);
          }) {}
    ~Drain() {
        on = false;
        thread.join();
    }
    std::atomic<bool> on{true};
    std::thread thread;
};

// The stand-in data server, its probe responder and a gateway that names it, on loopback.
struct StandinCloud {
    bool start(uint16_t gateway_port) {
        const uint16_t port = peers::start_with_probe(data_server, probe);
        if (port == 0) return false;
        pkt::bsgif::SvrNodeInfo item;
        item.port = port;
        item.value3 = 1;
        item.address = "127.0.0.1";
        gateway = std::make_unique<peers::GatewayStandin>(5, std::vector<pkt::bsgif::SvrNodeInfo>{item});
        return gateway->start(gateway_port) == gateway_port;
    }

    peers::DataServerStandin data_server;
    peers::DataServerProbe probe{3};
    std::unique_ptr<peers::GatewayStandin> gateway;
};

class CloudServerE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        gateway_port_ = orvtest::free_loopback_port();
        ASSERT_NE(gateway_port_, 0);
        test_server_.options.gateway_port = gateway_port_;
        ServerFixture::SetUp();
    }

    uint16_t gateway_port_ = 0;
};

TEST_F(CloudServerE2E, console_login_refused_then_relogin_with_new_account) {
    ASSERT_NO_FATAL_FAILURE(start("cloud"));
    Drain drain(*notify_);
    // From here on the test's sockets live in the server's network namespace.
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    ASSERT_TRUE(ustd::net::asio::udp_init());
    {
        StandinCloud cloud;
        peers::DataServerStandin& data_server = cloud.data_server;
        ASSERT_TRUE(cloud.start(gateway_port_));

        ConsoleStandin console;
        ASSERT_NO_FATAL_FAILURE(console_login(console));
        // The fresh database has no account: the link connects and waits for one.
        ASSERT_TRUE(eventually([&] { return data_server.accepted() == 1; })) << dir_.read(out_);
        EXPECT_GE(cloud.probe.probes(), 8u);
        // The link has made its own log-in attempt on connecting (and found no account) before
        // the console's: a LoginIdc handled in between would be sent besides it.
        ASSERT_TRUE(eventually([&] {
            return dir_.read(out_).find("login lsvs failed. name or password is invalid") != std::string::npos;
        })) << dir_.read(out_);

        data_server.set_login_code(5);
        ASSERT_TRUE(console.send_packet(kLoginIdc, ConsoleBody().text("bar001").text("secret").u32(1)));
        std::vector<std::string> seen = cloud_notices_until_login_ack(console);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
                  (std::vector<std::string>{"status 5 100", "login 5"}));
        EXPECT_EQ(data_server.login_names(), std::vector<std::string>{"bar001"});

        data_server.set_login_code(0);
        ASSERT_TRUE(console.send_packet(kLoginIdc, ConsoleBody().text("bar002").text("secret").u32(2)));
        ASSERT_TRUE(eventually([&] { return data_server.accepted() == 2 && data_server.login_names().size() == 2; }))
            << dir_.read(out_);
        EXPECT_EQ(data_server.login_names().back(), "bar002");
        seen = cloud_notices_until_login_ack(console);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
                  (std::vector<std::string>{"status 0 100", "login 0"}));

        // After the second Login: the exact sequence, then LsssNodeInfo once UserInfoAck arrived.
        const std::vector<uint32_t> expected = {ls::kLogin,
                                                ls::kUserInfo,
                                                ls::kKeepAlive,
                                                ls::kMenuInfoIndex,
                                                ls::kMiniMenuIndex,
                                                ls::kMenuAssocPkgIdInfoIndex,
                                                ls::kPkgInfoIndex,
                                                ls::kQuerySpeedSetIndex,
                                                ls::kP2pUploadParamInfoIndex,
                                                ls::kReportLocalGameOptionTime,
                                                ls::kLsssNodeInfo};
        ASSERT_TRUE(eventually([&] {
            const std::vector<uint32_t> all = data_server.received();
            return std::count(all.begin(), all.end(), uint32_t{ls::kLsssNodeInfo}) == 1;
        }));
        const std::vector<uint32_t> all = data_server.received();
        const auto second_login = std::find(std::find(all.begin(), all.end(), uint32_t{ls::kLogin}) + 1,
                                            all.end(), uint32_t{ls::kLogin});
        ASSERT_NE(second_login, all.end());
        std::vector<uint32_t> after(second_login, all.end());
        after.resize(std::min(after.size(), expected.size()));
        EXPECT_EQ(after, expected);
        EXPECT_EQ(cloud.gateway->index_queries(), 1u);
    }
    ustd::net::asio::tcp_release();
    ustd::net::asio::udp_release();
    ASSERT_NO_FATAL_FAILURE(stop());
    // The password never reaches the log.
    EXPECT_EQ(dir_.read(out_).find("736563726574"), std::string::npos);
}

// A package of the cloud's catalogue whose row cannot be written leaves the catalogue's stamp as
// it was: the next index answer, the same catalogue, fetches the package again and stores it.
TEST_F(CloudServerE2E, package_not_stored_keeps_the_old_catalogue_stamp_until_it_is) {
    // The account is there before the start, so the link logs in at once.
    ASSERT_TRUE(std::filesystem::create_directories(dir_.file("data")));
    ASSERT_EQ(
        sqlite("create table bar_param_info(key varchar(64), value text);"
               "insert into bar_param_info values ('user_name', 'bar001'), ('user_password', 'secret');"),
        "");
    ASSERT_NO_FATAL_FAILURE(start("cloud"));
    // The row of package 10002 is refused, as a failing disk or a damaged table would refuse it.
    ASSERT_EQ(
        sqlite(
            ".timeout 10000\ncreate trigger refuse_10002 before insert on pkg_info when new.pkg_id = 10002 "
            "begin select raise(abort, 'refused'); end;"),
        "");
    Drain drain(*notify_);
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    ASSERT_TRUE(ustd::net::asio::udp_init());
    {
        constexpr uint32_t kCatalogue = 500;
        StandinCloud cloud;
        peers::DataServerStandin& data_server = cloud.data_server;
        std::vector<ls::LsvsPkgRecord> packages(2);
        for (uint32_t i = 0; i < packages.size(); ++i) {
            packages[i].pkg_id = 10001 + i;
            packages[i].name = "game" + std::to_string(i);
            packages[i].type = 1;
            packages[i].special_type = 1;
            packages[i].version = 3;
            packages[i].cloud_time = 100;
        }
        data_server.set_packages(kCatalogue, packages);
        ASSERT_TRUE(cloud.start(gateway_port_));

        // The link asks the play counts once it has handled a package answer.
        const auto handled_answers = [&] {
            const std::vector<uint32_t> all = data_server.received();
            return std::count(all.begin(), all.end(), uint32_t{ls::kPkgLocalDpIndex});
        };
        ASSERT_TRUE(eventually([&] { return handled_answers() == 1; })) << dir_.read(out_);
        EXPECT_EQ(sqlite("select pkg_id from pkg_info order by pkg_id;"), "10001\n");

        ConsoleStandin console;
        ASSERT_NO_FATAL_FAILURE(console_login(console));
        const auto console_stamp = [&] {
            std::vector<char> ack;
            if (!console.send_packet(kConsolePkgInfoIndex) ||
                !console.wait_for(kConsolePkgInfoIndex | pkt::bsbv::kAckBit, ack)) {
                return uint32_t{0xFFFFFFFF};
            }
            return ConsoleReader(ack).u32();
        };
        EXPECT_EQ(console_stamp(), 0u);
        EXPECT_EQ(sqlite("select count(*) from data_time_info where id = 3 and data_time = 500;"), "0\n");
        EXPECT_NE(dir_.read(out_).find("its stamp stays 0"), std::string::npos) << dir_.read(out_);

        // The row can be written again; a console's refresh asks the index at once.
        ASSERT_EQ(sqlite(".timeout 10000\ndrop trigger refuse_10002;"), "");
        ASSERT_TRUE(console.send_packet(kRefreshPkgInfo));
        ASSERT_TRUE(eventually([&] { return handled_answers() == 2; })) << dir_.read(out_);
        EXPECT_EQ(sqlite("select pkg_id from pkg_info order by pkg_id;"), "10001\n10002\n");
        EXPECT_EQ(console_stamp(), kCatalogue);
        EXPECT_EQ(sqlite("select data_time from data_time_info where id = 3;"), "500\n");
        // Only the missing package was asked again.
        const auto asked = data_server.bodies(ls::kPkgInfoEx);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_LT(asked[1].size(), asked[0].size());
    }
    ustd::net::asio::tcp_release();
    ustd::net::asio::udp_release();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
