// Links to finished peers and to peers that download the same version, on a driven clock with a
// recording transport and a scripted task: the filters, the ordering by city and province, the
// limits, windows and credits, the block pick with its 30 s rule, the silence rules, incoming
// binds, refused block sets and reports, serving, and the histories.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

#include "down/BlockAskOrder.h"
#include "down/DowningLinkMgr.h"
#include "down/FinishLinkMgr.h"
#include "down/LinkReport.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

using namespace pkt::down;
using down::PeerNode;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr int64_t kStart = 1'700'000'000;

struct Sent {
    uint32_t id;
    uint32_t cmd;
    uint32_t value;  // block id, bind mode, result or block count
    bool accepted;   // through the block server's listener
};

class RecordingTransport : public down::LinkTransport {
public:
    uint32_t create_link() override { return next_id++; }
    void bind_link(uint32_t link_id, uint32_t) override { bound.push_back(link_id); }
    bool connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t) override {
        connects[link_id] = {ip, port};
        return true;
    }
    bool send(uint32_t link_id, const PacketHead& p) override { return record(link_id, p, false); }
    void close(uint32_t link_id) override {
        closed.push_back(link_id);
        if (on_close) on_close(link_id);
    }
    bool send_accepted(uint32_t link_id, const PacketHead& p) override { return record(link_id, p, true); }
    void close_accepted(uint32_t link_id) override { closed.push_back(link_id); }
    bool remote_address(uint32_t link_id, uint32_t& a, uint16_t& port) override {
        auto it = remotes.find(link_id);
        if (it == remotes.end()) return false;
        a = it->second.first;
        port = it->second.second;
        return true;
    }
    bool local_address(uint32_t link_id, uint32_t& a) override {
        if (on_local_address) on_local_address();
        auto it = locals.find(link_id);
        if (it == locals.end()) return false;
        a = it->second;
        return true;
    }
    void adopt_accepted(uint32_t link_id, uint32_t) override { adopted.push_back(link_id); }
    bool start_session(uint32_t peer_id, uint32_t& session) override {
        if (!sessions_work) return false;
        session = 5000 + peer_id;
        started.push_back(peer_id);
        return true;
    }
    void release_session(uint32_t session) override { released.push_back(session); }
    bool session_address(uint32_t session, uint32_t& a, uint16_t& port) override {
        return remote_address(session, a, port);
    }
    bool send_session(uint32_t session, const PacketHead& p) override { return record(session, p, false); }
    void bind_session(uint32_t session, uint32_t) override { sessions_bound.push_back(session); }

    bool record(uint32_t id, const PacketHead& p, bool accepted) {
        if (fail_sends) return false;
        uint32_t value = 0;
        if (auto* b = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(p)) value = b->link_kind;
        if (auto* b = pkt::codec::packet_cast<Packet<BindDowningLink, kBindDowningLink>>(p)) value = b->link_kind;
        if (auto* a = pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(p)) {
            value = a->result;
        }
        if (auto* q = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(p)) value = q->block_index;
        if (auto* q = pkt::codec::packet_cast<Packet<QueryDowningBlock, kQueryDowningBlock>>(p)) value = q->block_index;
        if (auto* s = pkt::codec::packet_cast<
                Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit>>(p)) {
            value = s->block_count;
        }
        if (auto* a = pkt::codec::packet_cast<Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit>>(p)) {
            value = a->block_index;
        }
        sent.push_back({id, p.cmd_id, value, accepted});
        return true;
    }
    std::vector<uint32_t> values(uint32_t cmd, uint32_t id = 0) const {
        std::vector<uint32_t> out;
        for (const auto& s : sent) {
            if (s.cmd == cmd && (id == 0 || s.id == id)) out.push_back(s.value);
        }
        return out;
    }

    uint32_t next_id = 100;
    bool sessions_work = true;
    bool fail_sends = false;
    std::vector<uint32_t> bound, closed, adopted, started, released, sessions_bound;
    std::map<uint32_t, std::pair<uint32_t, uint16_t>> connects, remotes;
    std::map<uint32_t, uint32_t> locals;  // our address on accepted links
    // Let a close arrive at a chosen moment, as the network threads may deliver it.
    std::function<void(uint32_t)> on_close;
    std::function<void()> on_local_address;
    std::vector<Sent> sent;
};

// A task of `count` blocks holding those in `held`; blocks asked through its ask order.
class ScriptedTask : public down::PeerLinkTask {
public:
    explicit ScriptedTask(uint32_t count = 16) {
        bits.Init(count);
        for (uint32_t b = 0; b < count; ++b) bits.ClearBlock(b);
    }
    uint32_t get_left_query_block_id() override { return next_block < limit ? next_block++ : down::kNoBlock; }
    uint32_t get_left_query_index_block_id() override { return down::kNoBlock; }
    void on_recv_block_data_pkt(uint32_t kind, const QueryBlockAck&, uint32_t& r) override {
        kinds.push_back(kind);
        r = result;
    }
    void on_recv_index_block_data_pkt(const QueryIndexBlockAck&, uint32_t& r) override { r = result; }
    void task_failed(const std::string& message) override { failures.push_back(message); }
    uint32_t bind_mode() const override { return 2; }
    bool p2p_enabled() const override { return true; }
    void on_recv_downing_block_data_pkt(uint32_t kind, const QueryDowningBlockAck& a, uint32_t& r) override {
        kinds.push_back(kind);
        r = result;
        if (r == down::kBlockStored) bits.SetBlock(a.block_index);
    }
    bool get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) override {
        const int64_t now = ustd::Clock::wall_ms() / 1000;
        for (uint32_t b : offered) {
            if (!order.recently_asked(b, now) && bits.TestBlock(b) == 0) needed.push_back(b);
        }
        return !needed.empty();
    }
    bool process_bind_downing_link_pkt(uint32_t pkg, uint32_t ver) override { return pkg == 7 && ver == 3; }
    bool process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) override {
        if (bits.TestBlock(block) == 0) return false;
        data.assign(100, static_cast<char>(block));
        return true;
    }
    void erase_asked_block(uint32_t block) override { order.erase(block); }
    void note_asked_block(uint32_t block, int64_t now) override { order.note(block, now); }
    bool asked_within(uint32_t block, int64_t now, int64_t seconds) const override {
        return order.asked_within(block, now, seconds);
    }
    const CPkgBlockBitSet& block_bits() const override { return bits; }
    bool cancelled_or_failed() const override { return failed; }

    CPkgBlockBitSet bits;
    down::BlockAskOrder order;
    uint32_t next_block = 0;
    uint32_t limit = 1000;
    uint32_t result = down::kBlockStored;
    bool failed = false;
    std::vector<uint32_t> kinds;
    std::vector<std::string> failures;
};

