// Block-source links on a driven clock with a recording transport and a scripted task: windows,
// binds, answers and their results, the silence rule, the skipped address and closing; the
// same links as a local sync opens them.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "down/SsnLinkMgr.h"
#include "down/SsnLinkMgrEx.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"

namespace {

using namespace pkt::down;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

struct Sent {
    uint32_t link;
    uint32_t cmd;
    uint32_t value;  // block id, index block id or bind mode
};

class RecordingTransport : public down::LinkTransport {
public:
    uint32_t create_link() override { return next_id++; }
    void bind_link(uint32_t link_id, uint32_t) override { bound.push_back(link_id); }
    bool connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t) override {
        connects[link_id] = {ip, port};
        return true;
    }
    bool send(uint32_t link_id, const PacketHead& p) override {
        uint32_t value = 0;
        if (auto* b = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(p)) {
            value = b->link_kind;
            options.push_back(b->attributes.at(0).key);
        }
        if (auto* q = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(p)) value = q->block_index;
        if (auto* q = pkt::codec::packet_cast<Packet<QueryIndexBlock, kQueryIndexBlock>>(p)) value = q->index_block;
        sent.push_back({link_id, p.cmd_id, value});
        return true;
    }
    void close(uint32_t link_id) override { closed.push_back(link_id); }
    bool send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) override {
        batches.push_back(blocks.size());
        return down::LinkTransport::send_block_queries(link_id, blocks);
    }
    size_t count(uint32_t cmd) const {
        size_t n = 0;
        for (const auto& s : sent) n += s.cmd == cmd;
        return n;
    }

    uint32_t next_id = 100;
    std::vector<uint32_t> bound, closed;
    std::map<uint32_t, std::pair<uint32_t, uint16_t>> connects;
    std::vector<Sent> sent;
    std::vector<size_t> batches;  // requests in each send_block_queries
    std::vector<uint16_t> options;
};

class ScriptedTask : public down::SsnLinkTask {
public:
    uint32_t get_left_query_block_id() override { return blocks_left-- > 0 ? next_block++ : down::kNoBlock; }
    uint32_t get_left_query_index_block_id() override { return blocks_left-- > 0 ? next_block++ : down::kNoBlock; }
    void on_recv_block_data_pkt(uint32_t kind, const QueryBlockAck&, uint32_t& r) override {
        kinds.push_back(kind);
        r = result;
    }
    void on_recv_index_block_data_pkt(const QueryIndexBlockAck&, uint32_t& r) override { r = result; }
    void task_failed(const std::string& message) override { failures.push_back(message); }
    uint32_t bind_mode() const override { return 6; }
    bool p2p_enabled() const override { return p2p; }
    bool holds_asks() const override { return holding; }

    int blocks_left = 1000;
    uint32_t next_block = 0;
    uint32_t result = down::kBlockStored;
    bool p2p = true;
    bool holding = false;
    std::vector<uint32_t> kinds;
    std::vector<std::string> failures;
};

class SsnLinkTest : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, int64_t{1'700'000'000} * 1000); }

    // Connects every opened link and returns their ids.
    std::vector<uint32_t> connect_all(down::SsnLinkMgr& mgr) {
        std::vector<uint32_t> ids;
        for (const auto& [id, where] : net.connects) {
            if (mgr.on_connected(id, where.first, where.second)) ids.push_back(id);
        }
        return ids;
    }
    static std::shared_ptr<PacketHead> bind_ack(uint8_t result) {
        auto p = std::make_shared<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>();
        p->result = result;
        return p;
    }
    static std::shared_ptr<PacketHead> block_ack(uint32_t id) {
        auto p = std::make_shared<Packet<QueryBlockAck, kQueryBlock | kAckBit>>();
        p->block_index = id;
        p->total_length = 1024 * 3;
        return p;
    }

    RecordingTransport net;
    ScriptedTask task;
};

// Only the first server a manager ever opens gets the larger window; the same list twice makes
// no second link; the skipped address gets none.
TEST_F(SsnLinkTest, windows_and_sources) {
    struct Row {
        bool from_bs;
        uint32_t want;
        uint32_t first_window;
    } rows[] = {{false, 1, 4}, {true, 5, down::SsnLinkMgr::kMainServerWindow}};
    for (const auto& row : rows) {
        RecordingTransport transport;
        down::SsnLinkMgr mgr(0, &task, &transport);
        const std::vector<down::SsnSource> list = {
            {ip(10, 0, 0, 1), 900}, {down::SsnLinkMgr::kSkipAddress, 900}, {ip(10, 0, 0, 2), 900}};
        mgr.open(list, 7, 3, row.want, row.from_bs);
        mgr.open(list, 7, 3, row.want, row.from_bs);
        EXPECT_EQ(mgr.get_source_count(), 2u);
        EXPECT_EQ(transport.connects.size(), 2 * row.want);
        EXPECT_EQ(transport.bound.size(), 2 * row.want);
        EXPECT_EQ(mgr.find_source(ip(10, 0, 0, 1), 900)->window(), row.first_window);
        EXPECT_EQ(mgr.find_source(ip(10, 0, 0, 2), 900)->window(), 1u);
    }
}

