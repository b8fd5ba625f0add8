// The client agent service end to end on loopback: stand-in agents (their own encoder and
// decoder) log in over TCP, pull lists, receive pushes, are closed when idle on the driven
// clock; the UDP discovery is answered for known, enabled PCs; a wake-up sends the magic packet
// to a test socket. Other loopback source addresses (127.0.0.2, ...) play other café PCs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bc/ClientMgr.h"
#include "bcbs/bcbs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"
#include "services/BsClientMgrService.h"
#include "services/BvClientMgrService.h"
#include "services/CDPMgrService.h"
#include "services/LsvservertcpmgrService.h"
#include "config/Inicfghelper.h"
#include "config/ProcessSafeInicfghelper.h"
#include "services/ClientNoticeService.h"
#include "clients/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "lumisk_core/log_capture.h"
#include "orvandel/temp_dir.h"
#include "peers/agent_standin.h"
#include "peers/socket_io.h"
#include "sqlite/db_api.h"
#include "support/eventually.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/logger.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace {

using peers::AgentStandin;
namespace bcbs = pkt::bcbs;

// A UDP log-in sent from `local_ip`, its answer looked for later without waiting.
class PendingUdpLogin {
public:
    PendingUdpLogin(uint16_t port, const char* local_ip) : fd_(peers::udp_socket_from(local_ip)) {
        const sockaddr_in to = peers::loopback_address(port);
        const std::vector<char> datagram = AgentStandin::frame(AgentStandin::empty_request(bcbs::kUdpLogin));
        sent_ = fd_ >= 0 && ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                     sizeof to) == static_cast<ssize_t>(datagram.size());
    }
    ~PendingUdpLogin() {
        if (fd_ >= 0) ::close(fd_);
    }
    PendingUdpLogin(const PendingUdpLogin&) = delete;
    PendingUdpLogin& operator=(const PendingUdpLogin&) = delete;
    bool sent() const { return sent_; }
    // Whether any datagram came back by now.
    bool answered() {
        char buf[2048];
        return ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0;
    }

private:
    int fd_;
    bool sent_ = false;
};

// The registry's store in memory.
class MemoryStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>&) override { return true; }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }
};

// Records the registry notices.
class Notices : public cs::ClientNoticeService {
public:
    void notify_client_client_online_status(uint32_t ip, uint32_t status) override {
        std::unique_lock<std::mutex> guard(lock);
        events.push_back(std::to_string(ip & 0xFF) + ":" + std::to_string(status));
        changed.notify_all();
        if (status == 1 && hold_online) {
            hold_online = false;
            held = true;
            changed.notify_all();
            changed.wait(guard, [&] { return !held; });
        }
    }
    void notify_client_infor_changed() override {}
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // The next online notice waits, on the thread that gives it, until release.
    void hold_next_online() {
        std::lock_guard<std::mutex> guard(lock);
        hold_online = true;
    }
    bool wait_held() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
    // Waits until the last notice is `event`.
    bool wait_last(const std::string& event) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return !events.empty() && events.back() == event; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool hold_online = false;
    bool held = false;
};

// Waits until `done` holds.
template <class Done>
bool wait_until(Done done) {
    return support::eventually(done);
}

struct Answer {
    uint32_t cmd = 0;
    std::vector<char> packet;
    size_t pos = 16;  // after the 16-byte head
    uint32_t u32() {
        uint32_t v = 0;
        EXPECT_TRUE(AgentStandin::get_u32(packet, pos, v));
        return v;
    }
    std::string text() {
        std::string s;
        EXPECT_TRUE(AgentStandin::get_text(packet, pos, s));
        return s;
    }
};