PeerNode peer(uint32_t address, uint16_t port, uint8_t node_type = 0, uint32_t city = 0, uint32_t province = 0,
              uint32_t bar_id = 0) {
    PeerNode p;
    p.external_address = address;
    p.external_port = port;
    p.node_type = node_type;
    p.city_id = city;
    p.province_id = province;
    p.bar_id = bar_id != 0 ? bar_id : address & 0xFFFF;
    return p;
}

template <class Packet>
std::shared_ptr<PacketHead> make(const Packet& packet, uint32_t total = 0) {
    auto p = std::make_shared<Packet>(packet);
    p->total_length = total;
    return p;
}

std::shared_ptr<PacketHead> block_set(uint32_t count, const std::vector<uint32_t>& held, size_t bytes = 0) {
    Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit> set;
    set.block_count = count;
    set.block_set.assign(bytes != 0 ? bytes : (count + 7) / 8, 0);
    for (uint32_t b : held) set.block_set[b / 8] = static_cast<char>(set.block_set[b / 8] | (1 << (b % 8)));
    return make(set);
}

std::shared_ptr<PacketHead> bind_ack(uint32_t result) {
    Packet<BindDowningLinkAck, kBindDowningLink | kAckBit> ack;
    ack.result = result;
    return make(ack);
}

std::shared_ptr<PacketHead> downing_bind(uint32_t pkg = 7, uint32_t ver = 3, uint32_t type = 2) {
    Packet<BindDowningLink, kBindDowningLink> bind;
    bind.pkg_id = pkg;
    bind.version = ver;
    bind.link_kind = type;
    return make(bind);
}

std::shared_ptr<PacketHead> report(const std::vector<uint32_t>& blocks) {
    Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit> r;
    r.block_indexes = blocks;
    return make(r);
}

down::PeerRandom seeded(uint32_t seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return static_cast<uint32_t>((*engine)()); };
}

class PeerLinksTest : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, kStart * 1000); }
    static void advance_seconds(uint32_t s) { ustd::Clock::advance(s * 1000); }

    RecordingTransport transport;
    ScriptedTask task;
};

// ---- ordering and filters -------------------------------------------------------------------

TEST_F(PeerLinksTest, a_hundred_peers_with_forty_of_the_city_give_sixty_four_starting_with_thirty_two_of_it) {
    for (uint32_t seed : {1u, 2u, 99u}) {
        std::vector<PeerNode> peers;
        for (uint32_t i = 0; i < 100; ++i) peers.push_back(peer(ip(10, 0, 0, 1 + i), 9802, 0, i < 40 ? 11 : 12, 5));
        std::shuffle(peers.begin(), peers.end(), std::mt19937(seed));
        RecordingTransport t;
        down::TcpFinishLinkMgr mgr(&task, &t);
        mgr.set_random(seeded(seed));
        mgr.set_bar_area(11, 7);  // no peer shares the province
        mgr.open(peers, 7, 3);
        const auto& c = mgr.candidates();
        ASSERT_EQ(c.size(), 64u) << seed;
        for (size_t i = 0; i < 32; ++i) EXPECT_EQ(c[i].city_id, 11u) << seed << " at " << i;
        // Every candidate address is linked once; a rest entry already linked is skipped.
        std::set<uint32_t> distinct;
        for (const auto& p : c) distinct.insert(p.external_address);
        EXPECT_EQ(t.connects.size(), distinct.size());
        EXPECT_EQ(mgr.get_source_count(), distinct.size());
    }
    // The province list follows the city list; each holds at most half the limit.
    std::vector<PeerNode> peers;
    for (uint32_t i = 0; i < 10; ++i) peers.push_back(peer(ip(10, 0, 1, 1 + i), 9802, 0, 1, 9));
    for (uint32_t i = 0; i < 10; ++i) peers.push_back(peer(ip(10, 0, 2, 1 + i), 9802, 0, 2, 5));
    for (uint32_t i = 0; i < 10; ++i) peers.push_back(peer(ip(10, 0, 3, 1 + i), 9802, 0, 3, 6));
    const auto ordered = down::PeerOrder::order(peers, 8, 1, 5, seeded(4));
    ASSERT_EQ(ordered.size(), 8u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ordered[i].city_id, 1u);
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(ordered[i].province_id, 5u);
}

