// The gateway client and the data-server speed test with recording senders: the choice of the
// node, answers that nobody asked for, the fallback after a requery, the gateway's index and list
// exchange, the unusable gateway addresses and the resolv.conf reader.
#include <gtest/gtest.h>

#include <map>

#include "ibg/IbgMgr.h"
#include "ibg/ResolvConf.h"
#include "lsvs/LsvsudpMgr.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

namespace ls = pkt::lsvsbsibs;
namespace gw = pkt::bsgif;
using cybs::lsvs::LsvsNode;
using cybs::lsvs::LsvsudpMgr;

struct NodeSpec {
    const char* address;
    uint32_t port;
    uint32_t load;
    uint32_t group;
};

LsvsNode node(const NodeSpec& s) {
    LsvsNode n;
    n.info.address = s.address;
    n.info.port = s.port;
    n.info.load = s.load;
    n.info.group = s.group;
    return n;
}

class SpeedTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        connects_ = 0;
        probes_.clear();
        LsvsudpMgr::Hooks hooks;
        hooks.send_probe = [this](const std::string& ip, uint16_t port) {
            probes_.push_back(ip + ":" + std::to_string(port));
            return true;
        };
        hooks.connect = [this] { ++connects_; };
        mgr_ = std::make_unique<LsvsudpMgr>(hooks);
    }
    void TearDown() override {
        mgr_.reset();
    }
    void answer(const std::string& ip, uint16_t port, uint32_t load) {
        auto p = std::make_shared<ls::Packet<ls::UdpPacketTestAck, ls::kUdpPacketTest | ls::kAckBit>>();
        p->score = load;
        LsvsudpMgr::PacketPtr head = p;
        mgr_->on_packet_udp_test_speed_ack(1, head, ip, port);
    }

    std::unique_ptr<LsvsudpMgr> mgr_;
    std::vector<std::string> probes_;
    int connects_ = 0;
};

// The node that answers eight times picks the least-loaded answering node of its own group;
// ties go to it, other groups and silent nodes never win.
TEST_F(SpeedTest, choice_table) {
    struct Case {
        const char* name;
        std::vector<NodeSpec> nodes;
        std::vector<std::pair<int, uint32_t>> answers;  // (node, load) before the trigger's eight
        int trigger;                                     // answers eight times at load 50
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"alone", {{"127.0.0.1", 7000, 9, 1}}, {}, 0, "127.0.0.1:7000"},
        {"lower load in group wins", {{"127.0.0.1", 7000, 9, 1}, {"127.0.0.2", 7000, 9, 1}}, {{1, 10}}, 0,
         "127.0.0.2:7000"},
        {"other group never", {{"127.0.0.1", 7000, 9, 1}, {"127.0.0.2", 7000, 9, 2}}, {{1, 1}}, 0, "127.0.0.1:7000"},
        {"silent node never", {{"127.0.0.1", 7000, 9, 1}, {"127.0.0.2", 7000, 1, 1}}, {}, 0, "127.0.0.1:7000"},
        {"tie goes to trigger", {{"127.0.0.2", 7000, 9, 1}, {"127.0.0.1", 7000, 9, 1}}, {{0, 50}}, 1,
         "127.0.0.1:7000"},
        {"same address other port", {{"127.0.0.1", 7000, 9, 1}, {"127.0.0.1", 7001, 9, 1}}, {{1, 20}}, 0,
         "127.0.0.1:7001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<LsvsNode> nodes;
        for (const NodeSpec& s : c.nodes) nodes.push_back(node(s));
        mgr_->set_node_list(nodes);
        mgr_->do_udp_test_speed();
        for (auto [index, load] : c.answers) answer(c.nodes[index].address, c.nodes[index].port, load);
        const NodeSpec& t = c.nodes[c.trigger];
        for (int i = 0; i < 8; ++i) answer(t.address, t.port, 50);
        auto chosen = [this] {
            const cybs::lsvs::LsvsNodeInfo n = mgr_->get_chosen_node();
            return n.address + ":" + std::to_string(n.port);
        };
        EXPECT_EQ(chosen(), c.chosen);
        EXPECT_EQ(connects_, 1);
        // A ninth answer from anyone changes nothing.
        for (const NodeSpec& n : c.nodes) answer(n.address, n.port, 0);
        EXPECT_EQ(chosen(), c.chosen);
        EXPECT_EQ(connects_, 1);
    }
}