class ClientAgentServiceTest : public support::ProcessStateTest {
protected:
    static constexpr const char* kDb = "bc_e2e_db";

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ustd::Clock::drive(1000, 1'700'000'000'000);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_TRUE(ustd::net::asio::udp_init());
        set_type(1);
        dir_.write("safecentercfg.ini", "");
        cybs::config::ProcessSafeInicfghelper::instance().init_ini_cfg_data(dir_.file("safecentercfg.ini"));
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, dir_.file("data.db")}));
        cache_ = std::make_unique<cy::dbdatacache::DbDataCache>(kDb, dir_.path());
        // The cache stores before it changes memory, so its tables must exist (init makes them).
        ASSERT_TRUE(cache_->init());
        registry_.set_store(std::make_shared<MemoryStore>());
        ASSERT_TRUE(registry_.init());
        add_pc("127.0.0.1", 0, "B");
        add_pc("127.0.0.3", 1, "B");  // disabled
        cs::ClientNoticeService::set(&notices_);
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));

        wol_fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(wol_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(wol_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        timeval tv{30, 0};
        ::setsockopt(wol_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

        mgr_ = std::make_unique<cybs::client::ClientMgr>();
        mgr_->set_context(cybs::client::AgentContext{cache_.get(), &registry_, drives_.get()});
        mgr_->set_listen_address("127.0.0.1");
        mgr_->set_wake_on_lan(cybs::client::WakeOnLanSettings{"127.0.0.1", ntohs(a.sin_port)});
        cybs::config::XmlConfig config;
        config.client_listen_port = 0;
        config.bs_listen_udp_port = 0;
        ASSERT_TRUE(mgr_->start(config));
        port_ = mgr_->tcp_port();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override {
        mgr_.reset();
        ustd::net::asio::tcp_release();
        ustd::net::asio::udp_release();
        cs::ClientNoticeService::set(nullptr);
        cache_.reset();
        cybs::db::DbRegistry::instance().clear();
        if (wol_fd_ >= 0) ::close(wol_fd_);
    }

    void set_type(int type) {
        dir_.write("orvandel.ini", "[Main]\r\nType=" + std::to_string(type) + "\r\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
    }

    void add_pc(const char* ip, uint32_t state, const std::string& group) {
        cs::ClientInfo r;
        r.client_ip = cybs::client::parse_client_ip(ip);
        r.client_mask = 0xFF000000u;
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(r.client_ip & 0xFF)};
        r.client_mac = cs::ClientMac::from_bytes(mac);
        r.client_state = state;
        r.client_group_name = group;
        r.set_name(std::string("pc") + ip);
        registry_.save_client_infor(r);
    }

    // Connects an agent from `ip` and logs it in; the LoginAck's result must be 0.
    std::unique_ptr<AgentStandin> login(uint32_t kind, const std::string& text1, const char* ip = "127.0.0.1") {
        auto agent = std::make_unique<AgentStandin>();
        EXPECT_TRUE(agent->connect(port_, ip));
        EXPECT_TRUE(agent->send_bytes(AgentStandin::frame(AgentStandin::login_packet(kind, text1, "t2", "t3"))));
        Answer a = read(*agent);
        EXPECT_EQ(a.cmd, bcbs::kLogin | bcbs::kAckBit);
        return agent;
    }

    static Answer read(AgentStandin& agent) {
        Answer a;
        if (!agent.read_packet(a.packet)) return a;
        size_t pos = 8;
        AgentStandin::get_u32(a.packet, pos, a.cmd);
        return a;
    }
    static Answer ask(AgentStandin& agent, uint32_t cmd) {
        EXPECT_TRUE(agent.send_bytes(AgentStandin::frame(AgentStandin::empty_request(cmd))));
        return read(agent);
    }

    orvtest::TempDir dir_;
    std::unique_ptr<cy::dbdatacache::DbDataCache> cache_;
    ClientManager registry_;
    Notices notices_;
    std::unique_ptr<platform::DriveMap> drives_;
    std::unique_ptr<cybs::client::ClientMgr> mgr_;
    uint16_t port_ = 0;
    int wol_fd_ = -1;
};

// A bar client logs in and receives the bar base record; index answers carry the stamp the
// following list answer carries; special-type-10 packages are left out, deleted ones show
// version 0xFFFFFFFF; a PC of client type 0 is told 0.
TEST_F(ClientAgentServiceTest, bar_client_login_and_lists) {
    cy::dbdatacache::BarBaseInfo base;
    base.bar_id = 4097;
    base.bar_name = "bar";
    base.bar_league_id = 7;
    base.bar_city_id = 21;
    cache_->set_bar_base_info(base);
    cy::dbdatacache::MenuInfo menu;
    menu.menu_id = 3;
    menu.menu_name = "games";
    menu.menu_image = "IMG";
    menu.menu_image_type = "png";
    cache_->set_menu_info({menu});
    cache_->set_data_time_info(4, 77, false);
    cache_->set_data_time_info(7, 99, false);
    cy::dbdatacache::PkgInfo p1;
    p1.pkg_id = 10001;
    p1.pkg_name = "one";
    p1.pkg_local_version = 5;
    p1.pkg_idc_delete_status = true;
    cy::dbdatacache::PkgInfo p2 = p1;
    p2.pkg_id = 10002;
    p2.pkg_specialtype = 10;
    bool is_new = false;
    cache_->set_map_pkg_info(p1, is_new);
    cache_->set_map_pkg_info(p2, is_new);

    auto agent = std::make_unique<AgentStandin>();
    ASSERT_TRUE(agent->connect(port_, "127.0.0.1"));
    ASSERT_TRUE(agent->send_bytes(AgentStandin::frame(AgentStandin::login_packet(0, "t1", "t2", "t3"))));
    Answer ack = read(*agent);
    ASSERT_EQ(ack.cmd, bcbs::kLogin | bcbs::kAckBit);
    EXPECT_EQ(ack.text(), "4097");
    EXPECT_EQ(ack.text(), "bar");
    EXPECT_EQ(ack.text(), "7");
    EXPECT_EQ(ack.text(), "21");
    ack.u32();
    EXPECT_EQ(ack.u32(), 0u);
    EXPECT_EQ(mgr_->get_bc_count(), 1u);
    EXPECT_EQ(mgr_->get_bc_text2(), "t2");

    Answer index = ask(*agent, bcbs::kMenuInfoIndex);
    EXPECT_EQ(index.cmd, bcbs::kMenuInfoIndex | bcbs::kAckBit);
    EXPECT_EQ(index.u32(), 77u);
    Answer menus = ask(*agent, bcbs::kMenuInfo);
    ASSERT_EQ(menus.cmd, bcbs::kMenuInfo | bcbs::kAckBit);
    ASSERT_EQ(menus.u32(), 1u);
    EXPECT_EQ(menus.u32(), 3u);
    menus.u32();
    EXPECT_EQ(menus.text(), "games");
    menus.u32();
    EXPECT_EQ(menus.text(), "");
    EXPECT_EQ(menus.text(), "");
    EXPECT_EQ(menus.text(), "png");  // image type before the image bytes
    EXPECT_EQ(menus.text(), "IMG");
    menus.u32();
    EXPECT_EQ(menus.u32(), 77u);

    Answer pkgs = ask(*agent, bcbs::kPkgInfo);
    ASSERT_EQ(pkgs.cmd, bcbs::kPkgInfo | bcbs::kAckBit);
    ASSERT_EQ(pkgs.u32(), 1u);
    EXPECT_EQ(pkgs.u32(), 10001u);
    EXPECT_EQ(pkgs.text(), "one");
    for (int i = 0; i < 4; ++i) pkgs.u32();
    for (int i = 0; i < 5; ++i) pkgs.text();
    for (int i = 0; i < 4; ++i) pkgs.u32();
    EXPECT_EQ(pkgs.u32(), 0xFFFFFFFFu);
    pkgs.text();
    pkgs.u32();
    EXPECT_EQ(pkgs.u32(), 99u);

    Answer type = ask(*agent, bcbs::kQueryBarClientType);
    EXPECT_EQ(type.cmd, bcbs::kQueryBarClientType | bcbs::kAckBit);
    EXPECT_EQ(type.u32(), 0u);
}

// The package list as the encoder writes it, built straight from the cache's shared copy.
std::vector<char> encoder_pkg_list(cy::dbdatacache::DbDataCache& cache) {
    pkt::bcbs::Packet<pkt::bcbs::PkgInfoAck, pkt::bcbs::kPkgInfo | pkt::bcbs::kAckBit> ack;
    ack.data_stamp = cache.get_data_time(7);
    for (const auto& p : *cache.get_pkg_info_snapshot()) {
        if (p.pkg_specialtype != 10) ack.packages.push_back(cybs::client::make_pkg_item(p, true));
    }
    std::vector<char> body;
    EXPECT_TRUE(pkt::bcbs::PacketIo::write(ack, body));
    return body;
}

// A list far larger than a socket buffer reaches two agents byte for byte as the encoder writes
// it, while the first agent reads only after the second (its tail waits in the send queue);
// a change of one package and a change of the stamp alone each reach the next answer.
TEST_F(ClientAgentServiceTest, big_package_list_is_the_encoders_bytes_and_follows_changes) {
    bool is_new = false;
    for (uint32_t i = 1; i <= 4000; ++i) {
        cy::dbdatacache::PkgInfo p;
        p.pkg_id = 20000 + i;
        p.pkg_name = "game " + std::to_string(i);
        p.pkg_down_path = "E:\\games\\g" + std::to_string(i);
        p.pkg_run_exe = "bin\\run" + std::to_string(i) + ".exe";
        p.pkg_specialtype = i % 500 == 0 ? 10 : 1;
        cache_->set_map_pkg_info(p, is_new);
    }
    cache_->set_data_time_info(7, 5, false);
    auto first = login(0, "a");
    auto second = login(0, "b");
    const std::vector<char> expected = encoder_pkg_list(*cache_);
    ASSERT_GT(expected.size(), 400000u);
    ASSERT_TRUE(first->send_bytes(AgentStandin::frame(AgentStandin::empty_request(bcbs::kPkgInfo))));
    ASSERT_TRUE(second->send_bytes(AgentStandin::frame(AgentStandin::empty_request(bcbs::kPkgInfo))));
    std::vector<char> got;
    ASSERT_TRUE(second->read_packet(got));
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(first->read_packet(got));
    EXPECT_TRUE(got == expected);

    cy::dbdatacache::PkgInfo changed;
    ASSERT_TRUE(cache_->get_pkg_info(20007, changed));
    changed.pkg_name = "renamed";
    cache_->set_map_pkg_info(changed, is_new);
    Answer after_change = ask(*first, bcbs::kPkgInfo);
    EXPECT_TRUE(after_change.packet == encoder_pkg_list(*cache_));
    EXPECT_FALSE(after_change.packet == expected);

    cache_->set_data_time_info(7, 6, false);
    Answer after_stamp = ask(*second, bcbs::kPkgInfo);
    EXPECT_TRUE(after_stamp.packet == encoder_pkg_list(*cache_));
    EXPECT_EQ(after_stamp.packet.size(), after_change.packet.size());
    EXPECT_FALSE(after_stamp.packet == after_change.packet);
}

// Requests before log-in get no answer and leave the link open; a broken frame closes only its
// own link while another agent is still served; an unknown PC still logs in and is told type 1.
TEST_F(ClientAgentServiceTest, bad_input_is_refused_and_others_are_served) {
    AgentStandin early;
    ASSERT_TRUE(early.connect(port_, "127.0.0.2"));
    ASSERT_TRUE(early.send_bytes(AgentStandin::frame(AgentStandin::empty_request(bcbs::kMenuInfoIndex))));
    ASSERT_TRUE(early.send_bytes(AgentStandin::frame(AgentStandin::login_packet(0, "a", "b", "c"))));
    Answer first = read(early);
    EXPECT_EQ(first.cmd, bcbs::kLogin | bcbs::kAckBit);  // the index request before it got nothing
    EXPECT_EQ(ask(early, bcbs::kQueryBarClientType).u32(), 1u);

    AgentStandin garbage;
    ASSERT_TRUE(garbage.connect(port_, "127.0.0.4"));
    ASSERT_TRUE(garbage.send_bytes({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}));
    std::vector<char> nothing;
    EXPECT_FALSE(garbage.read_packet(nothing));  // closed

    Answer alive = ask(early, bcbs::kKeepAlive);
    EXPECT_EQ(alive.cmd, bcbs::kKeepAlive | bcbs::kAckBit);
    EXPECT_EQ(alive.u32(), 0u);
}

// One PC floods the agent port with 10,000 requests before logging in while another PC logs in:
// the flood costs a few log lines and one summary that names its count; the other PC's lines are
// all there.
TEST_F(ClientAgentServiceTest, flood_before_log_in_is_summarised_in_the_log) {
    ustd::log::Logger& log = ustd::log::Logger::instance();
    log.set_directory(dir_.path().c_str());
    log.set_name("flood");
    log.set_outputs(ustd::log::kOutputFile);
    log.set_format(0);
    log.set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo | ustd::log::kWarning |
                 ustd::log::kError);  // the server's mask

    AgentStandin flooder;
    ASSERT_TRUE(flooder.connect(port_, "127.0.0.2"));
    const std::vector<char> request = AgentStandin::frame(AgentStandin::empty_request(bcbs::kMenuInfoIndex));
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<char> bytes;
        for (int i = 0; i < 500; ++i) bytes.insert(bytes.end(), request.begin(), request.end());
        ASSERT_TRUE(flooder.send_bytes(bytes));
    }
    auto other = login(0, "t1", "127.0.0.1");
    // The flooder's own log-in answer comes after all its requests were handled.
    ASSERT_TRUE(flooder.send_bytes(AgentStandin::frame(AgentStandin::login_packet(0, "a", "b", "c"))));
    EXPECT_EQ(read(flooder).cmd, bcbs::kLogin | bcbs::kAckBit);

    ustd::Clock::advance(1000);
    log.tick();
    const ustd::LocalTime now = ustd::Clock::local_time();
    char name[32];
    std::snprintf(name, sizeof name, "flood%04u%02u%02u.log", now.year, now.month, now.day);
    const std::string text = dir_.read(name);
    log.set_outputs(ustd::log::kOutputConsole);
    auto count = [&text](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_LT(text.size(), 4096u) << text;
    EXPECT_EQ(count("pkt=0x00000005"), ustd::log::Logger::kPeerLinesPerSecond);
    // Each line names the address its request came from.
    const size_t first = text.find("pkt=0x00000005");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.substr(first, text.find('\n', first) - first).find("127.0.0.2"), std::string::npos) << text;
    // 10,000 refused requests less the five written; the flooder's own log-in line is logged
    // after its answer is sent, so it may fall into this second or the next.
    const size_t at = text.find(" similar lines from 127.0.0.2 suppressed");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t number = text.rfind(' ', at - 1) + 1;
    const unsigned long suppressed = std::stoul(text.substr(number, at - number));
    EXPECT_GE(suppressed, 9995u) << text;
    EXPECT_LE(suppressed, 9996u) << text;
    EXPECT_EQ(count("similar lines"), 1u) << text;
    EXPECT_GE(count("barclient login ack"), 1u) << text;  // the other PC's log-in is there
}

