// A package downloaded over loopback from a peer that holds the finished version and from peers
// that download it at the same time, through the real download manager, linker and task: the
// block source named by the package source is dead, the finished peer hangs after 30 blocks, a
// downing peer that holds nothing yet gets its blocks later and hands them on, another downing
// peer asks what this server reports and checks every block it is served against the index, and
// one whose block set has the wrong count is dropped while the download goes on. Then a
// downing peer binds to this server through the real block server's listener and is served.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <numeric>

#include "down/DiskFile.h"
#include "down/IoLock.h"
#include "down/down_packet_io.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/UdpTransport.h"
#include "lumisk_core/log_capture.h"
#include "net/link_backlog.h"
#include "net/net_head.h"
#include "down_test_kit.h"
#include "fake_package_source.h"
#include "services/LssservertcpmgrService.h"
#include "peers/block_peer_standin.h"
#include "peers/block_server_standin.h"
#include "peers/downing_peer_standin.h"
#include "base/crc32.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "support/eventually.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;
constexpr uint32_t kPkg = 50123;
constexpr uint32_t kVer = 7;

uint32_t loopback(uint32_t last) { return 0x7F000000u | last; }

pkt::lsssbs::P2pPeerNode node(uint32_t address, uint16_t port) {
    pkt::lsssbs::P2pPeerNode n;
    n.node_type = pkt::lsssbs::kNodeTestPassed;
    n.external_address = address;
    n.external_port = port;
    n.bar_id = address & 0xFF;
    return n;
}