TEST_F(PeerLinksTest, filters_keep_each_transport_to_its_peers) {
    struct Case {
        const char* what;
        PeerNode peer;
        bool tcp_finish, udp, tcp_downing;
    };
    auto with = [](PeerNode p, auto change) {
        change(p);
        return p;
    };
    const PeerNode tcp = peer(ip(10, 1, 1, 1), 9802, 0);
    const PeerNode nat = peer(ip(10, 1, 1, 2), 9802, 2);
    const Case cases[] = {
        {"plain peer", tcp, true, false, true},
        {"node type 2", nat, false, true, false},
        {"node type 1", with(tcp, [](PeerNode& p) { p.node_type = 1; }), true, false, true},
        {"load 767", with(tcp, [](PeerNode& p) { p.link_count = 767; }), true, false, true},
        {"load 768", with(tcp, [](PeerNode& p) { p.link_count = 768; }), false, false, true},
        {"udp load 768", with(nat, [](PeerNode& p) { p.link_count = 768; }), false, false, false},
        {"status 0x7f", with(tcp, [](PeerNode& p) { p.extra = {0x7f}; }), true, false, true},
        {"status 0x80", with(tcp, [](PeerNode& p) { p.extra = {0x80}; }), false, false, true},
        {"no address", with(tcp, [](PeerNode& p) { p.external_address = 0; }), false, false, false},
        {"no port", with(tcp, [](PeerNode& p) { p.external_port = 0; }), false, false, false},
        {"udp nat type 2", with(nat, [](PeerNode& p) { p.nat_type = 2; }), false, false, false},
        {"udp without P2P id", with(nat, [](PeerNode& p) { p.bar_id = 0; }), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(down::PeerOrder::suits_tcp_finish(c.peer), c.tcp_finish) << c.what;
        EXPECT_EQ(down::PeerOrder::suits_udp(c.peer), c.udp) << c.what;
        EXPECT_EQ(down::PeerOrder::suits_tcp_downing(c.peer), c.tcp_downing) << c.what;
    }
    // Through the managers: a node of type 2 only ever gets a session, the others only TCP.
    down::TcpFinishLinkMgr tcp_mgr(&task, &transport);
    down::UdpFinishlinkMgr udp_mgr(&task, &transport);
    tcp_mgr.open({tcp, nat}, 7, 3);
    udp_mgr.open({tcp, nat}, 7, 3);
    ASSERT_EQ(transport.connects.size(), 1u);
    EXPECT_EQ(transport.connects.begin()->second.first, tcp.external_address);
    EXPECT_EQ(transport.started, (std::vector<uint32_t>{nat.bar_id}));
    // Opening the same list again links nobody twice.
    tcp_mgr.open({tcp, nat}, 7, 3);
    udp_mgr.open({tcp, nat}, 7, 3);
    EXPECT_EQ(transport.connects.size(), 1u);
    EXPECT_EQ(transport.started.size(), 1u);
}

// ---- finished peers -------------------------------------------------------------------------

TEST_F(PeerLinksTest, finish_links_bind_with_mode_two_and_keep_their_window) {
    down::TcpFinishLinkMgr mgr(&task, &transport);
    mgr.open({peer(ip(10, 2, 0, 1), 9802), peer(ip(10, 2, 0, 2), 9802)}, 7, 3);
    ASSERT_EQ(transport.connects.size(), 2u);
    std::vector<uint32_t> windows;
    for (const auto& [id, where] : transport.connects) {
        ASSERT_TRUE(mgr.on_connected(id, where.first, where.second));
        windows.push_back(mgr.find_link(id)->window());
    }
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows, (std::vector<uint32_t>{1, 4}));  // only the task's first finish link gets 4
    EXPECT_EQ(transport.values(kBindQueryLink), (std::vector<uint32_t>{2, 2}));
    // An id the manager did not make is not its connection.
    EXPECT_FALSE(mgr.on_connected(999, ip(10, 2, 0, 1), 9802));

    const uint32_t first = transport.connects.begin()->first;
    const uint32_t window = mgr.find_link(first)->window();
    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ok;
    ok.result = 0;
    ASSERT_TRUE(mgr.on_packet(first, make(ok)));
    EXPECT_TRUE(mgr.find_link(first)->bound());
    EXPECT_EQ(transport.values(kQueryBlock, first).size(), window);
    // Answers by result: stored asks one more, 1/2/6/7/8 nothing, 3/4 fail the task.
    struct Case {
        uint32_t result;
        size_t more;
        size_t failures;
    };
    const Case cases[] = {{0, 1, 0}, {9, 1, 0}, {5, 1, 0}, {1, 0, 0}, {2, 0, 0},
                          {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {3, 0, 1}, {4, 0, 1}};
    for (const auto& c : cases) {
        task.result = c.result;
        const size_t asked = transport.values(kQueryBlock, first).size();
        const size_t failed = task.failures.size();
        Packet<QueryBlockAck, kQueryBlock | kAckBit> block;
        ASSERT_TRUE(mgr.on_packet(first, make(block, 32800)));
        EXPECT_EQ(transport.values(kQueryBlock, first).size() - asked, c.more) << c.result;
        EXPECT_EQ(task.failures.size() - failed, c.failures) << c.result;
    }
    EXPECT_EQ(task.kinds.front(), down::kRecvTcpFinish);
    // A refused bind closes that link; its close leaves a history record of kind 2.
    const uint32_t second = std::next(transport.connects.begin())->first;
    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> refused;
    refused.result = 1;
    refused.reason = 5;
    mgr.on_packet(second, make(refused));
    EXPECT_EQ(transport.closed, (std::vector<uint32_t>{second}));
    EXPECT_TRUE(mgr.on_closed(second, 9802, transport.connects[second].first));
    // Link report: the live link first, then the history, both of kind 2.
    std::vector<down::LinkHistory> live_report;
    mgr.get_link_info(live_report);
    ASSERT_EQ(live_report.size(), 2u);
    EXPECT_EQ(live_report[0].ip, transport.connects[first].first);
    EXPECT_EQ(live_report[0].kib_received, 10 * 32800u >> 10);
    EXPECT_EQ(live_report[1].ip, transport.connects[second].first);
    for (const auto& r : live_report) EXPECT_EQ(r.kind, 2u);
    EXPECT_TRUE(mgr.on_closed(first, 9802, transport.connects[first].first));
    EXPECT_EQ(mgr.get_source_count(), 0u);
    const auto history = mgr.get_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].kind, 2u);
    EXPECT_EQ(history[1].kib_received, 10 * 32800u >> 10);
}