// The console's change of the bar-client settings reaches every logged-in bar client unasked.
TEST_F(ClientAgentServiceTest, bar_client_settings_are_pushed_after_a_change) {
    auto a = login(0, "x");
    auto b = login(0, "y", "127.0.0.2");
    cache_->set_bc_param_info({{"key1", "v1"}, {"key2", "v2"}});
    mgr_->push_bc_param_info();
    for (auto* agent : {a.get(), b.get()}) {
        Answer push = read(*agent);
        ASSERT_EQ(push.cmd, bcbs::kQueryBarclientParamInfo | bcbs::kAckBit);
        ASSERT_EQ(push.u32(), 2u);
        EXPECT_EQ(push.text(), "key1");
        EXPECT_EQ(push.text(), "v1");
        EXPECT_EQ(push.text(), "key2");
        EXPECT_EQ(push.text(), "v2");
    }
}

// A silent link is closed by the idle check once more than 60 s passed on the service clock;
// a link that sends a keep-alive every 30 s stays open.
TEST_F(ClientAgentServiceTest, idle_links_are_closed_on_the_driven_clock) {
    auto silent = login(0, "s", "127.0.0.2");
    auto talker = login(0, "t");
    for (int step = 0; step < 4; ++step) {
        ustd::Clock::advance(30000);
        Answer a = ask(*talker, bcbs::kKeepAlive);
        ASSERT_EQ(a.cmd, bcbs::kKeepAlive | bcbs::kAckBit) << step;
    }
    std::vector<char> none;
    EXPECT_FALSE(silent->read_packet(none));  // closed by the server
    EXPECT_EQ(ask(*talker, bcbs::kKeepAlive).cmd, bcbs::kKeepAlive | bcbs::kAckBit);
}