// `count` BindDowningLink frames for kPkg at `version`, back to back, as a peer pipelines them.
std::vector<char> pipelined_downing_binds(uint32_t version, uint32_t count) {
    pkt::down::Packet<pkt::down::BindDowningLink, pkt::down::kBindDowningLink> bind;
    bind.pkg_id = kPkg;
    bind.version = version;
    cy::net::NetFrame frame;
    std::vector<char> one, all;
    if (!pkt::down::PacketIo::write(bind, frame.body) || !cy::net::pack_frame(one, frame)) return all;
    for (uint32_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
    return all;
}

// The block server wired to a download manager as the module start does it, on a port the system chooses.
struct WiredBlockServer {
    WiredBlockServer(platform::DriveMap* drives, down::TaskManager& manager) : cache(drives), server(&cache) {
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = [](uint32_t, cy::dbdatacache::PkgInfo&) { return false; };
        hooks.upload_params = [] { return cy::dbdatacache::LsvsParamInfo{}; };
        hooks.is_downloading = [&manager](uint32_t id) { return manager.has_task(id); };
        hooks.other_link_closed = [&manager](uint32_t id) { manager.on_link_closed(id, 0, 0, 0); };
        hooks.packet_entry = [this, &manager](uint32_t id, std::shared_ptr<pkt::down::PacketHead>& packet) {
            if (packet->cmd_id == pkt::down::kBindDowningLink) {
                downing_binds.fetch_add(1);
                manager.on_accepted_bind(id, packet);
            } else if (packet->cmd_id == pkt::down::kBindQueryLink || packet->cmd_id == pkt::down::kQueryBlock) {
                server.post_bind_finish_link(id, packet);
            } else {
                manager.on_tcp_packet(id, packet);
            }
        };
        server.set_hooks(hooks);
        down::tcp::LinkerTransport::PeerHooks peer_hooks;
        peer_hooks.accepted_send = [this](uint32_t id, const pkt::down::PacketHead& p) { return server.answer(id, p); };
        peer_hooks.accepted_close = [](uint32_t id) { cybs::bsssn::Listener::close(id); };
        peer_hooks.accepted_adopted = [this](uint32_t id) { server.adopt_downing_link(id); };
        peer_hooks.accepted_allow_block_set = [](uint32_t blocks) { cybs::bsssn::Listener::allow_block_set(blocks); };
        manager.set_peer_hooks(peer_hooks);
    }
    bool start() {
        cybs::config::XmlConfig cfg;
        cfg.bs_listen_ip = "127.0.0.1";
        const bool started = server.start(cfg);
        port = server.get_ssn_port();
        return started;
    }

    CPkgDownCacheMgr cache;
    cybs::bs::BsP2pSSNMgr server;
    uint16_t port = 0;
    std::atomic<uint32_t> downing_binds{0};  // read off the listener's links
};

class DownPeersE2E : public support::ProcessStateTest {
protected:
    void SetUp() override {
        ustd::Clock::drive(1000, 1700000000000);
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        src = tmp.path() + "/src";
        for (int i = 0; i < 12; ++i) {
            write_file(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                       random_bytes(900 + i, 40000 + i * 37000));
        }
        index = build_index(src);
        index.package_id = kPkg;
        index.version = kVer;
        const std::string index_path = tmp.path() + "/new.idx";
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(index_path, index));
        source.index_bytes = read_file(index_path);
        pkg = tmp.path() + "/drives/D/games/pkg";
        std::filesystem::create_directories(pkg);
        count = static_cast<uint32_t>(index.blocks.size());
        finished = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src, index));
        downing = std::make_unique<peers::DowningPeerStandin>(peers::LocalBlockSource(src, index));
        down::tcp::Linker::instance().set_local_address("127.0.0.1");
    }
    void TearDown() override {
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
        finished->stop();
        downing->stop();
        auto& linker = down::tcp::Linker::instance();
        // The links close on the linker's threads; a late event must not reach a manager that is gone.
        static_cast<void>(eventually([&] { return linker.context_count() == 0; }, std::chrono::seconds(10)));
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        finished.reset();
        downing.reset();
        ustd::net::asio::tcp_release();
    }
    // The linker's events and packets go nowhere once the test's manager is gone.
    static void detach_linker() {
        auto& linker = down::tcp::Linker::instance();
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        using namespace pkt::down;
        linker.add_packet_handler({kBindQueryLink | kAckBit, kQueryBlock | kAckBit, kQueryIndexBlock | kAckBit,
                                   kBindDowningLink | kAckBit, kQueryDowningBlock, kQueryDowningBlock | kAckBit,
                                   kQueryDowningBlockSetInfo | kAckBit, kReportRecvDowningBlock | kAckBit},
                                  [](uint32_t, down::tcp::Linker::PacketPtr&) {});
    }
    // Starts the download of this package through the manager, with the block server wired to it.
    void start_download(down::TaskManager& manager, WiredBlockServer& block_server, Journal& journal,
                        std::shared_ptr<down::DownTask>& task) {
        ASSERT_TRUE(start_manager(manager, source));
        ASSERT_TRUE(block_server.start());
        ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false, true, kPkg, kVer)));
        ASSERT_TRUE(manager.find_task(kPkg, task));
    }
    bool ended(Journal& journal) {
        const auto calls = journal.snapshot();
        return !calls.empty() && (calls.back() == "finish" || calls.back() == "failed");
    }
    std::vector<uint32_t> all_blocks() const {
        std::vector<uint32_t> out(count);
        std::iota(out.begin(), out.end(), 0u);
        return out;
    }

    TempDir tmp;
    std::unique_ptr<platform::DriveMap> drives =
        std::make_unique<platform::DriveMap>(tmp.path(), tmp.path() + "/orvandel.ini");
    std::string src, pkg;
    pkt::pkgidx::PkgIdxHead index;
    uint32_t count = 0;
    FakePackageSource source;
    support::RefusingPort dead_source;  // the block source the package source names: nobody listens there
    std::unique_ptr<peers::BlockServerStandin> finished;
    std::unique_ptr<peers::DowningPeerStandin> downing;
};