TEST_F(PeerLinksTest, udp_finish_links_start_sessions_and_get_a_window_of_four) {
    down::UdpFinishlinkMgr mgr(&task, &transport);
    const PeerNode a = peer(ip(10, 3, 0, 1), 4000, 2, 0, 0, 301), b = peer(ip(10, 3, 0, 2), 4000, 2, 0, 0, 302);
    mgr.open({a, b}, 7, 3);
    std::sort(transport.sessions_bound.begin(), transport.sessions_bound.end());
    EXPECT_EQ(transport.sessions_bound, (std::vector<uint32_t>{5301, 5302}));
    ASSERT_TRUE(mgr.on_connected(5302, ip(127, 0, 0, 9), 5555, 302));
    auto link = mgr.find_link(5302);
    EXPECT_EQ(link->window(), 4u);
    EXPECT_EQ(link->ip(), ip(127, 0, 0, 9));  // the session's address replaces the record's
    EXPECT_EQ(transport.values(kBindQueryLink, 5302), (std::vector<uint32_t>{2}));
    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> refused;
    refused.result = 1;
    mgr.on_packet(5302, make(refused));
    EXPECT_EQ(transport.released, (std::vector<uint32_t>{5302}));
    EXPECT_TRUE(mgr.on_closed(5302, 0, 0, 302));
    EXPECT_EQ(mgr.get_history().at(0).kind, 4u);
    // Without a session layer a peer stays out until the task ends.
    RecordingTransport none;
    none.sessions_work = false;
    down::UdpFinishlinkMgr idle(&task, &none);
    idle.open({a}, 7, 3);
    idle.open({a}, 7, 3);
    EXPECT_EQ(idle.get_source_count(), 1u);
    EXPECT_TRUE(none.sessions_bound.empty());
}

// ---- silence rules --------------------------------------------------------------------------