// A step of the calendar ends no agent link that keeps talking and keeps no silent one open: the
// idle limit runs on the steady clock. The step comes right after the log-ins.
TEST_F(ClientAgentServiceTest, a_calendar_step_ends_no_talking_agent_and_keeps_no_silent_one) {
    constexpr int64_t kHourMs = 3600000;
    for (const int64_t step_ms : {int64_t{90000}, 2 * kHourMs, 24 * kHourMs, -2 * kHourMs}) {
        SCOPED_TRACE(step_ms);
        auto silent = login(0, "s", "127.0.0.2");
        auto talker = login(0, "t");
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step_ms);
        for (int step = 0; step < 4; ++step) {  // an idle check every 5 s
            ustd::Clock::advance(5000);
            ASSERT_EQ(ask(*talker, bcbs::kKeepAlive).cmd, bcbs::kKeepAlive | bcbs::kAckBit) << step;
        }
        ustd::Clock::advance(45000);  // 65 s after the log-ins, 45 s after the talker's last request
        EXPECT_TRUE(peers::wait_closed(silent->raw_fd()));
        EXPECT_EQ(ask(*talker, bcbs::kKeepAlive).cmd, bcbs::kKeepAlive | bcbs::kAckBit);
    }
}

// Task agents: a second log-in from the same PC replaces the first session (offline, then
// online notice); kind 1 with an empty text 1 is an init agent, which only answers the special
// package; the server time is the service clock's.
TEST_F(ClientAgentServiceTest, task_and_init_agents) {
    auto first = login(1, "bt");
    auto second = login(1, "bt");
    EXPECT_EQ(mgr_->get_bt_count(), 1u);
    EXPECT_EQ(notices_.take(), (std::vector<std::string>{"1:1", "1:0", "1:1"}));
    Answer time = ask(*second, bcbs::kQueryServerTime);
    ASSERT_EQ(time.cmd, bcbs::kQueryServerTime | bcbs::kAckBit);
    EXPECT_EQ(time.u32(), 1'700'000'000u);
    EXPECT_EQ(time.u32(), 0u);

    auto init = login(1, "");
    EXPECT_EQ(mgr_->get_bi_count(), 1u);
    cy::dbdatacache::PkgInfo special;
    special.pkg_id = 42;
    special.pkg_specialtype = 3;
    special.pkg_down_path = "E:\\tools";
    bool is_new = false;
    cache_->set_map_pkg_info(special, is_new);
    ASSERT_TRUE(init->send_bytes(AgentStandin::frame(AgentStandin::u32_request(bcbs::kQuerySpecialPkg, 3))));
    Answer pkg = read(*init);
    ASSERT_EQ(pkg.cmd, bcbs::kQuerySpecialPkg | bcbs::kAckBit);
    EXPECT_EQ(pkg.u32(), 42u);
    ASSERT_TRUE(init->send_bytes(AgentStandin::frame(
        AgentStandin::empty_request(bcbs::kQueryAutoRunTaskInfo))));  // not for init agents
    ASSERT_TRUE(init->send_bytes(AgentStandin::frame(AgentStandin::u32_request(bcbs::kQuerySpecialPkg, 9))));
    Answer none = read(*init);
    ASSERT_EQ(none.cmd, bcbs::kQuerySpecialPkg | bcbs::kAckBit);
    none.pos = none.packet.size() - 4;
    EXPECT_EQ(none.u32(), 1u);
}

// A log-in that the link's close overtakes while it runs (the server closed the link meanwhile,
// as its log-in deadline or the descriptor reserve may) leaves no session behind: the PC is not
// shown online for a link that has gone. A safety-centre session of the same link, the last the
// close drops, shows when the close has run.
TEST_F(ClientAgentServiceTest, a_login_its_links_close_overtakes_leaves_no_session) {
    auto agent = login(3, "p");
    ASSERT_EQ(mgr_->get_bp_count(), 1u);
    notices_.hold_next_online();
    ASSERT_TRUE(agent->send_bytes(AgentStandin::frame(AgentStandin::login_packet(1, "bt", "t2", "t3"))));
    ASSERT_TRUE(notices_.wait_held());
    const std::vector<uint32_t> links = mgr_->listener().links_older_than(0);
    ASSERT_EQ(links.size(), 1u);
    ustd::net::asio::tcp::TcpPool::instance().close(links[0]);
    ASSERT_TRUE(wait_until([&] { return mgr_->get_bp_count() == 0; }));
    notices_.release();
    EXPECT_TRUE(notices_.wait_last("1:0"));
    EXPECT_EQ(mgr_->get_bt_count(), 0u);
}

// The safety-centre lists come from the ini file, and a rewrite is pushed to every agent.
TEST_F(ClientAgentServiceTest, safety_centre_lists_and_push) {
    dir_.write("safecentercfg.ini", "[HostsDeny]\r\na.com=\r\nb.com=\r\n");
    auto bp = login(3, "p");
    Answer a = ask(*bp, bcbs::kQueryProcessSafeInfo);
    ASSERT_EQ(a.cmd, bcbs::kQueryProcessSafeInfo | bcbs::kAckBit);
    ASSERT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.text(), "a.com");
    EXPECT_EQ(a.u32(), 8u);
    EXPECT_EQ(a.text(), "b.com");
    EXPECT_EQ(a.u32(), 8u);
    EXPECT_EQ(a.u32(), 0u);

    dir_.write("safecentercfg.ini", "[General]\r\noptions=5\r\n[ProcessDeny]\r\nx.exe=\r\n[WindowDeny]\r\nx.exe=\r\n");
    mgr_->push_process_safe_info();
    Answer p = read(*bp);
    ASSERT_EQ(p.cmd, bcbs::kQueryProcessSafeInfo | bcbs::kAckBit);
    ASSERT_EQ(p.u32(), 2u);
    EXPECT_EQ(p.text(), "x.exe");
    EXPECT_EQ(p.u32(), 2u);
    EXPECT_EQ(p.text(), "x.exe");
    EXPECT_EQ(p.u32(), 4u);
    EXPECT_EQ(p.u32(), 5u);
}