// A connection binds with the task's bind mode (3 from the main bar server), then asks its window;
// a refusal (result 1) closes it, any other result counts as accepted.
TEST_F(SsnLinkTest, bind_and_window) {
    struct Row {
        bool from_bs;
        uint8_t ack;
        uint32_t mode;
        size_t asked;
        size_t closed;
    } rows[] = {{false, 0, 6, 4, 0},
                {false, 2, 6, 4, 0},
                {false, 1, 6, 0, 1},
                {true, 0, 3, down::SsnLinkMgr::kMainServerWindow, 0}};
    for (const auto& row : rows) {
        RecordingTransport transport;
        down::SsnLinkMgr mgr(0, &task, &transport);
        mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 1, row.from_bs);
        const auto ids = [&] {
            std::vector<uint32_t> out;
            for (const auto& [id, where] : transport.connects) {
                if (mgr.on_connected(id, where.first, where.second)) out.push_back(id);
            }
            return out;
        }();
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(transport.sent.size(), 1u);
        EXPECT_EQ(transport.sent[0].cmd, kBindQueryLink);
        EXPECT_EQ(transport.sent[0].value, row.mode);
        EXPECT_EQ(transport.options.at(0), 1);  // P2P on
        EXPECT_TRUE(mgr.on_packet(ids[0], bind_ack(row.ack)));
        EXPECT_EQ(transport.count(kQueryBlock), row.asked) << int(row.ack);
        EXPECT_EQ(transport.closed.size(), row.closed);
    }
    // No block left: nothing is sent and nothing fails.
    RecordingTransport transport;
    down::SsnLinkMgr mgr(1, &task, &transport);
    task.blocks_left = 2;
    mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 1, false);
    const uint32_t id = transport.connects.begin()->first;
    mgr.on_connected(id, ip(10, 0, 0, 1), 900);
    mgr.on_packet(id, bind_ack(0));
    EXPECT_EQ(transport.count(kQueryIndexBlock), 2u);
    EXPECT_TRUE(task.failures.empty());
}

// While the task takes a run of answers, the requests they free are held and leave in sends of
// several (a connection's own once it holds eight, the rest at the flush), in the order asked:
// one system call and one wake-up of the server for many blocks instead of one for each.
TEST_F(SsnLinkTest, requests_freed_by_a_run_of_answers_leave_together) {
    down::SsnLinkMgr mgr(0, &task, &net);
    mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 1, true);
    const auto ids = connect_all(mgr);
    ASSERT_EQ(ids.size(), 1u);
    mgr.on_packet(ids[0], bind_ack(0));
    const size_t window = net.count(kQueryBlock);
    ASSERT_EQ(window, down::SsnLinkMgr::kMainServerWindow);
    EXPECT_TRUE(net.batches.empty());  // the bind's own requests go at once
    task.holding = true;
    for (uint32_t block = 0; block < 20; ++block) mgr.on_packet(ids[0], block_ack(block));
    EXPECT_EQ(net.batches, (std::vector<size_t>{8, 8}));
    EXPECT_EQ(net.count(kQueryBlock), window + 16);
    task.holding = false;
    mgr.flush_asks();
    EXPECT_EQ(net.batches, (std::vector<size_t>{8, 8, 4}));
    ASSERT_EQ(net.count(kQueryBlock), window + 20);
    for (size_t i = 0; i < net.sent.size() - 1; ++i) {
        if (net.sent[i].cmd == kQueryBlock) {
            EXPECT_EQ(net.sent[i + 1].value, net.sent[i].value + 1) << i;
        }
    }
    mgr.flush_asks();  // nothing held: nothing sent
    EXPECT_EQ(net.batches.size(), 3u);
}

