// The block-source links end to end on loopback: the download linker connects to a stand-in
// block server on two ports, the links bind, keep their windows of requests in flight, and a
// scripted task stores the blocks through the download files. Corrupt blocks from one
// connection are refused and fetched from the other; the tree ends equal to the source.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "down/SsnLinkMgr.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/LinkerTransport.h"
#include "down_test_kit.h"
#include "peers/block_server_standin.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;
constexpr uint32_t kLoopback = 0x7F000001;

// A task reduced to what the links call: blocks to ask from the plan, answers into the files.
class PlanTask : public down::SsnLinkTask {
public:
    explicit PlanTask(Plan& plan) : plan_(plan), to_ask_(plan.fetch.begin(), plan.fetch.end()) {
        left_ = plan.fetch.size();
    }
    uint32_t get_left_query_block_id() override {
        if (to_ask_.empty()) return down::kNoBlock;
        const uint32_t id = to_ask_.front();
        to_ask_.pop_front();
        return id;
    }
    uint32_t get_left_query_index_block_id() override { return down::kNoBlock; }
    void on_recv_block_data_pkt(uint32_t, const pkt::down::QueryBlockAck& ack, uint32_t& result) override {
        if (ack.result != 0) {
            to_ask_.push_back(ack.block_index);
            result = down::kBlockRefused;
            return;
        }
        down::BaseDownFile* file = owner_of(plan_, ack.block_index);
        if (file == nullptr) {
            result = down::kBlockNoFile;
            return;
        }
        int code = 0;
        if (!file->recv_block_data({ack.block_index, ack.data, false}, code)) {
            if (code == down::kDownCodeBadBlock) {
                ++refused;
                to_ask_.push_back(ack.block_index);  // another connection will ask it
                result = down::kBlockBad;
            } else {
                result = code == down::kDownCodeNotWanted ? down::kBlockAlreadyHeld : down::kBlockFileError;
            }
            return;
        }
        plan_.bits.SetBlock(ack.block_index);
        if (--left_ == 0) {
            finished = finish_all(plan_);
            done = true;
        }
        result = down::kBlockStored;
    }
    void on_recv_index_block_data_pkt(const pkt::down::QueryIndexBlockAck&, uint32_t& result) override {
        result = down::kBlockNoFile;
    }
    void task_failed(const std::string& message) override { failure = message; }
    uint32_t bind_mode() const override { return 6; }
    bool p2p_enabled() const override { return false; }

    bool done = false;
    bool finished = false;
    uint32_t refused = 0;
    std::string failure;

private:
    Plan& plan_;
    std::deque<uint32_t> to_ask_;
    size_t left_ = 0;
};

TEST(DownLinkE2e, two_connections_fetch_a_tree_and_refuse_a_corrupt_block) {
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    {
        TempDir tmp;
        const std::string src = tmp.path() + "/src";
        for (int i = 0; i < 12; ++i) {
            write_file(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                       random_bytes(300 + i, 20000 + i * 41000));
        }
        const auto index = build_index(src);
        peers::BlockServerStandin server(peers::LocalBlockSource(src, index));
        // Every block served on the first port is corrupt, so whatever that connection asks
        // first is refused and must come from the second port in the end.
        for (uint32_t b = 0; b < index.blocks.size(); ++b) server.corrupt_block(b);
        server.set_send_keepalive(true);
        const uint16_t first = server.start();
        const uint16_t second = server.start();
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);

        platform::DriveMap drives(tmp.path(), tmp.path() + "/orvandel.ini");
        Plan plan;
        plan_download(drives, "D:\\pkg", index, {}, down::kDownNormal, plan);
        ASSERT_TRUE(plan.ok);

        std::mutex task_mutex;  // plays the task thread: one event at a time
        std::condition_variable wake;
        PlanTask task(plan);
        down::tcp::LinkerTransport transport;
        down::SsnLinkMgr mgr(0, &task, &transport);
        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");
        std::vector<std::pair<uint32_t, std::shared_ptr<down::SsnLink>>> connected;
        linker.set_connected_callback([&](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            std::lock_guard<std::mutex> g(task_mutex);
            if (mgr.on_connected(id, ip, port)) connected.emplace_back(id, mgr.find_source(ip, port));
        });
        linker.set_closed_callback([&](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            std::lock_guard<std::mutex> g(task_mutex);
            mgr.on_closed(id, port, ip);
        });
        linker.add_packet_handler({pkt::down::kBindQueryLink | pkt::down::kAckBit,
                                   pkt::down::kQueryBlock | pkt::down::kAckBit},
                                  [&](uint32_t id, down::tcp::Linker::PacketPtr& packet) {
                                      std::lock_guard<std::mutex> g(task_mutex);
                                      mgr.on_packet(id, packet);
                                      if (task.done) wake.notify_all();
                                  });
        {
            std::lock_guard<std::mutex> g(task_mutex);
            mgr.open({{kLoopback, first}, {kLoopback, second}}, index.package_id, index.version, 1, false);
        }
        {
            // A connection whose window ran dry while a refused block waited to be asked again
            // is woken the way the task's re-ask timer does it.
            std::unique_lock<std::mutex> g(task_mutex);
            for (int slice = 0; slice < 300 && !task.done; ++slice) {
                if (wake.wait_for(g, std::chrono::milliseconds(200), [&] { return task.done; })) break;
                for (size_t k = 0; k < connected.size(); ++k) {  // each connection in turn goes first
                    auto& [id, link] = connected[(slice + k) % connected.size()];
                    if (link) link->ask_blocks(id, 1);
                }
            }
            ASSERT_TRUE(task.done);
        }
        EXPECT_TRUE(task.finished);
        EXPECT_TRUE(task.failure.empty());
        EXPECT_GE(task.refused, 1u);
        EXPECT_EQ(std::system(("diff -r " + src + " " + tmp.path() + "/drives/D/pkg").c_str()), 0);
        EXPECT_GE(server.keepalive_acks(), 1u);  // the linker answered keep-alives itself
        mgr.close_all();
        server.stop();
        EXPECT_TRUE(eventually([&] {
            return linker.context_count() == 0 && mgr.get_source_count() == 0 && mgr.get_link_count() == 0;
        }, std::chrono::seconds(10))) << mgr.get_link_count() << " links";
        linker.set_connected_callback({});
        linker.set_closed_callback({});
    }
    ustd::net::asio::tcp_release();
}

}  // namespace