// Silence is measured on the steady clock: a step of the calendar (+2 h, -2 h, +24 h) right
// after the bind neither closes a live link nor keeps a silent one open.
TEST_F(PeerLinksTest, silence_rules_on_a_driven_clock) {
    constexpr int64_t kHour = 3600 * 1000;
    struct Case {
        const char* what;
        bool udp, downing, bind;
        uint32_t silent;
        size_t drops, asks;
        int64_t calendar_step = 0;
    };
    const Case cases[] = {
        {"tcp finish bound 60 s", false, false, true, 60, 0, 0},
        {"tcp finish bound 100 s", false, false, true, 100, 0, 4},
        {"tcp finish bound 180 s", false, false, true, 180, 0, 4},
        {"tcp finish bound 181 s", false, false, true, 181, 1, 0},
        {"tcp finish unbound 300 s", false, false, false, 300, 0, 0},
        {"tcp finish unbound 301 s", false, false, false, 301, 1, 0},
        {"udp finish unbound 60 s", true, false, false, 60, 0, 0},
        {"udp finish unbound 61 s", true, false, false, 61, 1, 0},
        {"udp finish bound 181 s", true, false, true, 181, 1, 0},
        {"tcp downing unbound 301 s", false, true, false, 301, 1, 0},
        {"tcp downing bound 100 s", false, true, true, 100, 0, 4},
        {"tcp downing bound 181 s", false, true, true, 181, 1, 0},
        {"udp downing unbound 61 s", true, true, false, 61, 1, 0},
        {"tcp finish bound 180 s, calendar +2 h", false, false, true, 180, 0, 4, 2 * kHour},
        {"tcp finish bound 180 s, calendar +24 h", false, false, true, 180, 0, 4, 24 * kHour},
        {"tcp finish bound 181 s, calendar -2 h", false, false, true, 181, 1, 0, -2 * kHour},
        {"tcp finish unbound 300 s, calendar +2 h", false, false, false, 300, 0, 0, 2 * kHour},
        {"udp finish bound 100 s, calendar +2 h", true, false, true, 100, 0, 4, 2 * kHour},
        {"udp finish bound 181 s, calendar -2 h", true, false, true, 181, 1, 0, -2 * kHour},
        {"tcp downing bound 100 s, calendar +24 h", false, true, true, 100, 0, 4, 24 * kHour},
        {"tcp downing bound 181 s, calendar -2 h", false, true, true, 181, 1, 0, -2 * kHour},
        {"udp downing unbound 61 s, calendar -2 h", true, true, false, 61, 1, 0, -2 * kHour},
    };
    for (const auto& c : cases) {
        ustd::Clock::drive(1000, kStart * 1000);
        RecordingTransport t;
        ScriptedTask scripted;
        const PeerNode p = peer(ip(10, 4, 0, 1), 9802, c.udp ? 2 : 0, 0, 0, 401);
        const uint32_t id = c.udp ? 5401 : 100;
        const uint32_t query = c.downing ? kQueryDowningBlock : kQueryBlock;
        bool need_more = false;
        auto run = [&](auto& mgr) {
            mgr.open({p}, 7, 3);
            ASSERT_TRUE(mgr.on_connected(id, p.external_address, p.external_port, p.bar_id)) << c.what;
            if (c.bind) {
                using Mgr = std::decay_t<decltype(mgr)>;
                if constexpr (std::is_base_of_v<down::DowningLinkMgr, Mgr>) {
                    mgr.on_packet(id, bind_ack(0));
                    mgr.on_packet(id, block_set(16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
                    mgr.find_link(id)->set_credit(4);
                } else {
                    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ok;
                    mgr.on_packet(id, make(ok));
                }
            }
            const size_t before = t.values(query, id).size();
            ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + c.calendar_step);
            advance_seconds(c.silent);
            mgr.check_links(need_more);
            const size_t drops = c.udp ? t.released.size() : t.closed.size();
            EXPECT_EQ(drops, c.drops) << c.what;
            EXPECT_EQ(t.values(query, id).size() - before, c.asks) << c.what;
        };
        if (c.downing) {
            if (c.udp) {
                down::UdpDowningLinkMgr mgr(&scripted, &t);
                run(mgr);
            } else {
                down::TcpDowningLinkMgr mgr(&scripted, &t);
                run(mgr);
            }
        } else if (c.udp) {
            down::UdpFinishlinkMgr mgr(&scripted, &t);
            run(mgr);
        } else {
            down::TcpFinishLinkMgr mgr(&scripted, &t);
            run(mgr);
        }
    }
}

TEST_F(PeerLinksTest, need_more_with_fifteen_links_not_with_sixteen) {
    for (uint32_t n : {15u, 16u}) {
        RecordingTransport t;
        down::TcpFinishLinkMgr finish(&task, &t);
        down::TcpDowningLinkMgr downing(&task, &t);
        std::vector<PeerNode> peers;
        for (uint32_t i = 0; i < n; ++i) peers.push_back(peer(ip(10, 5, 0, 1 + i), 9802));
        finish.open(peers, 7, 3);
        downing.open(peers, 7, 3);
        for (const auto& [id, where] : t.connects) {
            EXPECT_TRUE(finish.on_connected(id, where.first, where.second) ||
                        downing.on_connected(id, where.first, where.second));
        }
        bool more_finish = false, more_downing = false;
        finish.check_links(more_finish);
        downing.check_links(more_downing);
        EXPECT_EQ(more_finish, n < 16) << n;
        EXPECT_EQ(more_downing, n < 16) << n;
    }
}

// ---- downing peers --------------------------------------------------------------------------

class DowningTest : public PeerLinksTest {
protected:
    // An outgoing TCP link, bound, to a peer at 10.6.0.1.
    std::shared_ptr<down::DowningLink> bound_link(down::TcpDowningLinkMgr& mgr) {
        mgr.open({peer(ip(10, 6, 0, 1), 9802)}, 7, 3);
        const uint32_t id = transport.connects.begin()->first;
        EXPECT_TRUE(mgr.on_connected(id, ip(10, 6, 0, 1), 9802));
        EXPECT_EQ(transport.values(kBindDowningLink, id), (std::vector<uint32_t>{2}));
        mgr.on_packet(id, bind_ack(0));
        auto link = mgr.find_link(id);
        EXPECT_TRUE(link->bound());
        // Our whole set went out after the accepted bind.
        EXPECT_EQ(transport.values(kQueryDowningBlockSetInfo | kAckBit, id), (std::vector<uint32_t>{16}));
        return link;
    }
};

TEST_F(DowningTest, credit_zero_and_three_needed_blocks_asks_one) {
    down::TcpDowningLinkMgr mgr(&task, &transport);
    auto link = bound_link(mgr);
    const uint32_t id = link->id();
    mgr.on_packet(id, block_set(16, {}));  // the peer holds nothing yet: nothing asked
    EXPECT_TRUE(link->peer_set_known());
    EXPECT_TRUE(transport.values(kQueryDowningBlock, id).empty());
    link->set_credit(0);
    mgr.on_packet(id, report({3, 5, 9}));
    EXPECT_EQ(transport.values(kQueryDowningBlock, id), (std::vector<uint32_t>{3}));
    EXPECT_EQ(link->credit(), 0);
    // With credit the report's blocks are asked in order while it lasts.
    link->set_credit(2);
    mgr.on_packet(id, report({11, 12, 13}));
    EXPECT_EQ(transport.values(kQueryDowningBlock, id), (std::vector<uint32_t>{3, 11, 12, 13}));
    EXPECT_EQ(link->credit(), 0);
    // A stored answer returns one credit and asks one more, picked from the peer's set.
    const size_t before = transport.values(kQueryDowningBlock, id).size();
    Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit> block;
    block.block_index = 3;
    mgr.on_packet(id, make(block, 140));
    EXPECT_EQ(transport.values(kQueryDowningBlock, id).size(), before + 1);
    EXPECT_EQ(task.kinds.back(), down::kRecvTcpDowning);
    // An empty received-block list reports nothing; a full one goes to links that know the set.
    const size_t reports = transport.values(kReportRecvDowningBlock | kAckBit).size();
    mgr.report_recv_blocks({});
    EXPECT_EQ(transport.values(kReportRecvDowningBlock | kAckBit).size(), reports);
    mgr.report_recv_blocks({3});
    EXPECT_EQ(transport.values(kReportRecvDowningBlock | kAckBit).size(), reports + 1);
}

TEST_F(DowningTest, block_pick_skips_recent_and_held_blocks) {
    struct Case {
        uint32_t asked_ago;  // seconds since another link asked block 2
        uint32_t expect;
    };
    for (const Case& c : {Case{29, 6}, Case{30, 2}}) {
        RecordingTransport t;
        ScriptedTask scripted;
        scripted.bits.SetBlock(4);  // held: never asked, dropped from the peer's set
        down::TcpDowningLinkMgr mgr(&scripted, &t);
        mgr.open({peer(ip(10, 6, 0, 1), 9802)}, 7, 3);
        const uint32_t id = t.connects.begin()->first;
        mgr.on_connected(id, ip(10, 6, 0, 1), 9802);
        mgr.on_packet(id, bind_ack(0));
        const int64_t now = ustd::Clock::steady_seconds();  // the ask order's clock
        scripted.order.note(2, now - c.asked_ago);
        auto link = mgr.find_link(id);
        link->set_credit(1);
        mgr.on_packet(id, block_set(16, {2, 4, 6}));
        EXPECT_EQ(t.values(kQueryDowningBlock, id), (std::vector<uint32_t>{c.expect})) << c.asked_ago;
        if (c.expect == 6) {
            EXPECT_FALSE(link->peer_holds(4));  // walked past: dropped from the peer's set
        }
        EXPECT_TRUE(scripted.order.asked_within(c.expect, now, 1));  // the ask is recorded for every link
    }
}

TEST_F(DowningTest, block_sets_of_another_size_and_overlong_reports_are_refused) {
    struct Case {
        uint32_t count;
        size_t bytes;
        bool dropped;
    };
    const Case cases[] = {{16, 2, false}, {17, 3, true}, {15, 2, true}, {16, 3, true}, {0, 0, true}};
    for (const auto& c : cases) {
        RecordingTransport t;
        down::TcpDowningLinkMgr mgr(&task, &t);
        mgr.open({peer(ip(10, 6, 0, 1), 9802)}, 7, 3);
        const uint32_t id = t.connects.begin()->first;
        mgr.on_connected(id, ip(10, 6, 0, 1), 9802);
        mgr.on_packet(id, bind_ack(0));
        Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit> set;
        set.block_count = c.count;
        set.block_set.assign(c.bytes, static_cast<char>(0xFF));
        mgr.on_packet(id, make(set));
        EXPECT_EQ(t.closed.size(), c.dropped ? 1u : 0u) << c.count << "/" << c.bytes;
        EXPECT_EQ(mgr.find_link(id)->peer_set_known(), !c.dropped);
    }
    down::TcpDowningLinkMgr mgr(&task, &transport);
    auto link = bound_link(mgr);
    mgr.on_packet(link->id(), block_set(16, {}));
    std::vector<uint32_t> many(17, 1);
    mgr.on_packet(link->id(), report(many));
    EXPECT_FALSE(link->peer_holds(1));
    EXPECT_TRUE(transport.values(kQueryDowningBlock, link->id()).empty());
    mgr.on_packet(link->id(), report({1, 40}));  // an id past the set is ignored
    EXPECT_TRUE(link->peer_holds(1));
}

TEST_F(DowningTest, incoming_binds_follow_the_limit_and_one_link_per_address) {
    down::TcpDowningLinkMgr mgr(&task, &transport);
    mgr.set_limit(8);
    for (uint32_t i = 0; i < 9; ++i) transport.remotes[200 + i] = {ip(10, 7, 0, 1 + i), 40000};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_TRUE(mgr.on_packet(200 + i, downing_bind()));
    const auto results = transport.values(kBindDowningLink | kAckBit);
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
    for (const auto& s : transport.sent) EXPECT_TRUE(s.accepted);  // answered through the block server
    EXPECT_EQ(transport.adopted.size(), 8u);
    EXPECT_EQ(mgr.get_link_count(), 8u);
    // The accepted link answers the peer's set with its own and serves what the task holds.
    task.bits.SetBlock(5);
    mgr.on_packet(200, block_set(16, {1}));
    EXPECT_EQ(transport.values(kQueryDowningBlockSetInfo | kAckBit, 200), (std::vector<uint32_t>{16}));
    EXPECT_EQ(transport.values(kQueryDowningBlock, 200), (std::vector<uint32_t>{1}));
    Packet<QueryDowningBlock, kQueryDowningBlock> ask;
    ask.block_index = 5;
    mgr.on_packet(200, make(ask));
    ask.block_index = 6;  // not held: not answered
    mgr.on_packet(200, make(ask));
    EXPECT_EQ(transport.values(kQueryDowningBlock | kAckBit, 200), (std::vector<uint32_t>{5}));
    EXPECT_EQ(mgr.find_link(200)->sent_bytes(), 100u);
    // Its close (no address, as the block server reports it) frees its place and keeps a record.
    EXPECT_TRUE(mgr.on_closed(200, 0, 0));
    EXPECT_EQ(mgr.get_source_count(), 7u);
    EXPECT_EQ(mgr.get_history().at(0).kind, 1u);
    EXPECT_EQ(mgr.get_history().at(0).kib_sent, 0u);
    // Refusals: another version, another bind type; a second link from a linked address is closed.
    transport.remotes[300] = {ip(10, 8, 0, 1), 1};
    transport.remotes[301] = {ip(10, 8, 0, 2), 1};
    transport.remotes[302] = {ip(10, 7, 0, 2), 40001};
    mgr.on_packet(300, downing_bind(7, 4));
    mgr.on_packet(301, downing_bind(7, 3, 3));
    mgr.on_packet(302, downing_bind());
    EXPECT_EQ(transport.values(kBindDowningLink | kAckBit, 300), (std::vector<uint32_t>{1}));
    EXPECT_EQ(transport.values(kBindDowningLink | kAckBit, 301), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(transport.values(kBindDowningLink | kAckBit, 302).empty());
    EXPECT_EQ(transport.closed, (std::vector<uint32_t>{302}));
    // A link without a remote address is closed unanswered.
    mgr.on_packet(303, downing_bind());
    EXPECT_EQ(transport.closed.back(), 303u);
    // Outgoing links stop at the limit too.
    RecordingTransport t;
    down::TcpDowningLinkMgr out(&task, &t);
    out.set_limit(8);
    std::vector<PeerNode> peers;
    for (uint32_t i = 0; i < 20; ++i) peers.push_back(peer(ip(10, 9, 0, 1 + i), 9802));
    out.open(peers, 7, 3);
    EXPECT_EQ(t.connects.size(), 8u);
}

// The link report of a downing manager: closed links and live ones merged by peer address
// (seconds and KiB add up), one record per address, kind 1, last word 0.
TEST_F(DowningTest, link_report_merges_closed_and_live_links_by_address) {
    down::TcpDowningLinkMgr mgr(&task, &transport);
    mgr.set_limit(8);
    const uint32_t a = ip(10, 6, 0, 1), b = ip(10, 6, 0, 2);
    mgr.open({peer(a, 9802), peer(b, 9802)}, 7, 3);
    ASSERT_EQ(transport.connects.size(), 2u);
    uint32_t link_a = 0;
    for (const auto& [id, where] : transport.connects) {
        ASSERT_TRUE(mgr.on_connected(id, where.first, where.second));
        mgr.on_packet(id, bind_ack(0));
        if (where.first == a) link_a = id;
    }
    advance_seconds(10);
    ASSERT_TRUE(mgr.on_closed(link_a, 9802, a));
    ASSERT_EQ(mgr.get_history().at(0).seconds, 10u);
    transport.remotes[201] = {a, 40001};  // the same peer binds to us
    ASSERT_TRUE(mgr.on_packet(201, downing_bind()));
    ASSERT_EQ(mgr.get_link_count(), 2u);
    advance_seconds(5);
    std::vector<down::LinkHistory> report;
    report.push_back({});  // records are appended after what the caller holds
    mgr.get_link_info(report);
    ASSERT_EQ(report.size(), 3u);
    // a: its closed link plus the live accepted one (never sent a bind: 0 s); b: live, 15 s.
    const std::pair<uint32_t, uint32_t> want[] = {{a, 10}, {b, 15}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report[1 + i].ip, want[i].first) << i;
        EXPECT_EQ(report[1 + i].seconds, want[i].second) << i;
        EXPECT_EQ(report[1 + i].kind, down::kReportKindDowning) << i;
        EXPECT_EQ(report[1 + i].kib_sent, 0u) << i;
    }
    // Reading the report changes nothing.
    std::vector<down::LinkHistory> again;
    mgr.get_link_info(again);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].seconds, 10u);
    EXPECT_EQ(mgr.get_history().size(), 1u);
}