// What a block answer's result does: ask one more, stop asking on this connection, or fail.
TEST_F(SsnLinkTest, block_results) {
    struct Row {
        bool from_bs;
        uint32_t result;
        size_t asked_after;
        bool fails;
    } rows[] = {
        {false, down::kBlockStored, 1, false},   {false, down::kBlockAlreadyHeld, 1, false},
        {false, down::kBlockBad, 0, false},      {false, down::kBlockRefused, 0, false},
        {false, down::kBlockDiskFull, 0, true},  {false, down::kBlockFileError, 0, true},
        {false, down::kBlockCancelled, 0, false}, {true, down::kBlockRefused, 0, true},
        {true, down::kBlockBad, 0, true},        {true, down::kBlockJustFinished, 0, false},
        {true, down::kBlockNotInFile, 1, false},
    };
    for (const auto& row : rows) {
        RecordingTransport transport;
        ScriptedTask t;
        down::SsnLinkMgr mgr(0, &t, &transport);
        mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 1, row.from_bs);
        const uint32_t id = transport.connects.begin()->first;
        mgr.on_connected(id, ip(10, 0, 0, 1), 900);
        mgr.on_packet(id, bind_ack(0));
        const size_t before = transport.count(kQueryBlock);
        t.result = row.result;
        EXPECT_TRUE(mgr.on_packet(id, block_ack(0)));
        EXPECT_EQ(transport.count(kQueryBlock) - before, row.asked_after) << row.result << " " << row.from_bs;
        EXPECT_EQ(!t.failures.empty(), row.fails) << row.result << " " << row.from_bs;
        EXPECT_EQ(t.kinds, std::vector<uint32_t>{down::kRecvSsn});
    }
}

// A connection silent for exactly 120 s stays; at 121 s it is closed, and its history holds the
// 121 s since its bind. One that never answered is left alone. Silence and bind times follow the
// steady clock: a step of the calendar (+2 h, -2 h, +24 h) changes none of it.
TEST_F(SsnLinkTest, silence_rule) {
    const int64_t steps[] = {0, 2 * 3600 * 1000, -2 * 3600 * 1000, 24 * 3600 * 1000};
    for (const int64_t step : steps) {
        SCOPED_TRACE("calendar step " + std::to_string(step / 1000) + " s");
        RecordingTransport transport;
        down::SsnLinkMgr mgr(0, &task, &transport);
        mgr.open({{ip(10, 0, 0, 1), 900}, {ip(10, 0, 0, 2), 900}}, 7, 3, 1, false);
        std::vector<uint32_t> ids;
        for (const auto& [id, where] : transport.connects) {
            if (mgr.on_connected(id, where.first, where.second)) ids.push_back(id);
        }
        ASSERT_EQ(ids.size(), 2u);
        mgr.on_packet(ids[0], bind_ack(0));  // only the first ever answers
        ustd::Clock::set_wall_ms(ustd::Clock::wall_ms() + step);
        ustd::Clock::advance(120 * 1000);
        mgr.check_links();
        EXPECT_TRUE(transport.closed.empty());
        ustd::Clock::advance(1000);
        mgr.check_links();
        EXPECT_EQ(transport.closed, std::vector<uint32_t>{ids[0]});
        ASSERT_TRUE(mgr.on_closed(ids[0], 900, ip(10, 0, 0, 1)));
        const auto history = mgr.get_history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].seconds, 121u);
    }
}

// Closing the last connection of a server drops the server; its connections' history is one
// record for its address (seconds and KiB added up); a connection that closes before it
// connected drops its server too.
TEST_F(SsnLinkTest, closing_connections) {
    down::SsnLinkMgr mgr(0, &task, &net);
    mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 2, false);
    const auto ids = connect_all(mgr);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(mgr.get_link_count(), 2u);
    mgr.on_packet(ids[0], bind_ack(0));
    mgr.on_packet(ids[0], block_ack(0));
    ustd::Clock::advance(30 * 1000);
    EXPECT_TRUE(mgr.on_closed(ids[0], 900, ip(10, 0, 0, 1)));
    EXPECT_EQ(mgr.get_source_count(), 1u);
    // The server is topped up again by the next list.
    mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 2, false);
    EXPECT_EQ(net.connects.size(), 3u);
    EXPECT_TRUE(mgr.on_closed(ids[1], 900, ip(10, 0, 0, 1)));
    EXPECT_EQ(mgr.get_source_count(), 1u);  // the third connection is still being opened
    const uint32_t third = net.connects.rbegin()->first;
    EXPECT_TRUE(mgr.on_closed(third, 900, ip(10, 0, 0, 1)));
    EXPECT_EQ(mgr.get_source_count(), 0u);
    EXPECT_FALSE(mgr.on_closed(999, 900, ip(10, 0, 0, 9)));
    const auto history = mgr.get_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].seconds, 60u);  // both connections were bound for 30 s
    EXPECT_EQ(history[0].kib_received, 3u);
    EXPECT_EQ(history[0].ip, ip(10, 0, 0, 1));
}