namespace {

// A connection refused before it connected still reports its closed event with the address,
// port and package of its context; connect_ex of link 0 makes no context.
TEST(DownLinkE2e, refused_connection_reports_its_context) {
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    {
        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");
        // A port that nothing listens on: bind one, note it, close it.
        peers::BlockServerStandin probe(peers::LocalBlockSource("/nonexistent", {}));
        const uint16_t port = probe.start();
        ASSERT_NE(port, 0);
        probe.stop();

        std::mutex m;
        std::condition_variable cv;
        bool closed = false;
        uint32_t got_ip = 0, got_pkg = 0;
        uint16_t got_port = 0;
        linker.set_closed_callback([&](uint32_t, uint32_t ip, uint16_t p, uint32_t pkg) {
            std::lock_guard<std::mutex> g(m);
            got_ip = ip;
            got_port = p;
            got_pkg = pkg;
            closed = true;
            cv.notify_all();
        });
        EXPECT_FALSE(linker.connect_ex({kLoopback, port, 77, 0}));
        EXPECT_EQ(linker.context_count(), 0u);
        uint32_t link = 0;
        linker.connect(kLoopback, port, 77, &link);
        EXPECT_NE(link, 0u);
        {
            std::unique_lock<std::mutex> g(m);
            ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return closed; }));
        }
        EXPECT_EQ(got_ip, kLoopback);
        EXPECT_EQ(got_port, port);
        EXPECT_EQ(got_pkg, 77u);
        EXPECT_EQ(linker.context_count(), 0u);
        linker.set_closed_callback({});
    }
    ustd::net::asio::tcp_release();
}

}  // namespace

namespace {

// A frame announcing a body longer than a block answer is refused at its head: the link closes
// and the links forget the server.
TEST(DownLinkE2e, oversized_answer_closes_the_link) {
    ASSERT_TRUE(ustd::net::asio::tcp_init());
    {
        peers::BlockServerStandin server(peers::LocalBlockSource("/nonexistent", {}));
        server.set_oversized_answer(down::tcp::Linker::kBlockAnswerFrame + 1);
        const uint16_t port = server.start();
        ASSERT_NE(port, 0);
        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");
        Plan plan;
        PlanTask task(plan);
        down::tcp::LinkerTransport transport;
        down::SsnLinkMgr mgr(0, &task, &transport);
        std::mutex m;
        std::condition_variable cv;
        bool closed = false;
        linker.set_connected_callback([&](uint32_t id, uint32_t ip, uint16_t p, uint32_t) {
            std::lock_guard<std::mutex> g(m);
            mgr.on_connected(id, ip, p);
        });
        linker.set_closed_callback([&](uint32_t id, uint32_t ip, uint16_t p, uint32_t) {
            std::lock_guard<std::mutex> g(m);
            mgr.on_closed(id, p, ip);
            closed = true;
            cv.notify_all();
        });
        {
            std::lock_guard<std::mutex> g(m);
            mgr.open({{kLoopback, port}}, 1, 1, 1, false);
        }
        {
            std::unique_lock<std::mutex> g(m);
            ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return closed; }));
            EXPECT_EQ(mgr.get_source_count(), 0u);
        }
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        server.stop();
    }
    ustd::net::asio::tcp_release();
}

}  // namespace