// A peer that binds to this server and closes again, a hundred times on new ports, keeps one
// history record.
TEST_F(DowningTest, a_peer_binding_again_and_again_keeps_one_history_record) {
    down::TcpDowningLinkMgr mgr(&task, &transport);
    for (uint32_t i = 0; i < 100; ++i) {
        transport.remotes[300 + i] = {ip(10, 6, 0, 9), static_cast<uint16_t>(40000 + i)};
        ASSERT_TRUE(mgr.on_packet(300 + i, downing_bind()));
        ASSERT_TRUE(mgr.on_closed(300 + i, 0, 0));
    }
    const auto history = mgr.get_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].ip, ip(10, 6, 0, 9));
}

TEST_F(DowningTest, a_peer_binding_while_linked_on_another_port_is_closed) {
    down::TcpDowningLinkMgr mgr(&task, &transport);
    auto link = bound_link(mgr);
    transport.remotes[500] = {ip(10, 6, 0, 1), 51000};
    mgr.on_packet(500, downing_bind());
    EXPECT_EQ(transport.closed, (std::vector<uint32_t>{500}));
    EXPECT_TRUE(transport.values(kBindDowningLink | kAckBit).empty());
    // A refused outgoing bind closes; a bind answer while the task has failed only logs.
    RecordingTransport t;
    down::TcpDowningLinkMgr other(&task, &t);
    other.open({peer(ip(10, 6, 0, 2), 9802), peer(ip(10, 6, 0, 3), 9802)}, 7, 3);
    const uint32_t a = t.connects.begin()->first, b = std::next(t.connects.begin())->first;
    ASSERT_TRUE(other.on_connected(a, t.connects[a].first, 9802));
    ASSERT_TRUE(other.on_connected(b, t.connects[b].first, 9802));
    other.on_packet(a, bind_ack(1));
    EXPECT_EQ(t.closed, (std::vector<uint32_t>{a}));
    task.failed = true;
    other.on_packet(b, bind_ack(0));
    EXPECT_FALSE(other.find_link(b)->bound());
    EXPECT_TRUE(t.values(kQueryDowningBlockSetInfo | kAckBit).empty());
}