TEST_F(DownPeersE2E, blocks_come_from_the_finished_and_the_downing_peers) {
    ASSERT_GT(count, 60u);
    const uint16_t finished_port = finished->start();
    ASSERT_NE(finished_port, 0);
    finished->set_serve_limit(30);
    peers::DowningPeerStandin::Behaviour later, asker, wrong;
    asker.ask_reported = true;
    asker.ask_limit = 5;
    wrong.claimed_count = count + 1;
    for (uint32_t b = 0; b < count; ++b) wrong.held.insert(b);
    const uint16_t later_port = downing->listen_peer(later, "127.0.0.2");
    const uint16_t asker_port = downing->listen_peer(asker, "127.0.0.3");
    const uint16_t wrong_port = downing->listen_peer(wrong, "127.0.0.4");
    ASSERT_TRUE(later_port != 0 && asker_port != 0 && wrong_port != 0);
    source.port = dead_source.port();
    source.finish_peers = {node(loopback(1), finished_port)};
    source.downing_peers = {node(loopback(2), later_port), node(loopback(3), asker_port),
                            node(loopback(4), wrong_port)};

    Journal journal;
    down::TaskManager manager(drives.get());
    manager.set_file_sleep([](uint32_t) {});
    manager.set_peer_seed(3);
    ASSERT_TRUE(manager.start());
    manager.attach_linker();
    source.manager = &manager;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false, true, kPkg, kVer)));
    std::shared_ptr<down::DownTask> task;
    ASSERT_TRUE(manager.find_task(kPkg, task));

    // The finished peer serves its 30 blocks; the downing peers exchanged their sets, and the
    // one that claims another block count lost its link.
    ASSERT_TRUE(eventually([&] { return finished->blocks_served() >= 30; }, std::chrono::seconds(20)));
    ASSERT_TRUE(eventually([&] {
        return downing->counters(0).sets_received == 1 && downing->counters(1).sets_received == 1 &&
               downing->counters(2).closed == 1;
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(eventually([&] { return task->get_down_info().blocks_left == count - 30; }));
    // The peer sees its link closed before the task's close handling has taken it out.
    EXPECT_TRUE(eventually([&] { return task->tcp_downing().get_link_count() == 2u; }))
        << task->tcp_downing().get_link_count() << " links";

    // Five seconds on: the received blocks are reported; the asking peer is served from them.
    // A report reaches only a link whose peer's set the task has taken, which may come after the
    // peer has seen the task's.
    ASSERT_TRUE(eventually([&] { return task->tcp_downing().peer_sets_known() == 2u; }))
        << task->tcp_downing().peer_sets_known() << " sets known";
    ustd::Clock::advance(5000);
    ASSERT_TRUE(eventually([&] { return downing->counters(1).verified == 5; }, std::chrono::seconds(20)));
    EXPECT_EQ(downing->counters(1).bad, 0u);
    // The other peer's report goes out at the same tick, on its own link: it may land later.
    EXPECT_TRUE(eventually([&] { return downing->counters(0).reports >= 1; }, std::chrono::seconds(20)));

    // The other downing peer now holds every block and says so: it serves the rest.
    // The four blocks still out at the hung finished peer are skipped while they are fresh;
    // half a minute on, the peer's next report has them asked of it, and the last block that
    // arrives from a downing peer finishes the download.
    downing->announce(0, all_blocks());
    auto ended = [&] { return this->ended(journal); };
    ASSERT_TRUE(eventually([&] { return task->get_down_info().blocks_left == 4; }, std::chrono::seconds(20)));
    EXPECT_FALSE(ended());
    ustd::Clock::advance(31000);
    downing->announce(0, all_blocks());
    ASSERT_TRUE(eventually(ended, std::chrono::seconds(20)));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);
    EXPECT_EQ(task->link_bytes(down::kRecvSsn), 0u);
    EXPECT_GT(task->link_bytes(down::kRecvTcpFinish), 30u * 30000);
    EXPECT_GT(task->link_bytes(down::kRecvTcpDowning), 0u);
    EXPECT_EQ(downing->counters(0).served, count - 30);
    EXPECT_EQ(downing->counters(1).served, 0u);  // it held nothing
    EXPECT_GT(task->get_down_info().tcp_kib, 0u);

    manager.pause_task(kPkg);
    task.reset();
    source.manager = nullptr;
    detach_linker();
}

// A package of 400,000 blocks (13 GB, sparse): a downing peer's block set (50 KB) and a report
// of 20,000 received blocks (80 KB) exceed a block answer, yet the task's links take both, and so
// does the block server's listener for a peer that links to this server, since the frame limit
// follows the task's block count. Only the last file's 32 blocks are missing;
// the peer reports them among its 20,000 and serves them, and the download finishes.
TEST_F(DownPeersE2E, block_sets_and_reports_of_a_package_of_400000_blocks_pass) {
    constexpr uint32_t kBlocks = 400000;
    constexpr uint32_t kSmallBlocks = 32;
    // The big file: every block zeros, already in place and unchanged since the old index.
    const std::string big = pkg + "/big.bin";
    {
        std::ofstream touch(big, std::ios::binary);
    }
    std::filesystem::resize_file(big, uint64_t{kBlocks - kSmallBlocks} * 32768);
    down::DiskFile local;
    ASSERT_TRUE(local.open(big, down::DiskFile::Mode::kRead));
    const uint64_t big_time = local.write_time();
    local.close();
    pkt::pkgidx::PkgIdxHead large;
    large.package_id = kPkg;
    large.version = kVer;
    pkt::pkgidx::PkgIdxFileInfo entry;
    entry.kind = pkt::pkgidx::kPkgIdxFile;
    entry.path = "\\big.bin";
    entry.set_size(uint64_t{kBlocks - kSmallBlocks} * 32768);
    entry.write_time_low = static_cast<uint32_t>(big_time);
    entry.write_time_high = static_cast<uint32_t>(big_time >> 32);
    entry.file_crc = 0x1234;
    large.entries.push_back(entry);
    const std::vector<char> zeros(32768, 0);
    const pkt::pkgidx::PkgIdxBlockInfo zero_block{0, 0, ustd::crc32(zeros.data(), 32768)};
    large.blocks.assign(kBlocks - kSmallBlocks, zero_block);
    const std::string big_src = tmp.path() + "/big_src";
    write_file(big_src + "/small.bin", random_bytes(5, kSmallBlocks * 32768));
    ASSERT_TRUE(pkt::pkgidx::append_file_entry(large, big_src + "/small.bin", "\\small.bin"));
    ASSERT_EQ(large.blocks.size(), kBlocks);
    // The old index is the new one: no index block is fetched, big.bin is taken as it is.
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(pkg + "/cyqndspkg.idx", large));
    source.index_bytes = read_file(pkg + "/cyqndspkg.idx");

    downing->stop();
    downing = std::make_unique<peers::DowningPeerStandin>(peers::LocalBlockSource(big_src, large));
    peers::DowningPeerStandin::Behaviour empty_handed;  // holds nothing until it reports
    const uint16_t peer_port = downing->listen_peer(empty_handed, "127.0.0.2");
    ASSERT_NE(peer_port, 0);
    source.port = dead_source.port();
    source.downing_peers = {node(loopback(2), peer_port)};

    Journal journal;
    down::TaskManager manager(drives.get());
    WiredBlockServer block_server(drives.get(), manager);
    std::shared_ptr<down::DownTask> task;
    ASSERT_NO_FATAL_FAILURE(start_download(manager, block_server, journal, task));
    ASSERT_TRUE(eventually([&] { return downing->counters(0).sets_received == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(task->get_down_info().blocks_left, kSmallBlocks);
    // A second peer links to this server's block server: its block set reaches the task through
    // the listener, which answers with the task's own.
    ASSERT_TRUE(downing->connect_peer("127.0.0.1", block_server.port, kPkg, kVer, empty_handed, "127.0.0.3"));
    ASSERT_TRUE(eventually([&] { return downing->counters(1).sets_received == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(downing->counters(1).bind_result, 0u);

    std::vector<uint32_t> reported(20000);
    std::iota(reported.begin(), reported.end(), kBlocks - 20000);
    downing->announce(0, reported);
    ASSERT_TRUE(eventually([&] { return ended(journal); }, std::chrono::seconds(30)));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(downing->counters(0).served, kSmallBlocks);
    EXPECT_EQ(downing->counters(0).closed, 0u);
    EXPECT_EQ(read_file(pkg + "/small.bin"), read_file(big_src + "/small.bin"));
    block_server.server.stop();
    manager.pause_task(kPkg);
    task.reset();
    source.manager = nullptr;
    detach_linker();
}

// A peer downloading the same version links to this server's block server and binds with
// BindDowningLink: the task adopts the link, exchanges block sets, reports what it received
// and serves what the peer asks, each block equal to the index; the block server no longer
// times the adopted link as unbound. A second link from the same address is closed, a bind for
// another version refused.
TEST_F(DownPeersE2E, a_downing_peer_binds_through_the_block_server_and_is_served) {
    const uint16_t finished_port = finished->start();
    ASSERT_NE(finished_port, 0);
    finished->set_serve_limit(40);
    source.port = dead_source.port();
    source.finish_peers = {node(loopback(1), finished_port)};

    Journal journal;
    down::TaskManager manager(drives.get());
    WiredBlockServer block_server(drives.get(), manager);
    std::shared_ptr<down::DownTask> task;
    ASSERT_NO_FATAL_FAILURE(start_download(manager, block_server, journal, task));
    auto& server = block_server.server;
    const uint16_t block_port = block_server.port;
    ASSERT_TRUE(eventually([&] { return finished->blocks_served() >= 40; }, std::chrono::seconds(20)));

    peers::DowningPeerStandin::Behaviour asker;
    asker.ask_reported = true;
    asker.ask_limit = 8;
    ASSERT_TRUE(downing->connect_peer("127.0.0.1", block_port, kPkg, kVer, asker, "127.0.0.5"));
    ASSERT_TRUE(eventually([&] { return downing->counters(0).sets_received == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(downing->counters(0).bind_result, 0u);
    ASSERT_TRUE(downing->connect_peer("127.0.0.1", block_port, kPkg, kVer, asker, "127.0.0.5"));
    ASSERT_TRUE(downing->connect_peer("127.0.0.1", block_port, kPkg, kVer + 1, asker, "127.0.0.6"));
    ASSERT_TRUE(eventually([&] {
        return downing->counters(1).closed == 1 && downing->counters(2).bind_result == 1;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(downing->counters(1).bind_result, 0xFFFFFFFFu);  // closed unanswered
    // The task's own view, which may lag what the peers saw.
    EXPECT_TRUE(eventually([&] { return task->tcp_downing().get_link_count() == 1u; }))
        << task->tcp_downing().get_link_count() << " links";

    // The received blocks are reported within five seconds; the peer asks and checks them.
    ASSERT_TRUE(eventually([&] { return task->tcp_downing().peer_sets_known() == 1u; }));
    ustd::Clock::advance(5000);
    ASSERT_TRUE(eventually([&] { return downing->counters(0).verified == 8; }, std::chrono::seconds(20)));
    EXPECT_EQ(downing->counters(0).bad, 0u);

    // A minute on the block server closes the refused link it still holds, not the adopted one;
    // the finished peer serves again and the download ends.
    finished->set_serve_limit(-1);
    ustd::Clock::advance(61000);
    ASSERT_TRUE(eventually([&] { return ended(journal) && downing->counters(2).closed == 1; },
                           std::chrono::seconds(20)));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(downing->counters(0).closed, 0u);
    EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);

    server.stop();
    ASSERT_TRUE(eventually([&] { return downing->counters(0).closed == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(eventually([&] { return !task->tcp_downing().get_history().empty(); }, std::chrono::seconds(20)));
    const auto history = task->tcp_downing().get_history();
    EXPECT_EQ(task->tcp_downing().get_link_count(), 0u);
    EXPECT_EQ(history.back().kind, 1u);
    EXPECT_EQ(history.back().ip, loopback(5));
    EXPECT_GE(history.back().kib_sent, 8u * 30000 / 1024);
    manager.pause_task(kPkg);
    task.reset();
    source.manager = nullptr;
    detach_linker();
}

// A peer pipelines BindDowningLink on a link of the block server while the task's thread waits for
// the drive (another comparison holds it): the link is no longer read once a backlog of them waits
// for the task (its log line); over sessions of one address, they are held to one backlog. Once
// the drive is free the link is read again, every bind of it is handled, and another peer's bind is
// answered.
TEST_F(DownPeersE2E, pipelined_downing_binds_are_held_to_a_backlog) {
    constexpr uint32_t kLimit = 16, kFlood = 400;
    const auto saved = cy::net::LinkBacklog::limits();
    cy::net::LinkBacklog::set_limits({kLimit, uint64_t{1} << 20});
    source.port = dead_source.port();
    auto& io = bs::io::IoLock::instance();
    io.lock('D');  // another comparison on drive D: the task waits at its own
    lumisk_test::LogCapture log;
    Journal journal;
    down::TaskManager manager(drives.get());
    WiredBlockServer block_server(drives.get(), manager);
    std::shared_ptr<down::DownTask> task;
    ASSERT_NO_FATAL_FAILURE(start_download(manager, block_server, journal, task));
    // The comparison stamps its start on the task's thread right before it waits for the drive:
    // whatever is posted from then on waits for the drive too.
    ASSERT_TRUE(eventually([&] { return task->start_stamp() != 0; }, std::chrono::seconds(20)));

    const std::vector<char> all = pipelined_downing_binds(kVer + 1, kFlood);  // refused, the link kept
    ASSERT_FALSE(all.empty());
    peers::BlockPeerStandin flood;
    ASSERT_TRUE(flood.connect(block_server.port, "127.0.0.7"));
    ASSERT_TRUE(flood.send_raw(all));  // the socket buffers take them all

    const std::string pause_line = "waiting: not read until half are done";
    ASSERT_TRUE(eventually([&] {
        ustd::log::flush();
        return block_server.downing_binds.load() == kFlood || log.text().find(pause_line) != std::string::npos;
    }, std::chrono::seconds(20)));
    EXPECT_LE(task->ssn_waiting(), kLimit) << "binds read: " << block_server.downing_binds;
    ustd::log::flush();
    EXPECT_NE(log.text().find(pause_line), std::string::npos);

    // The same binds over many sessions of one peer address share one backlog; past it they are
    // dropped with a line naming the address, and another address's still wait their turn.
    auto session_bind = std::make_shared<pkt::down::Packet<pkt::down::BindDowningLink, pkt::down::kBindDowningLink>>();
    session_bind->pkg_id = kPkg;
    session_bind->version = kVer + 1;
    for (uint32_t session = 1; session <= 300; ++session) manager.on_udp_packet(session, session_bind, "10.0.0.9");
    manager.on_udp_packet(9001, session_bind, "10.0.0.8");
    EXPECT_LE(task->udp_waiting("10.0.0.9"), size_t{kLimit});
    // The task's own key holds the link's backlog and a few tasks of its own, no session packet.
    EXPECT_LE(task->task_thread().waiting(0), size_t{kLimit} + 8);
    EXPECT_EQ(task->udp_waiting("10.0.0.8"), 1u);
    ustd::log::flush();
    const bool named_at_once = log.text().find("10.0.0.9") != std::string::npos;

    io.unlock('D');
    ASSERT_TRUE(eventually([&] {
        return block_server.downing_binds.load() == kFlood && task->ssn_waiting() == 0 &&
               task->udp_waiting("10.0.0.9") == 0 && task->udp_waiting("10.0.0.8") == 0;
    }, std::chrono::seconds(20))) << "binds read: " << block_server.downing_binds;
    peers::DowningPeerStandin::Behaviour asker;
    ASSERT_TRUE(downing->connect_peer("127.0.0.1", block_server.port, kPkg, kVer + 1, asker, "127.0.0.6"));
    EXPECT_TRUE(eventually([&] { return downing->counters(0).bind_result == 1; }, std::chrono::seconds(20)));
    // The drops were logged naming the address: in a line of their own, or, when the second's
    // budget of peer lines was spent already (the driven clock stands still: the second may have
    // begun in an earlier test), in the summary the next peer line writes once the second is over.
    if (!named_at_once) {
        ustd::Clock::advance(1000);
        USTD_LOG_PEER("127.0.0.1", ustd::log::kDebug, "test: the second of peer lines is over");
        ustd::log::flush();
    }
    EXPECT_NE(log.text().find("10.0.0.9"), std::string::npos);

    flood.close();
    block_server.server.stop();
    manager.pause_task(kPkg);
    task.reset();
    source.manager = nullptr;
    detach_linker();
    cy::net::LinkBacklog::set_limits(saved);
}

// How a download ends while binds for it wait on its thread.
enum class DownloadEnd { kStopped, kPaused, kModuleStopped };

class DownPeersEnd : public DownPeersE2E, public ::testing::WithParamInterface<DownloadEnd> {};

// A hostile peer pipelines BindDowningLink for a running download on one link of the block server
// until the link is no longer read, and the download ends before its thread came to them (it is
// held in its begin callback until told to stop). The binds it never handled are refused and the
// link is read again: every bind of the flood is answered at once, not left to the block server's
// idle check (its clock does not move here). A legitimate peer's bind is answered throughout.
TEST_P(DownPeersEnd, binds_waiting_for_an_ended_download_are_refused_and_their_link_read_again) {
    constexpr uint32_t kLimit = 16, kFlood = 200;
    const auto saved = cy::net::LinkBacklog::limits();
    cy::net::LinkBacklog::set_limits({kLimit, uint64_t{1} << 20});
    source.port = dead_source.port();
    Journal journal;
    down::TaskManager manager(drives.get());
    WiredBlockServer block_server(drives.get(), manager);
    ASSERT_TRUE(start_manager(manager, source));
    ASSERT_TRUE(block_server.start());
    std::atomic<down::DownTask*> running{nullptr};
    auto option = option_for(journal, false, true, kPkg, kVer);
    option.on_down_bengin_prepare_option_function = [&journal, &running](uint32_t*, uint32_t*, std::string*,
                                                                          std::string*, uint32_t*) {
        journal.add("held");
        support::eventually(
            [&running] {
                down::DownTask* task = running.load();
                return task != nullptr && task->task_thread().stopping();
            },
            std::chrono::seconds(60));
        return false;
    };
    ASSERT_TRUE(manager.start_task(kPkg, option));
    std::shared_ptr<down::DownTask> task;
    ASSERT_TRUE(manager.find_task(kPkg, task));
    running = task.get();
    ASSERT_TRUE(eventually([&] { return !journal.snapshot().empty(); }, std::chrono::seconds(20)));

    const std::vector<char> all = pipelined_downing_binds(kVer, kFlood);
    ASSERT_FALSE(all.empty());
    peers::BlockPeerStandin flood;
    ASSERT_TRUE(flood.connect(block_server.port, "127.0.0.7"));
    ASSERT_TRUE(flood.send_raw(all));  // the socket buffers take them all
    // The bind that fills the backlog pauses the link before it is queued.
    ASSERT_TRUE(eventually([&] { return task->ssn_waiting() >= kLimit; }, std::chrono::seconds(20)))
        << "binds read: " << block_server.downing_binds;
    EXPECT_EQ(task->ssn_waiting(), kLimit);

    peers::BlockPeerStandin legit;
    ASSERT_TRUE(legit.connect(block_server.port, "127.0.0.2"));
    uint8_t result = 9;
    uint32_t reason = 9;
    ASSERT_TRUE(legit.bind(kPkg + 1, 1, 2, result, reason));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reason, 2u);  // no record here: an answer all the same

    switch (GetParam()) {
        case DownloadEnd::kStopped:
            manager.stop_task(kPkg);
            task.reset();
            break;
        case DownloadEnd::kPaused:
            manager.pause_task(kPkg);
            task.reset();
            break;
        case DownloadEnd::kModuleStopped:
            manager.stop();
            break;
    }
    uint32_t refused = 0, other = 0;
    for (uint32_t i = 0; i < kFlood; ++i) {
        uint32_t command = 0, code = 0;
        if (!flood.read_answer(command, code)) break;
        if (command == (pkt::down::kBindDowningLink | pkt::down::kAckBit) && code == 1) {
            ++refused;
        } else {
            ++other;
        }
    }
    EXPECT_EQ(refused, kFlood) << "binds read: " << block_server.downing_binds << ", other answers: " << other;
    ASSERT_TRUE(legit.bind(kPkg + 1, 1, 2, result, reason));
    EXPECT_EQ(result, 1);

    flood.close();
    legit.close();
    block_server.server.stop();
    task.reset();
    manager.stop();
    source.manager = nullptr;
    detach_linker();
    cy::net::LinkBacklog::set_limits(saved);
}

INSTANTIATE_TEST_SUITE_P(Ends, DownPeersEnd,
                         ::testing::Values(DownloadEnd::kStopped, DownloadEnd::kPaused, DownloadEnd::kModuleStopped),
                         [](const ::testing::TestParamInfo<DownloadEnd>& info) {
                             switch (info.param) {
                                 case DownloadEnd::kStopped:
                                     return std::string("stopped");
                                 case DownloadEnd::kPaused:
                                     return std::string("paused");
                                 default:
                                     return std::string("module_stopped");
                             }
                         });

// A NAT session layer standing in for the traversal layer: every frame sent on session 9001 is
// decoded and answered as a finished peer would (bind accepted, blocks from the package).
class FinishedPeerSessions : public down::udp::NatSessionLayer {
public:
    FinishedPeerSessions(down::TaskManager& manager, peers::LocalBlockSource source)
        : manager_(manager), source_(std::move(source)) {}
    bool start(const down::udp::Endpoints&, DatagramCallback, down::udp::ConnectedCallback,
               down::udp::ClosedCallback) override {
        return true;
    }
    bool send(uint32_t session, const std::vector<char>& bytes) override {
        using namespace pkt::down;
        uint32_t pos = 0;
        cy::net::NetFrame frame;
        std::shared_ptr<PacketHead> packet;
        if (session != 9001 || !cy::net::unpack_frame(bytes.data(), static_cast<uint32_t>(bytes.size()), pos, frame) ||
            !PacketIo::read(frame.body.data(), static_cast<uint32_t>(frame.body.size()), packet)) {
            return false;
        }
        if (auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet)) {
            bind_mode = bind->link_kind;
            manager_.on_udp_packet(session, std::make_shared<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>());
        } else if (auto* query = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*packet)) {
            auto ack = std::make_shared<Packet<QueryBlockAck, kQueryBlock | kAckBit>>();
            ack->block_index = query->block_index;
            source_.read_block(query->block_index, ack->data);
            ack->total_length = static_cast<uint32_t>(ack->data.size() + 29);
            ++served;
            manager_.on_udp_packet(session, ack);
        }
        return true;
    }
    std::atomic<uint32_t> bind_mode{0};
    std::atomic<uint32_t> served{0};

private:
    down::TaskManager& manager_;
    peers::LocalBlockSource source_;
};

// A peer reachable only through NAT traversal: the finished-peer list names it with node type
// 2, the UDP manager opens a session to its P2P id through the session hooks, binds once the
// session is connected and fetches the whole package over it.
TEST_F(DownPeersE2E, a_finished_peer_behind_nat_serves_the_package_over_a_session) {
    Journal journal;
    down::TaskManager manager(drives.get());
    manager.set_file_sleep([](uint32_t) {});
    ASSERT_TRUE(manager.start());
    manager.attach_linker();
    auto layer = std::make_shared<FinishedPeerSessions>(manager, peers::LocalBlockSource(src, index));
    down::udp::set_layer(layer);
    std::atomic<uint32_t> started_peer{0};
    down::tcp::LinkerTransport::PeerHooks hooks;
    hooks.session_start = [&started_peer](uint32_t peer_id, uint32_t& session) {
        started_peer = peer_id;
        session = 9001;
        return true;
    };
    manager.set_peer_hooks(hooks);
    auto nat_peer = node(0x0A000001, 4000);
    nat_peer.node_type = 2;
    nat_peer.bar_id = 77;
    source.port = dead_source.port();
    source.finish_peers = {nat_peer};
    source.manager = &manager;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    ASSERT_TRUE(manager.start_task(kPkg, option_for(journal, false, true, kPkg, kVer)));
    std::shared_ptr<down::DownTask> task;
    ASSERT_TRUE(manager.find_task(kPkg, task));
    ASSERT_TRUE(eventually([&] { return started_peer == 77u; }, std::chrono::seconds(20)));
    // The layer reports the session connected; an event before the manager bound the session
    // to the task goes nowhere, as for a session nobody asked for, and is repeated.
    ASSERT_TRUE(eventually([&] {
        manager.on_udp_connected(9001, loopback(9), 4000, 77);
        return task->udp_finish().get_link_count() == 1;
    }));
    ASSERT_TRUE(journal.wait_end());
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"begin", "middle", "finish"}));
    EXPECT_EQ(std::system(("diff -r -x cyqndspkg.idx " + src + " " + pkg).c_str()), 0);
    EXPECT_EQ(layer->bind_mode, 2u);
    EXPECT_GE(layer->served, count);  // outstanding blocks are asked again once all are out
    uint64_t package_bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        if (entry.is_regular_file()) package_bytes += entry.file_size();
    }
    EXPECT_EQ(task->link_bytes(down::kRecvUdpFinish), package_bytes);  // each block counted once
    EXPECT_GT(task->get_down_info().udp_kib, 0u);
    // The session's close reaches the task through the manager's thread: a history record of kind 4.
    manager.on_udp_closed(9001, 77);
    ASSERT_TRUE(eventually([&] { return task->udp_finish().get_history().size() == 1; }));
    EXPECT_EQ(task->udp_finish().get_link_count(), 0u);
    EXPECT_EQ(task->udp_finish().get_history()[0].kind, 4u);
    manager.pause_task(kPkg);
    task.reset();
    down::udp::set_layer(nullptr);
    source.manager = nullptr;
    detach_linker();
}

}  // namespace