// Answers from another address or port, or to a probe never sent, change nothing.
TEST_F(SpeedTest, unasked_answers_change_nothing) {
    mgr_->set_node_list({node({"127.0.0.1", 7000, 9, 1})});
    answer("127.0.0.1", 7000, 1);  // before any probe
    EXPECT_EQ(mgr_->nodes()[0].answers, 0u);
    mgr_->do_udp_test_speed();
    answer("127.0.0.1", 7001, 1);
    answer("127.0.0.3", 7000, 1);
    EXPECT_EQ(mgr_->nodes()[0].answers, 0u);
    EXPECT_EQ(mgr_->nodes()[0].info.load, 9u);
    answer("127.0.0.1", 7000, 4);
    EXPECT_EQ(mgr_->nodes()[0].answers, 1u);
    EXPECT_EQ(mgr_->nodes()[0].info.load, 4u);
}

// Rounds probe each node at most once per 500 ms; an empty list sends nothing.
TEST_F(SpeedTest, rounds_respect_the_probe_gap) {
    mgr_->do_udp_test_speed();
    EXPECT_TRUE(probes_.empty());
    mgr_->set_node_list({node({"127.0.0.1", 7000, 9, 1}), node({"127.0.0.2", 7002, 9, 1})});
    mgr_->do_udp_test_speed();
    EXPECT_EQ(probes_, (std::vector<std::string>{"127.0.0.1:7000", "127.0.0.2:7002"}));
    ustd::Clock::advance(500);
    mgr_->do_udp_test_speed();
    EXPECT_EQ(probes_.size(), 2u);
    ustd::Clock::advance(1);
    mgr_->do_udp_test_speed();
    EXPECT_EQ(probes_.size(), 4u);
}

// After a requery without a new choice, the 60 s fallback returns to the last chosen node.
TEST_F(SpeedTest, fallback_returns_to_the_last_node) {
    mgr_->on_timer(LsvsudpMgr::kFallbackTimer);  // no earlier node: nothing
    EXPECT_EQ(connects_, 0);
    mgr_->set_node_list({node({"127.0.0.1", 7000, 9, 1})});
    mgr_->do_udp_test_speed();
    for (int i = 0; i < 8; ++i) answer("127.0.0.1", 7000, 3);
    ASSERT_EQ(connects_, 1);
    mgr_->clear_node_list();
    mgr_->clear_chosen_node();
    mgr_->start_fallback();
    EXPECT_TRUE(mgr_->get_chosen_node().empty());
    EXPECT_TRUE(mgr_->task_thread().timers().contains(LsvsudpMgr::kFallbackTimer));
    mgr_->on_timer(LsvsudpMgr::kFallbackTimer);
    EXPECT_EQ(connects_, 2);
    EXPECT_EQ(mgr_->get_chosen_node().address, "127.0.0.1");
    EXPECT_FALSE(mgr_->task_thread().timers().contains(LsvsudpMgr::kFallbackTimer));
}

class GatewayTest : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000LL);
        LsvsudpMgr::Hooks sh;
        sh.send_probe = [](const std::string&, uint16_t) { return true; };
        sh.connect = [] {};
        speed_ = std::make_unique<LsvsudpMgr>(sh);
        cybs::ibg::IbgMgr::Hooks hooks;
        hooks.send = [this](const gw::PacketHead& p, const std::string& ip, uint16_t port) {
            sent_.push_back(std::to_string(p.cmd_id) + " " + ip + ":" + std::to_string(port));
            return true;
        };
        hooks.resolve = [this](const std::string& host) { return names_.count(host) ? names_[host] : ""; };
        hooks.dns_servers = [] { return std::vector<std::string>{"127.0.0.53"}; };
        hooks.default_host = "builtin.test";
        names_ = {{"gw.test", "127.0.0.5"}, {"builtin.test", "127.0.0.6"}};
        ibg_ = std::make_unique<cybs::ibg::IbgMgr>(*speed_, hooks);
    }
    void TearDown() override {
        ibg_.reset();
        speed_.reset();
    }
    void start(const std::string& host = "gw.test") {
        cybs::config::XmlConfig config;
        config.ibgs_server_ip = host;
        config.ibgs_udp_port = 9987;
        ASSERT_TRUE(ibg_->start(config));
    }
    void index_ack(uint32_t index, const std::string& ip = "127.0.0.5", uint16_t port = 9987) {
        auto p = std::make_shared<gw::Packet<gw::IndexAck, gw::kIndexAck>>();
        p->list_stamp = index;
        cybs::ibg::IbgMgr::PacketPtr head = p;
        ibg_->on_packet(1, head, ip, port);
    }
    void list_ack(size_t items, const std::string& ip = "127.0.0.5", uint16_t port = 9987) {
        auto p = std::make_shared<gw::Packet<gw::LsvsListInfoAck, gw::kLsvsListInfoAck>>();
        for (size_t i = 0; i < items; ++i) {
            gw::SvrNodeInfo n;
            n.port = 7000 + static_cast<uint32_t>(i);
            n.value2 = 5;
            n.value3 = 1;
            n.address = "127.0.0.1";
            p->servers.push_back(n);
        }
        cybs::ibg::IbgMgr::PacketPtr head = p;
        ibg_->on_packet(1, head, ip, port);
    }
    bool armed(uint32_t id) { return ibg_->task_thread().timers().contains(id); }

    std::map<std::string, std::string> names_;
    std::unique_ptr<LsvsudpMgr> speed_;
    std::unique_ptr<cybs::ibg::IbgMgr> ibg_;
    std::vector<std::string> sent_;
};