// Two servers that link to each other at the same moment keep the link the lower address opened:
// while our own link still waits for its bind answer, a bind from a lower address replaces it; a
// bind from a higher address, or while ours is bound, is refused as before.
TEST_F(DowningTest, two_servers_linking_each_other_at_once_keep_one_link) {
    struct Case {
        uint32_t own;
        bool ours_bound;
        bool local_known;
        bool incoming_kept;
        uint32_t version = 3;
    };
    const Case cases[] = {
        {ip(10, 6, 0, 9), false, true, true},       // the peer's address is lower: its link stays
        {ip(10, 6, 0, 0), false, true, false},      // ours is lower: ours stays
        {ip(10, 6, 0, 9), true, true, false},       // ours already bound
        {ip(10, 6, 0, 9), false, false, false},     // our own address unknown: as before
        {ip(10, 6, 0, 9), false, true, false, 4},   // a bind the task refuses never costs ours
    };
    for (const Case& c : cases) {
        RecordingTransport t;
        down::TcpDowningLinkMgr mgr(&task, &t);
        mgr.open({peer(ip(10, 6, 0, 1), 9802)}, 7, 3);
        const uint32_t ours = t.connects.begin()->first;
        ASSERT_TRUE(mgr.on_connected(ours, ip(10, 6, 0, 1), 9802));
        if (c.ours_bound) mgr.on_packet(ours, bind_ack(0));
        t.remotes[700] = {ip(10, 6, 0, 1), 51000};
        if (c.local_known) t.locals[700] = c.own;
        mgr.on_packet(700, downing_bind(7, c.version));
        if (c.incoming_kept) {
            EXPECT_EQ(t.values(kBindDowningLink | kAckBit, 700), (std::vector<uint32_t>{0}));
            EXPECT_EQ(t.closed, (std::vector<uint32_t>{ours}));
            EXPECT_TRUE(mgr.find_link(700));
            // Our link's close leaves the accepted one in place.
            EXPECT_TRUE(mgr.on_closed(ours, 9802, ip(10, 6, 0, 1)));
            EXPECT_TRUE(mgr.find_link(700));
            EXPECT_EQ(mgr.get_source_count(), 1u);
        } else {
            EXPECT_TRUE(t.values(kBindDowningLink | kAckBit, 700).empty());
            EXPECT_EQ(t.closed, (std::vector<uint32_t>{700}));
            EXPECT_TRUE(mgr.find_link(ours));
        }
    }
}