// The UDP log-in is answered with the TCP port for a known, enabled PC only, and not at all on a
// secondary server.
TEST_F(ClientAgentServiceTest, udp_login_answered_for_known_enabled_pcs) {
    std::vector<char> answer;
    ASSERT_TRUE(AgentStandin::udp_login(mgr_->udp_port(), answer, "127.0.0.1", 30000));
    ASSERT_EQ(answer.size(), 18u);
    size_t pos = 8;
    uint32_t cmd = 0;
    AgentStandin::get_u32(answer, pos, cmd);
    EXPECT_EQ(cmd, bcbs::kUdpLogin | bcbs::kAckBit);
    EXPECT_EQ((static_cast<uint8_t>(answer[16]) << 8) | static_cast<uint8_t>(answer[17]), port_);

    // The server reads its socket's datagrams one at a time, in order: the known PC's answer
    // comes after the two asked before were handled.
    PendingUdpLogin unknown(mgr_->udp_port(), "127.0.0.2"), disabled(mgr_->udp_port(), "127.0.0.3");
    ASSERT_TRUE(unknown.sent() && disabled.sent());
    ASSERT_TRUE(AgentStandin::udp_login(mgr_->udp_port(), answer, "127.0.0.1", 30000));
    EXPECT_FALSE(unknown.answered()) << "unknown PC";
    EXPECT_FALSE(disabled.answered()) << "disabled PC";
    // A secondary server answers no log-in, so no later answer can follow: the line it logs when
    // it turns the request away (and returns) shows the request was handled.
    set_type(0);
    lumisk_test::LogCapture log;
    PendingUdpLogin secondary(mgr_->udp_port(), "127.0.0.1");
    ASSERT_TRUE(secondary.sent());
    ASSERT_TRUE(support::eventually([&] { return log.text().find("[IP:127.0.0.1]") != std::string::npos; },
                                    std::chrono::seconds(10), std::chrono::milliseconds(1)))
        << log.text();
    EXPECT_FALSE(secondary.answered()) << "secondary server";
}