// Index, then the list for a new index, then the speed test's list; a repeated index stops.
TEST_F(GatewayTest, index_then_list_then_speed_test) {
    start();
    EXPECT_TRUE(armed(1));
    EXPECT_TRUE(sent_.empty());  // the first query leaves 5000 ms after start
    ibg_->on_timer(1);
    EXPECT_EQ(sent_, std::vector<std::string>{"1 127.0.0.5:9987"});
    index_ack(42, "127.0.0.5", 9988);  // wrong port
    index_ack(42, "127.0.0.7", 9987);  // wrong address
    EXPECT_TRUE(armed(1));
    EXPECT_EQ(ibg_->last_index(), 0u);
    index_ack(42);
    EXPECT_FALSE(armed(1));
    EXPECT_TRUE(armed(2));
    EXPECT_EQ(sent_.back(), "2 127.0.0.5:9987");
    index_ack(43);  // no index question open
    EXPECT_EQ(ibg_->last_index(), 42u);
    list_ack(2);
    EXPECT_FALSE(armed(2));
    EXPECT_EQ(speed_->nodes().size(), 2u);
    EXPECT_TRUE(speed_->task_thread().timers().contains(LsvsudpMgr::kProbeTimer));
    list_ack(5);  // no list question open: the speed test keeps its list
    EXPECT_EQ(speed_->nodes().size(), 2u);
    // The same index again asks for no list.
    const size_t before = sent_.size();
    static_cast<void>(ibg_->do_query_lsvs_list_index());
    index_ack(42);
    EXPECT_EQ(sent_.size(), before + 1);
    EXPECT_FALSE(armed(2));
}

// A requery forgets the index, empties the speed test, starts its fallback and asks at once.
TEST_F(GatewayTest, requery_starts_over) {
    start();
    ibg_->on_timer(1);
    index_ack(42);
    list_ack(1);
    ASSERT_TRUE(ibg_->do_requery_lsvs_list_index());
    EXPECT_EQ(ibg_->last_index(), 0u);
    EXPECT_TRUE(speed_->nodes().empty());
    EXPECT_TRUE(speed_->task_thread().timers().contains(LsvsudpMgr::kFallbackTimer));
    EXPECT_TRUE(armed(1));
    EXPECT_EQ(sent_.back(), "1 127.0.0.5:9987");
    index_ack(42);  // the same index is new again after a requery
    EXPECT_EQ(sent_.back(), "2 127.0.0.5:9987");
}

// A gateway name that resolves to an unusable address is replaced by the built-in host.
TEST_F(GatewayTest, unusable_address_falls_back_to_builtin_host) {
    for (const char* bad : {"8.8.8.8", "0.0.0.0", "127.0.0.53", ""}) {
        SCOPED_TRACE(bad);
        TearDown();
        SetUp();
        names_["gw.test"] = bad;
        start();
        ibg_->on_timer(1);
        EXPECT_EQ(sent_.back(), "1 127.0.0.6:9987");
    }
    EXPECT_FALSE(cybs::ibg::IbgMgr::unusable_address("127.0.0.5", {"127.0.0.53"}));
    EXPECT_TRUE(cybs::ibg::IbgMgr::unusable_address("127.0.0.53", {"10.0.0.1", "127.0.0.53"}));
}

TEST(ResolvConf, nameserver_lines_in_file_order) {
    struct Case {
        const char* text;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"", {}},
        {"nameserver 127.0.0.53\n", {"127.0.0.53"}},
        {"# comment\nsearch lan\nnameserver 10.0.0.1\nnameserver\t10.0.0.2 # second\r\n", {"10.0.0.1", "10.0.0.2"}},
        {"  nameserver 10.0.0.3", {"10.0.0.3"}},
        {"nameservers 10.0.0.4\nnameserver\n#nameserver 10.0.0.5\n", {}},
        {"nameserver ::1\n", {"::1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cybs::ibg::parse_resolv_conf(c.text), c.servers);
    }
    EXPECT_TRUE(cybs::ibg::read_dns_servers("/nonexistent/resolv.conf").empty());
}

}  // namespace