// Our own link's close runs on another thread and may land anywhere while a peer's bind is
// handled: when the peer refused ours first (the peer's address is the lower) or when the close
// of the link we gave up comes back at once. Either way the peer's link is taken.
TEST_F(DowningTest, our_link_closing_while_the_peers_bind_is_handled_still_takes_the_peers_link) {
    struct Case {
        const char* name;
        uint32_t own;
        bool closes_before_the_yield;  // else: the transport reports the close of the given-up link at once
    };
    const Case cases[] = {
        {"peer refused ours, its address lower", ip(10, 6, 0, 9), true},
        {"peer refused ours, its address higher", ip(10, 6, 0, 0), true},
        {"the given-up link's close comes back at once", ip(10, 6, 0, 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTransport t;
        down::TcpDowningLinkMgr mgr(&task, &t);
        mgr.open({peer(ip(10, 6, 0, 1), 9802)}, 7, 3);
        const uint32_t ours = t.connects.begin()->first;
        ASSERT_TRUE(mgr.on_connected(ours, ip(10, 6, 0, 1), 9802));
        auto close_ours = [&] { EXPECT_TRUE(mgr.on_closed(ours, 9802, ip(10, 6, 0, 1))); };
        if (c.closes_before_the_yield) {
            t.on_local_address = [&] {
                t.on_local_address = nullptr;
                close_ours();
            };
        } else {
            t.on_close = [&](uint32_t id) {
                if (id == ours) close_ours();
            };
        }
        t.remotes[700] = {ip(10, 6, 0, 1), 51000};
        t.locals[700] = c.own;
        mgr.on_packet(700, downing_bind());
        EXPECT_EQ(t.values(kBindDowningLink | kAckBit, 700), (std::vector<uint32_t>{0}));
        EXPECT_TRUE(mgr.find_link(700));
        EXPECT_FALSE(mgr.find_link(ours));
        EXPECT_EQ(mgr.get_source_count(), 1u);
    }
}

TEST_F(DowningTest, udp_binds_follow_the_tcp_rules_and_close_all_spares_accepted_sessions) {
    down::UdpDowningLinkMgr mgr(&task, &transport);
    transport.remotes[6001] = {ip(10, 10, 0, 1), 7000};
    transport.remotes[6002] = {ip(10, 10, 0, 1), 7001};  // the same peer again
    transport.remotes[6003] = {ip(10, 10, 0, 2), 7000};
    EXPECT_TRUE(mgr.on_packet(6001, downing_bind()));
    EXPECT_TRUE(mgr.on_packet(6002, downing_bind()));
    EXPECT_TRUE(mgr.on_packet(6003, downing_bind(8, 3)));
    EXPECT_EQ(transport.values(kBindDowningLink | kAckBit), (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(transport.sessions_bound, (std::vector<uint32_t>{6001}));
    EXPECT_EQ(mgr.get_link_count(), 1u);
    // The UDP link counts only its five packets as handled; it gets no reports.
    Packet<KeepAlive, kKeepAlive> other;
    EXPECT_FALSE(mgr.on_packet(6001, make(other)));
    mgr.on_packet(6001, block_set(16, {}));
    mgr.report_recv_blocks({1});
    EXPECT_TRUE(transport.values(kReportRecvDowningBlock | kAckBit).empty());
    mgr.close_all();
    EXPECT_TRUE(transport.released.empty());
    EXPECT_TRUE(mgr.on_closed(6001, 0, 0, 0));
    EXPECT_EQ(mgr.get_history().at(0).kind, 3u);
}


// ---- link report ----------------------------------------------------------------------------

// Per manager form: the history merged by address; live links merged into it, or put before it
// as they are (the TCP finish manager). The kind is the manager's and the last word 0.
TEST(LinkReport, records_by_manager_form) {
    const uint32_t a = ip(10, 1, 0, 1), b = ip(10, 1, 0, 2);
    const std::vector<down::LinkHistory> history = {{5, a, 3, 10, 100, 7}, {6, b, 3, 1, 1, 7}, {5, a, 3, 20, 50, 7}};
    const std::vector<down::LinkHistory> live = {{5, a, 0, 3, 4, 0}, {9, ip(10, 1, 0, 3), 0, 2, 2, 0}};
    struct Case {
        uint32_t kind;
        bool merge_live;
        std::vector<std::pair<uint32_t, uint32_t>> want;  // (seconds, KiB) in order
    };
    const Case cases[] = {
        {down::kReportKindDowning, true, {{33, 154}, {1, 1}, {2, 2}}},
        {down::kReportKindTcpFinish, false, {{3, 4}, {2, 2}, {30, 150}, {1, 1}}},
        {down::kReportKindUdpFinish, true, {{33, 154}, {1, 1}, {2, 2}}},
    };
    for (const auto& c : cases) {
        std::vector<down::LinkHistory> out;
        down::append_link_records(out, history, live, c.kind, c.merge_live);
        ASSERT_EQ(out.size(), c.want.size()) << c.kind;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].seconds, c.want[i].first) << c.kind << " " << i;
            EXPECT_EQ(out[i].kib_received, c.want[i].second) << c.kind << " " << i;
            EXPECT_EQ(out[i].kind, c.kind);
            EXPECT_EQ(out[i].kib_sent, 0u);
        }
    }
    std::vector<down::LinkHistory> none;
    down::append_link_records(none, {}, {}, down::kReportKindSource, true);
    EXPECT_TRUE(none.empty());
}

}  // namespace