// A server that links and closes a hundred times keeps one history record, holding the seconds
// of all its connections.
TEST_F(SsnLinkTest, a_server_linking_again_and_again_keeps_one_history_record) {
    down::SsnLinkMgr mgr(0, &task, &net);
    for (int i = 0; i < 100; ++i) {
        mgr.open({{ip(10, 0, 0, 1), 900}}, 7, 3, 1, false);
        const uint32_t id = net.connects.rbegin()->first;
        ASSERT_TRUE(mgr.on_connected(id, ip(10, 0, 0, 1), 900));
        ustd::Clock::advance(2000);
        ASSERT_TRUE(mgr.on_closed(id, 900, ip(10, 0, 0, 1)));
    }
    const auto history = mgr.get_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].ip, ip(10, 0, 0, 1));
    EXPECT_EQ(history[0].seconds, 200u);
}

// A local sync's links (as its task opens them: five per source, bind kind 3, 60 s of
// silence): a source listed twice is one source with five links, each link of the first source
// keeps kMainServerWindow blocks in flight and of a later one 1; a source re-made after losing
// every link gets 1.
TEST_F(SsnLinkTest, local_sync_links) {
    constexpr size_t kWindow = down::SsnLinkMgr::kMainServerWindow;
    struct Row {
        std::vector<down::SsnSource> list;
        size_t sources;
        size_t links;
        size_t asked;  // blocks asked once every link has bound
    } rows[] = {
        {{{ip(127, 0, 0, 1), 9802}}, 1, 5, 5 * kWindow},
        {{{ip(127, 0, 0, 1), 9802}, {ip(127, 0, 0, 1), 9802}}, 1, 5, 5 * kWindow},
        {{{ip(127, 0, 0, 1), 9802}, {ip(127, 0, 0, 2), 9802}}, 2, 10, 5 * kWindow + 5 * 1},
        {{{down::SsnLinkMgr::kSkipAddress, 9802}, {ip(127, 0, 0, 1), 9802}}, 1, 5, 5 * kWindow},
    };
    for (const auto& row : rows) {
        RecordingTransport transport;
        ScriptedTask t;
        down::SsnLinkMgrEx mgr(0, &t, &transport);
        mgr.set_silence_seconds(60);
        mgr.open(row.list, 7, 3, 5, true);
        mgr.open(row.list, 7, 3, 5, true);  // the upkeep's open: nothing to top up
        EXPECT_EQ(mgr.get_source_count(), row.sources);
        ASSERT_EQ(transport.connects.size(), row.links);
        for (const auto& [id, where] : transport.connects) {
            ASSERT_TRUE(mgr.on_connected(id, where.first, where.second));
            EXPECT_TRUE(mgr.on_packet(id, bind_ack(0)));
        }
        EXPECT_EQ(transport.count(kBindQueryLink), row.links);
        for (const auto& sent : transport.sent) {
            if (sent.cmd == kBindQueryLink) {
                EXPECT_EQ(sent.value, 3u);
            }
        }
        EXPECT_EQ(transport.count(kQueryBlock), row.asked);
    }
}

// 60 s of silence after an answer is kept, 61 s closes the link; a link that never answered is
// left alone. When the source has lost every link the upkeep makes it again with a window of 1.
TEST_F(SsnLinkTest, local_sync_silence_and_remade_source) {
    down::SsnLinkMgrEx mgr(0, &task, &net);
    mgr.set_silence_seconds(60);
    const std::vector<down::SsnSource> list = {{ip(127, 0, 0, 1), 9802}};
    mgr.open(list, 7, 3, 5, true);
    const auto ids = connect_all(mgr);
    ASSERT_EQ(ids.size(), 5u);
    for (size_t i = 0; i + 1 < ids.size(); ++i) mgr.on_packet(ids[i], bind_ack(0));  // the last never answers
    ustd::Clock::advance(60 * 1000);
    mgr.check_links();
    EXPECT_TRUE(net.closed.empty());
    ustd::Clock::advance(1000);
    mgr.check_links();
    EXPECT_EQ(net.closed, std::vector<uint32_t>(ids.begin(), ids.end() - 1));
    for (uint32_t id : ids) mgr.on_closed(id, 9802, ip(127, 0, 0, 1));
    EXPECT_EQ(mgr.get_source_count(), 0u);
    mgr.open(list, 7, 3, 5, true);
    ASSERT_NE(mgr.find_source(ip(127, 0, 0, 1), 9802), nullptr);
    EXPECT_EQ(mgr.find_source(ip(127, 0, 0, 1), 9802)->window(), 1u);
    EXPECT_EQ(net.connects.size(), 10u);
}

}  // namespace