// "Wakeup" sends the 102-byte magic packet of the PC's MAC to the configured address; the same
// word in other letter case goes to the PC's agents as an ordinary command.
TEST_F(ClientAgentServiceTest, wakeup_sends_the_magic_packet_and_other_commands_go_to_agents) {
    auto bc = login(0, "x");
    auto bt = login(1, "y");
    mgr_->process_client_cmd({{0x7F000001u, "Wakeup"}, {0x7F000001u, "wakeup"}});
    uint8_t buf[256];
    const ssize_t n = ::recv(wol_fd_, buf, sizeof buf, 0);
    ASSERT_EQ(n, 102);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0xFF);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
    for (int r = 0; r < 16; ++r) {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[6 + r * 6 + i], mac[i]);
    }
    for (auto* agent : {bc.get(), bt.get()}) {
        Answer c = read(*agent);
        ASSERT_EQ(c.cmd, bcbs::kClientCommd);
        EXPECT_EQ(c.u32(), 0x7F000001u);
        EXPECT_EQ(c.text(), "wakeup");
    }
}

// A packet of the agent family built by hand: head words 0, 0, the id and the total length.
std::vector<char> raw_packet(uint32_t cmd, const std::vector<char>& body) {
    std::vector<char> p;
    auto put = [&p](uint32_t v) {
        for (int i = 3; i >= 0; --i) p.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(0);
    put(0);
    put(cmd);
    put(static_cast<uint32_t>(16 + body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

void put_u32(std::vector<char>& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<char>(v >> (8 * i)));
}
void put_text(std::vector<char>& o, const std::string& s) {
    put_u32(o, static_cast<uint32_t>(s.size()));
    o.insert(o.end(), s.begin(), s.end());
}

// Boot tasks go to the PC's group only (exact case), enabled ones only; a download-and-run task
// carries its file read from the drive folder, and a path leaving the drive is refused.
TEST_F(ClientAgentServiceTest, boot_tasks_follow_group_and_confine_files) {
    std::filesystem::create_directories(dir_.file("drives/D/tools"));
    dir_.write("drives/D/tools/run.bat", "echo hi");
    auto task = [](uint32_t id, uint32_t type, std::vector<std::string> groups, std::string path, uint32_t enable) {
        cy::dbdatacache::AutoRunTaskInfo t;
        t.auto_run_task_id = id;
        t.auto_run_task_name = "task" + std::to_string(id);
        t.auto_run_task_type = type;
        t.target_client_group = std::move(groups);
        if (type == 1) t.run_file_path = path;
        else t.down_run_file_path = path;
        t.enable = enable;
        return t;
    };
    cache_->set_map_autorun_task_info(task(1, 1, {"A", "B"}, "C:\\x.exe", 1));
    cache_->set_map_autorun_task_info(task(2, 1, {"b"}, "C:\\y.exe", 1));
    cache_->set_map_autorun_task_info(task(3, 2, {"B"}, "D:\\tools\\run.bat", 1));
    cache_->set_map_autorun_task_info(task(4, 2, {"B"}, "D:\\..\\..\\etc\\passwd.txt", 1));
    cache_->set_map_autorun_task_info(task(5, 1, {"B"}, "C:\\z.exe", 0));
    auto bt = login(1, "bt");
    Answer a = ask(*bt, bcbs::kQueryAutoRunTaskInfo);
    ASSERT_EQ(a.cmd, bcbs::kQueryAutoRunTaskInfo | bcbs::kAckBit);
    ASSERT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.u32(), 1u);
    a.text();
    EXPECT_EQ(a.u32(), 1u);
    a.u32();
    EXPECT_EQ(a.text(), "C:\\x.exe");
    EXPECT_EQ(a.text(), "");
    EXPECT_EQ(a.text(), "");
    a.text();
    EXPECT_EQ(a.u32(), 3u);
    a.text();
    EXPECT_EQ(a.u32(), 2u);
    a.u32();
    EXPECT_EQ(a.text(), "");
    EXPECT_EQ(a.text(), "echo hi");
    EXPECT_EQ(a.text(), "bat");
}

// A speed report changes the record of the link's own PC, never the address its body names;
// shortcut rows match the PC's group without case; an unknown PC gets an empty list, flag 1.
TEST_F(ClientAgentServiceTest, speed_report_and_shortcuts) {
    auto bt = login(1, "bt");
    std::vector<char> body;
    put_u32(body, 1);
    put_text(body, "127.0.0.3");
    put_text(body, "");
    put_u32(body, 1000);
    ASSERT_TRUE(bt->send_bytes(AgentStandin::frame(raw_packet(bcbs::kReportNetCardSpeed, body))));
    EXPECT_EQ(ask(*bt, bcbs::kKeepAlive).cmd,
              bcbs::kKeepAlive | bcbs::kAckBit);  // the report was handled before this answer
    cs::ClientInfo own, named;
    ASSERT_TRUE(registry_.find_client_infor_by_ip(0x7F000001u, own));
    ASSERT_TRUE(registry_.find_client_infor_by_ip(0x7F000003u, named));
    EXPECT_EQ(own.net_card_speed, 1000u);
    EXPECT_EQ(named.net_card_speed, 0u);

    // The shortcut tables are read from the database on each request.
    ASSERT_TRUE(cybs::db::exec_cmd(kDb,
                                   "create table if not exists desktop_shutcut_info(shortcut_id bigint, shortcut_type bigint, "
                                   "shortcut_sub_type bigint, shortcut_app_id bigint, shortcut_app_type bigint, "
                                   "shortcut_name varchar(255), shortcut_param varchar(255))"));
    ASSERT_TRUE(cybs::db::exec_cmd(kDb,
                                   "create table if not exists desktop_shutcutandgroup_info(shortcutgroup_id bigint, "
                                   "shortcutgroup_pos bigint, shortcutgroup_name varchar(255))"));
    cy::dbdatacache::DeskTopShortCutInfo sc;
    sc.shortcut_id = 7;
    sc.shortcut_type = 2;
    sc.shortcut_name = "game";
    cache_->set_desktop_shutcut_info({sc});
    cache_->set_desktop_shutcutandgroup_info({{7, "b", 3}, {7, "other", 4}});
    Answer s = ask(*bt, bcbs::kQueryDeskTopShortCutInfo);
    ASSERT_EQ(s.cmd, bcbs::kQueryDeskTopShortCutInfo | bcbs::kAckBit);
    ASSERT_EQ(s.u32(), 1u);
    EXPECT_EQ(s.u32(), 7u);
    EXPECT_EQ(s.u32(), 3u);
    EXPECT_EQ(s.u32(), 2u);
    s.u32();
    EXPECT_EQ(s.text(), "game");
    s.text();
    EXPECT_EQ(s.text(), "");  // no icon file: sent without icon
    s.u32();
    s.u32();
    EXPECT_EQ(s.u32(), 0u);

    auto stranger = login(1, "bt", "127.0.0.2");
    Answer none = ask(*stranger, bcbs::kQueryDeskTopShortCutInfo);
    ASSERT_EQ(none.cmd, bcbs::kQueryDeskTopShortCutInfo | bcbs::kAckBit);
    EXPECT_EQ(none.u32(), 0u);
    EXPECT_EQ(none.u32(), 1u);
}

// Fakes of the neighbouring services: they record what reached them.
class Services : public cybs::lsvs::LsvservertcpmgrService,
                 public CDPMgrService,
                 public cybs::bv::BvClientMgrService,
                 public cybs::bs::BsClientMgrService {
public:
    void send_pkg_click(const cybs::lsvs::PkgClickReport& r) override {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back("click " + std::to_string(r.bar_id) + " " + std::to_string(r.pkg_id) + " " + r.client_text +
                      " " + r.mac_text.substr(0, 12));
    }
    void post_report(uint32_t ip, const std::string& text, const std::string&, const std::array<uint32_t, 5>& rec) override {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back("play " + std::to_string(ip & 0xFF) + " " + text + " " + std::to_string(rec[4]));
    }
    void send_packet_to_all(const pkt::bsbv::PacketHead& packet) override {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back("console " + std::to_string(packet.cmd_id));
    }
    bool has_client(uint32_t ip) override { return ip == 0x0A000002u; }
    bool convert_client_path(uint32_t, uint32_t pkg_id, std::string& path) override {
        if (pkg_id != 10001) return false;
        path = "F:\\games\\one";
        return true;
    }
    bool convert_client_path_ex(uint32_t, std::string&) override { return false; }
    bool get_second_paths(uint32_t, std::map<uint32_t, std::string>& out) override {
        out = {{2, "G:\\b"}, {1, "G:\\a"}};
        return true;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    std::mutex lock;
    std::vector<std::string> log;
};

// Click and play-time reports reach the cloud link and the game-play reporter with the
// session's texts; the current speed goes to the consoles; a PC whose game server is not a
// connected secondary server gets no second-path answer, one whose server is gets its table
// in key order and converted package paths.
TEST_F(ClientAgentServiceTest, reports_and_secondary_server_paths) {
    Services services;
    cybs::lsvs::LsvservertcpmgrService::set(&services);
    CDPMgrService::set(&services);
    cybs::bv::BvClientMgrService::set(&services);
    cybs::bs::BsClientMgrService::set(&services);
    cy::dbdatacache::BarBaseInfo base;
    base.bar_id = 55;
    cache_->set_bar_base_info(base);
    cy::dbdatacache::PkgInfo p1;
    p1.pkg_id = 10001;
    p1.pkg_down_path = "E:\\one";
    bool is_new = false;
    cache_->set_map_pkg_info(p1, is_new);

    auto bc = login(0, "t1");
    std::vector<char> click;
    put_u32(click, 10001);
    put_u32(click, 0);
    std::vector<char> play;
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u}) put_u32(play, v);
    std::vector<char> speed;
    put_u32(speed, 2);
    put_text(speed, "x");
    for (uint32_t v : {3u, 4u, 5u}) put_u32(speed, v);
    ASSERT_TRUE(bc->send_bytes(AgentStandin::frame(raw_packet(bcbs::kReportPkgClickedInfo, click))));
    ASSERT_TRUE(bc->send_bytes(AgentStandin::frame(raw_packet(bcbs::kReportPkgOnlineTimeInfo, play))));
    ASSERT_TRUE(bc->send_bytes(AgentStandin::frame(
        AgentStandin::empty_request(bcbs::kPkgSecondPathInfo))));  // no session: no answer
    EXPECT_EQ(ask(*bc, bcbs::kKeepAlive).cmd, bcbs::kKeepAlive | bcbs::kAckBit);
    auto bt = login(1, "bt");
    ASSERT_TRUE(bt->send_bytes(AgentStandin::frame(raw_packet(bcbs::kReportNetCardCurSpeed, speed))));
    EXPECT_EQ(ask(*bt, bcbs::kKeepAlive).cmd, bcbs::kKeepAlive | bcbs::kAckBit);
    EXPECT_EQ(services.take(),
              (std::vector<std::string>{"click 55 10001 t1 001122334401", "play 1 t1 5",
                                        "console " + std::to_string(pkt::bsbv::kReportNetCardCurSpeed)}));

    cs::ClientInfo pc;
    add_pc("127.0.0.5", 0, "B");
    ASSERT_TRUE(registry_.find_client_infor_by_ip(0x7F000005u, pc));
    pc.game_server_ip = 0x0A000002u;
    registry_.save_client_infor(pc);
    auto served = login(0, "t1", "127.0.0.5");
    Answer paths = ask(*served, bcbs::kPkgSecondPathInfo);
    ASSERT_EQ(paths.cmd, bcbs::kPkgSecondPathInfo | bcbs::kAckBit);
    ASSERT_EQ(paths.u32(), 2u);
    EXPECT_EQ(paths.u32(), 1u);
    EXPECT_EQ(paths.text(), "G:\\a");
    paths.text();
    EXPECT_EQ(paths.u32(), 2u);
    Answer pkgs = ask(*served, bcbs::kPkgInfo);
    ASSERT_EQ(pkgs.cmd, bcbs::kPkgInfo | bcbs::kAckBit);
    ASSERT_EQ(pkgs.u32(), 1u);
    pkgs.u32();
    pkgs.text();
    for (int i = 0; i < 4; ++i) pkgs.u32();
    pkgs.text();
    EXPECT_EQ(pkgs.text(), "F:\\games\\one");

    cybs::lsvs::LsvservertcpmgrService::set(nullptr);
    CDPMgrService::set(nullptr);
    cybs::bv::BvClientMgrService::set(nullptr);
    cybs::bs::BsClientMgrService::set(nullptr);
}

}  // namespace
