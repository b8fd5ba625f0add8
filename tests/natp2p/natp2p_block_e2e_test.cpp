// The real server program serves package blocks over a peer session only: stand-in register and
// session servers on loopback, the server's NAT layer reports and is notified, a stand-in peer
// (this test, with its own NAT helper) opens the session, punches through, binds a finish link
// and fetches every block inside the session stream; each block equals the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "down/down_packet_io.h"
#include "down/down_test_kit.h"
#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "natp2p/P2pParam.h"
#include "net/net_head.h"
#include "net/udp_framework.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/nat_register_standin.h"
#include "peers/nat_session_standin.h"
#include "peers/udp_forger.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace down_test;
using namespace pkt::down;
constexpr uint32_t kPkg = 10001;
constexpr uint32_t kVer = 3;
constexpr uint32_t kPeerBar = 77;

// The peer's end: a NAT helper of its own on `ip`, pkt::down packets framed into the records of
// its sessions (one or many, all to the same server).
class SessionPeer {
public:
    SessionPeer(uint16_t register_port, uint16_t session_port, uint32_t bar = kPeerBar,
                const std::string& ip = "127.0.0.1")
        : helper_(cybs::natp2p::make_listener_transport(ip)) {
        cybs::natp2p::HelperConfig config;
        config.bar_id = bar;
        config.register_port = register_port;
        config.session_port = session_port;
        config.session_connected = [this](uint32_t s, uint32_t, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> guard(mutex_);
            connected_.push_back(s);
            changed_.notify_all();
        };
        config.stream_data = [this](uint32_t s, const char* p, uint32_t n, const std::string&, uint16_t) {
            cy::net::NetFrame frame;
            uint32_t pos = 0;
            std::shared_ptr<PacketHead> packet;
            if (!cy::net::unpack_frame(p, n, pos, frame) ||
                !PacketIo::read(frame.body.data(), static_cast<uint32_t>(frame.body.size()), packet)) {
                return;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            if (packet->cmd_id == (kQueryBlock | kAckBit)) ++blocks_;
            answers_[s].push_back(packet);
            changed_.notify_all();
        };
        config.session_closed = [this](uint32_t s, uint32_t) {
            std::lock_guard<std::mutex> guard(mutex_);
            closed_.insert(s);
            changed_.notify_all();
        };
        helper_.configure(config);
        helper_.set_local_ips([ip](std::vector<std::string>& out) {
            out = {ip};
            return true;
        });
    }
    // Asks for one session more to peer_bar without waiting for it; its id, 0 when refused.
    uint32_t ask(uint32_t peer_bar) {
        if (!tested_) {
            if (!helper_.open_socket()) return 0;
            helper_.start_nat_test();
            support::eventually(
                [&] {
                    int32_t type = 0;
                    return helper_.get_nat_type(type);
                },
                std::chrono::seconds(5));
            tested_ = true;
        }
        uint32_t session = 0;
        return helper_.open_session(peer_bar, session) ? session : 0;
    }
    bool connected(uint32_t session) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::find(connected_.begin(), connected_.end(), session) != connected_.end();
    }
    // One session more to peer_bar; the later sends and answers are this session's.
    bool open(uint32_t peer_bar) {
        const uint32_t session = ask(peer_bar);
        if (session == 0) return false;
        std::unique_lock<std::mutex> guard(mutex_);
        if (!changed_.wait_for(guard, std::chrono::seconds(10), [&] {
                return std::find(connected_.begin(), connected_.end(), session) != connected_.end();
            })) {
            return false;
        }
        current_ = session;
        return true;
    }
    bool send(const PacketHead& packet) { return send_on(current_, packet); }
    bool send_on(uint32_t session, const PacketHead& packet) {
        cy::net::NetFrame frame;
        if (!PacketIo::write(packet, frame.body)) return false;
        std::vector<char> bytes;
        cy::net::pack_frame(bytes, frame);
        return helper_.send_data(session, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::shared_ptr<PacketHead> next_answer() {
        // A lost fragment comes back after two of the peer's periodic acknowledgements (seconds).
        std::unique_lock<std::mutex> guard(mutex_);
        auto& answers = answers_[current_];
        if (!changed_.wait_for(guard, std::chrono::seconds(30), [&] { return !answers.empty(); })) return nullptr;
        auto packet = answers.front();
        answers.pop_front();
        return packet;
    }
    // Binds a finish link (link kind 2) to the package on the current session; the answer's result.
    int bind(uint32_t pkg_id, uint32_t version) {
        Packet<BindQueryLink, kBindQueryLink> bind;
        bind.pkg_id = pkg_id;
        bind.version = version;
        bind.link_kind = 2;
        if (!send(bind)) return -1;
        auto answer = next_answer();
        const auto* bound =
            answer ? pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(*answer) : nullptr;
        return bound ? bound->result : -1;
    }
    // Block answers received on all sessions.
    size_t blocks() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return blocks_;
    }
    bool wait_blocks(size_t count) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return blocks_ >= count; });
    }
    uint32_t session() const { return current_; }
    std::vector<uint32_t> sessions() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return connected_;
    }
    // True when the session layer closed this session (its own time-outs, on a machine stalled for
    // seconds, or the server's close).
    bool closed(uint32_t session) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return closed_.count(session) != 0;
    }
    cybs::natp2p::Natp2pserverhelper& helper() { return helper_; }
    // Where the sessions not connected stand on this side (2 awaiting the key, 3 registered and
    // unpaired, 4 punching, gone): what a failure says of where the handshake stopped.
    std::string stuck(const std::vector<uint32_t>& sessions) {
        std::string out;
        for (const uint32_t s : sessions) {
            if (connected(s)) continue;
            const auto session = helper_.find_session(s);
            out += " " + std::to_string(s) + ":" + (session ? std::to_string(session->state()) : "gone");
        }
        return out;
    }

private:
    bool tested_ = false;
    uint32_t current_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> connected_;                                   // guarded by mutex_
    std::set<uint32_t> closed_;                                         // guarded by mutex_
    std::map<uint32_t, std::deque<std::shared_ptr<PacketHead>>> answers_;  // by session; mutex_
    size_t blocks_ = 0;                                                 // guarded by mutex_
    // Last, so that it goes first: its end closes the sessions, whose callbacks use the above.
    cybs::natp2p::Natp2pserverhelper helper_;
};

// The real server with stand-in register and session servers, and one package on its drive.
class NatBlockServer {
public:
    // sql: more rows for the database the server starts with (after the package's).
    void start(pkt::pkgidx::PkgIdxHead& index, const std::string& sql = {}) {
        ASSERT_TRUE(ustd::net::asio::udp_init());
        // The server shares a network namespace of this test's own (the server's NAT test starts
        // at once, so the stand-in servers must already listen where it sends); without the
        // right to make one, the free loopback ports of the machine serve.
        if (::unshare(CLONE_NEWNET) == 0) {
            ASSERT_TRUE(orvtest::loopback_up());
            own_namespace = true;
        }
        orvtest::TempDir& dir = test_server.dir;
        test_server.options.ini = orvtest::ServerIni{.sections = "[Drives]\nD=" + dir.file("drives/D") + "\n"};
        test_server.options.own_network = false;
        ASSERT_TRUE(test_server.prepare());
        const orvtest::LoopbackConfig& config = test_server.config;
        ASSERT_EQ(reg.start(config.register_port), config.register_port);
        ASSERT_EQ(ses.start(config.session_port), config.session_port);
        pkg = dir.file("drives/D/games/p1");
        const std::vector<size_t> sizes{32768, 32768 + 10922, 3 * 32768 + 100, 5000};
        ASSERT_TRUE(write_package(pkg, kPkg, kVer, numbered_files(sizes, 300, [](size_t) { return "d"; }), index));
        std::filesystem::create_directories(dir.file("data"));
        ASSERT_EQ(test_server.sqlite(one_package_sql() + sql), "");
        ASSERT_NO_FATAL_FAILURE(test_server.start());
        // The server (bar id 0) runs its NAT test and reports; then a peer can reach it.
        std::string ip;
        uint16_t port = 0;
        support::eventually([&] { return reg.bar_address(0, ip, port); }, std::chrono::seconds(10));
        support::eventually([&] { return reg.count(pkt::net_p2p::kNatReport) != 0; }, std::chrono::seconds(10));
        ASSERT_GT(reg.count(pkt::net_p2p::kNatReport), 0u) << out();
    }
    void stop() {
        test_server.process.signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(test_server.process.wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << test_server.dir.read("server.out");
    }
    // Starts the server for a flood of forged notices at its NAT port. A notice the flood's
    // datagrams crowd out of the server's socket buffer goes again until the server acknowledges it
    // (an acknowledged notice is not repeated, taken or refused): on a loaded machine a server
    // built with sanitizers reads a fraction of 10,000 datagrams a second.
    void start_beside_a_notice_flood() {
        pkt::pkgidx::PkgIdxHead index;
        ASSERT_NO_FATAL_FAILURE(start(index));
        reg.repeat_notices(250, 40);
    }
    // The port the server's NAT test reported to the register server, where notices reach it; 0
    // when it reported none.
    uint16_t nat_port() {
        std::string ip;
        uint16_t port = 0;
        return reg.bar_address(0, ip, port) ? port : 0;
    }
    const orvtest::LoopbackConfig& config() const { return test_server.config; }
    std::string out() { return test_server.dir.read("server.out"); }

    bool own_namespace = false;  // the test and the server run in a network namespace of the test's
    orvtest::ServerNet net;
    orvtest::TestServer test_server;
    peers::NatRegisterStandin reg;
    peers::NatSessionStandin ses;
    std::string pkg;
};

TEST(NatBlockE2E, real_server_serves_every_block_over_a_peer_session_only) {
    NatBlockServer server;
    pkt::pkgidx::PkgIdxHead index;
    ASSERT_NO_FATAL_FAILURE(server.start(index));
    const orvtest::LoopbackConfig& config = server.config();
    const std::string& pkg = server.pkg;
    {
        SessionPeer peer(config.register_port, config.session_port);
        ASSERT_TRUE(peer.open(0)) << server.out();
        ASSERT_EQ(peer.bind(kPkg, kVer), 0) << server.out();
        // One block at a time, as a downloading peer keeps its asks within what the session
        // buffers: the server's end refuses an answer while more than its send buffer's limit
        // (128 KiB, four blocks) waits for the peer's acknowledgements, and a peer that asked for
        // more at once would wait for ever for the answers that were refused.
        size_t good = 0;
        for (uint32_t b = 0; b < index.blocks.size(); ++b) {
            Packet<QueryBlock, kQueryBlock> query;
            query.block_index = b;
            ASSERT_TRUE(peer.send(query));
            auto got = peer.next_answer();
            ASSERT_TRUE(got) << "block " << b << server.out();
            const auto* block = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*got);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->result, 0);
            // The file bytes of that block.
            for (const auto& e : index.entries) {
                if (e.kind != pkt::pkgidx::kPkgIdxFile || e.size() == 0) continue;
                const uint32_t count = pkt::pkgidx::calc_block_count(e.size());
                if (block->block_index < e.first_block || block->block_index >= e.first_block + count) continue;
                std::string rel = e.path;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                const std::string content = read_file(pkg + rel);
                const uint32_t in_file = block->block_index - e.first_block;
                const std::string want = content.substr(pkt::pkgidx::calc_block_offset(in_file),
                                                        pkt::pkgidx::calc_block_length(e.size(), in_file));
                good += std::string(block->data.begin(), block->data.end()) == want ? 1 : 0;
            }
        }
        EXPECT_EQ(good, index.blocks.size());
        // The peer ends the session; the server's end closes with it.
        peer.helper().release_session(peer.session());
    }
    server.stop();
}

// One PC opens many sessions from its one address and keeps a backlog of block requests on each;
// another bar server's request over its one session waits for one turn of that PC's, not for one
// of each of its sessions: the server's sessions of one peer address take one turn.
TEST(NatBlockE2E, many_sessions_of_one_address_take_one_turn) {
    NatBlockServer server;
    pkt::pkgidx::PkgIdxHead index;
    ASSERT_NO_FATAL_FAILURE(server.start(index));
    const orvtest::LoopbackConfig& config = server.config();
    constexpr int kSessions = 32;
    constexpr uint32_t kAsked = 3;  // per session: its answers fit the server's send buffer
    SessionPeer pc(config.register_port, config.session_port, kPeerBar, "127.0.0.1");
    SessionPeer other(config.register_port, config.session_port, kPeerBar + 1, "127.0.0.2");
    ASSERT_TRUE(other.open(0)) << server.out();
    ASSERT_EQ(other.bind(kPkg, kVer), 0) << server.out();
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_TRUE(pc.open(0)) << "session " << i << server.out();
        ASSERT_EQ(pc.bind(kPkg, kVer), 0) << "session " << i << server.out();
    }
    // The PC's backlog: more than the upload limit (1 MiB/s, 32 blocks) serves in a second.
    // Every session takes its requests: neither end closes one within the test (their time-outs
    // are 200 s of silence and 600 s without data), however long a loaded machine stalls.
    const std::vector<uint32_t> sessions = pc.sessions();
    ASSERT_EQ(sessions.size(), size_t{kSessions});
    size_t asked = 0;
    for (uint32_t k = 0; k < kAsked; ++k) {
        for (uint32_t session : sessions) {
            Packet<QueryBlock, kQueryBlock> query;
            query.block_index = k;
            ASSERT_TRUE(pc.send_on(session, query))
                << "request " << k << " on session " << session
                << (pc.closed(session) ? ": the session was closed" : ": refused on an open session") << server.out();
            ++asked;
        }
    }
    // The backlog is served at the limit, one session or address a turn.
    ASSERT_TRUE(pc.wait_blocks(40)) << pc.blocks();
    const size_t before = pc.blocks();
    Packet<QueryBlock, kQueryBlock> query;
    query.block_index = 1;
    ASSERT_TRUE(other.send(query));
    auto answer = other.next_answer();
    ASSERT_TRUE(answer) << server.out();
    const size_t between = pc.blocks() - before;
    const auto* block = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*answer);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->result, 0);
    EXPECT_LT(before + between, asked) << "the PC's backlog ended first";
    // One turn of the PC's (and the answers of it already on their way).
    EXPECT_LE(between, size_t{kSessions} / 4) << "blocks of the PC's " << kSessions << " sessions served while the other waited";
    server.stop();
}

// A café PC on the server's network sends NotifySessionId in the register server's name to the
// server's NAT socket at a steady rate, each with a key and a peer of its own invention.
class NoticeForger {
public:
    NoticeForger(uint16_t register_port, uint16_t nat_port, uint32_t per_second)
        : register_port_(register_port), nat_port_(nat_port), per_second_(per_second) {
        thread_ = std::thread([this] { run(); });
    }
    ~NoticeForger() {
        stop_ = true;
        thread_.join();
    }
    bool ready() const { return pc_.ready(); }
    uint64_t sent() const { return sent_.load(); }

private:
    void run() {
        std::mt19937 rng(per_second_);
        const auto start = std::chrono::steady_clock::now();
        uint64_t count = 0;
        while (!stop_ && pc_.ready()) {
            // Paced by the clock: the count due so far, sent in small bursts.
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const uint64_t due =
                static_cast<uint64_t>(std::chrono::duration<double>(elapsed).count() * per_second_);
            if (count >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            for (; count < due && !stop_; ++count) {
                pkt::net_p2p::Packet<pkt::net_p2p::NotifySessionId, pkt::net_p2p::kNotifySessionId> notice;
                notice.session_id = "F" + std::to_string(rng()) + "-" + std::to_string(count);
                notice.value = rng() % 5000 + 1000;
                std::vector<char> bytes;
                if (!cy::net::detail::encode_datagram<pkt::net_p2p::PacketHead, pkt::net_p2p::PacketIo, true>(notice,
                                                                                                         bytes)) {
                    continue;
                }
                if (pc_.send(kLoopback, register_port_, kLoopback, nat_port_, std::string(bytes.begin(), bytes.end())))
                    ++sent_;
            }
        }
    }
    static constexpr uint32_t kLoopback = 0x7F000001;
    orvtest::UdpForger pc_;
    const uint16_t register_port_;
    const uint16_t nat_port_;
    const uint32_t per_second_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Notices forged in the register server's name at 3,000 and at 10,000 a second do not keep real
// notices out: a peer asks for 21 sessions to the server beside each flood, and at least 20 of
// them open; the sessions proven before the floods all stay and serve blocks after them.
TEST(NatBlockE2E, forged_register_notices_keep_no_real_session_out) {
    NatBlockServer server;
    ASSERT_NO_FATAL_FAILURE(server.start_beside_a_notice_flood());
    const orvtest::LoopbackConfig& config = server.config();
    const uint16_t nat_port = server.nat_port();
    ASSERT_NE(nat_port, 0);
    SessionPeer peer(config.register_port, config.session_port);
    constexpr int kProven = 4;
    for (int i = 0; i < kProven; ++i) {
        ASSERT_TRUE(peer.open(0)) << "session " << i << server.out();
        ASSERT_EQ(peer.bind(kPkg, kVer), 0) << server.out();
    }
    const std::vector<uint32_t> proven = peer.sessions();
    constexpr int kReal = 21;
    for (const uint32_t rate : {3000u, 10000u}) {
        SCOPED_TRACE(std::to_string(rate) + " forged notices a second");
        NoticeForger forger(config.register_port, nat_port, rate);
        if (!forger.ready()) GTEST_SKIP() << "the forger needs a raw socket (root in the test's network namespace)";
        // The flood fills what it can first (a tenth of a second and more), then a real notice
        // every 150 forged ones (one every 50 ms at 3,000 a second, every 15 ms at 10,000).
        ASSERT_TRUE(support::eventually([&] { return forger.sent() >= rate / 5; }, std::chrono::seconds(30)));
        std::vector<uint32_t> asked;
        for (int i = 0; i < kReal; ++i) {
            const uint64_t mark = forger.sent();
            ASSERT_TRUE(support::eventually([&] { return forger.sent() >= mark + 150; }, std::chrono::seconds(30)));
            const uint32_t session = peer.ask(0);
            ASSERT_NE(session, 0u);
            asked.push_back(session);
        }
        // A session that opens does so within a second on an idle machine; one whose notice was
        // refused never does.
        support::eventually(
            [&] {
                return std::all_of(asked.begin(), asked.end(), [&](uint32_t s) { return peer.connected(s); });
            },
            std::chrono::seconds(30));
        const auto opened =
            std::count_if(asked.begin(), asked.end(), [&](uint32_t s) { return peer.connected(s); });
        EXPECT_GE(opened, kReal - 1) << opened << " of " << kReal << " real notices opened a session beside "
                                     << forger.sent() << " forged ones; the server answered "
                                     << server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit)
                                     << " notices, the session server paired " << server.ses.paired() << " of "
                                     << server.ses.reg_sessions() << " registrations; not connected here:"
                                     << peer.stuck(asked);
        for (uint32_t s : proven) EXPECT_FALSE(peer.closed(s)) << "proven session " << s << " closed";
        for (uint32_t s : asked) peer.helper().release_session(s);
    }
    // The sessions proven before the floods still serve.
    for (uint32_t s : proven) {
        Packet<QueryBlock, kQueryBlock> query;
        query.block_index = 0;
        ASSERT_TRUE(peer.send_on(s, query)) << "session " << s;
    }
    EXPECT_TRUE(peer.wait_blocks(kProven)) << peer.blocks() << " blocks on " << kProven << " proven sessions";
    server.stop();
}

// Beside a flood of forged notices that keeps the table of notified sessions full, a real session
// still opens: at 3,000 and 10,000 a second, with the server's first registration of each real
// session lost on its way to the session server (the session must repeat it before it gives way to
// the flood's newer sessions), and at 10,000 a second with nothing lost, at least 20 of 21.
TEST(NatBlockE2E, real_sessions_open_beside_a_flood_that_keeps_the_notified_table_full) {
    NatBlockServer server;
    ASSERT_NO_FATAL_FAILURE(server.start_beside_a_notice_flood());
    const orvtest::LoopbackConfig& config = server.config();
    const uint16_t nat_port = server.nat_port();
    ASSERT_NE(nat_port, 0);
    // The peer on an address of its own, so that the server's registrations (from 127.0.0.1) are
    // told from the peer's; keys the register server hands out start with K, the forger's with F.
    SessionPeer peer(config.register_port, config.session_port, kPeerBar, "127.0.0.2");
    struct Case {
        uint32_t rate;
        bool lose_first;  // the server's first registration of each real session is lost
        int real;
        int least;
    };
    const uint32_t table = cybs::natp2p::P2pParam::instance().max_notified_sessions;
    for (const Case& c : {Case{3000, true, 4, 4}, Case{10000, true, 4, 4}, Case{10000, false, 21, 20}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " forged notices a second" +
                     (c.lose_first ? ", first registrations lost" : ""));
        server.ses.lose_first_registration([lose = c.lose_first](const std::string& key, const std::string& ip) {
            return lose && ip == "127.0.0.1" && !key.empty() && key[0] == 'K';
        });
        NoticeForger forger(config.register_port, nat_port, c.rate);
        if (!forger.ready()) GTEST_SKIP() << "the forger needs a raw socket (root in the test's network namespace)";
        // The table full of the flood's sessions: the server took more notices than it holds since
        // the flood began.
        const uint32_t acks_before = server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit);
        ASSERT_TRUE(support::eventually(
            [&] {
                return server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit) >=
                       acks_before + table + 256;
            },
            std::chrono::seconds(90)))
            << forger.sent() << " forged notices sent";
        const uint32_t lost_before = server.ses.lost_registrations();
        std::vector<uint32_t> asked;
        for (int i = 0; i < c.real; ++i) {
            const uint64_t mark = forger.sent();
            ASSERT_TRUE(support::eventually([&] { return forger.sent() >= mark + 150; }, std::chrono::seconds(30)));
            const uint32_t session = peer.ask(0);
            ASSERT_NE(session, 0u);
            asked.push_back(session);
        }
        // The peer repeats its questions and registrations every 5 s, as a running bar server's timers
        // do, so that what a loaded machine loses of its own datagrams comes again.
        auto repeated = std::chrono::steady_clock::now();
        support::eventually(
            [&] {
                if (std::chrono::steady_clock::now() - repeated >= std::chrono::seconds(5)) {
                    repeated = std::chrono::steady_clock::now();
                    peer.helper().on_timer(cybs::natp2p::Natp2pserverhelper::kTimerSessionId);
                    peer.helper().on_timer(cybs::natp2p::Natp2pserverhelper::kTimerRegCheck);
                }
                return std::all_of(asked.begin(), asked.end(), [&](uint32_t s) { return peer.connected(s); });
            },
            std::chrono::seconds(30));
        const auto opened =
            std::count_if(asked.begin(), asked.end(), [&](uint32_t s) { return peer.connected(s); });
        std::printf("[figures] %u forged notices a second%s: %d of %d real sessions opened beside %llu forged "
                    "notices; %u registrations lost\n",
                    c.rate, c.lose_first ? " (first registrations lost)" : "", static_cast<int>(opened), c.real,
                    static_cast<unsigned long long>(forger.sent()), server.ses.lost_registrations() - lost_before);
        EXPECT_GE(opened, c.least) << opened << " of " << c.real << " real notices opened a session beside "
                                   << forger.sent() << " forged ones; the session server paired "
                                   << server.ses.paired() << " of " << server.ses.reg_sessions()
                                   << " registrations; not connected here:" << peer.stuck(asked);
        if (c.lose_first) {
            EXPECT_GE(server.ses.lost_registrations() - lost_before, static_cast<uint32_t>(c.real));
        }
        for (uint32_t s : asked) peer.helper().release_session(s);
    }
    server.stop();
}

// The client table as the server stores it, with a PC registered under each address (host order).
std::string registered_pcs_sql(const std::vector<uint32_t>& addresses) {
    std::string sql =
        "create table if not exists cs_client_info(client_name varchar(64), client_mac varchar(32), "
        "client_ip "
        "bigint, client_mask bigint, client_gate_way bigint, client_dns1 bigint, client_dns2 bigint, "
        "client_write_mem bigint, client_write_speed bigint, client_resolution bigint, client_rate_color "
        "bigint, "
        "client_type bigint, client_server_id bigint, client_more_write bigint, client_state bigint, "
        "client_startup_system_id bigint, client_group_name varchar(255), disk_id bigint, disk_id1 bigint, "
        "disk_id2 bigint, disk_id3 bigint, machine_online_time bigint, bc_online_time bigint, "
        "client_cache_mb "
        "bigint default 0, client_hot_backup bigint default 0, ds_server_ip bigint default 0, gs_server_ip "
        "bigint "
        "default 0);";
    for (const uint32_t address : addresses) {
        char mac[13];
        std::snprintf(mac, sizeof mac, "0200%08X", address);
        sql +=
            "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) "
            "values('pc" +
            std::to_string(address & 0xFFFF) + "', '" + mac + "', " + std::to_string(address) +
            ", 0, 65538);";
    }
    return sql;
}

// A café PC fills the server's table of notified sessions: it registers keys of its own with the
// session server, each from one of its addresses, then forges the register server's notice of each
// key, so that the session server pairs the server's session with that address.
class SessionFiller {
public:
    SessionFiller(uint16_t register_port, uint16_t session_port, uint16_t nat_port,
                  std::vector<uint32_t> addresses, uint32_t per_second)
        : register_port_(register_port),
          session_port_(session_port),
          nat_port_(nat_port),
          addresses_(std::move(addresses)),
          per_second_(per_second) {}
    bool ready() const { return pc_.ready(); }
    // Registers keys [first, first + count) with the session server, paced.
    void register_keys(uint64_t first, uint64_t count) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = first; i < first + count; ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds((i - first) * 1000000 / (4 * per_second_)));
            pkt::net_p2p::Packet<pkt::net_p2p::RegSession, pkt::net_p2p::kRegSession> reg;
            reg.session_id = key(i);
            reg.registration = static_cast<uint32_t>(i);
            pc_.send(addresses_[i % addresses_.size()], static_cast<uint16_t>(20000 + i % 40000), kLoopback,
                     session_port_, bytes_of(reg));
        }
    }
    // Forges the notices of keys from `first` on, paced, until done() holds (asked every 64), at most
    // `count`; true when done() held.
    bool notify(uint64_t first, uint64_t count, const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = first; i < first + count; ++i) {
            if ((i - first) % 64 == 0 && done()) return true;
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds((i - first) * 1000000 / per_second_));
            pkt::net_p2p::Packet<pkt::net_p2p::NotifySessionId, pkt::net_p2p::kNotifySessionId> notice;
            notice.session_id = key(i);
            notice.value = 5000 + static_cast<uint32_t>(i % 1000);
            pc_.send(kLoopback, register_port_, kLoopback, nat_port_, bytes_of(notice));
        }
        return done();
    }

private:
    static std::string key(uint64_t i) { return "C" + std::to_string(i); }
    template <class P>
    static std::string bytes_of(const P& packet) {
        std::vector<char> bytes;
        cy::net::detail::encode_datagram<pkt::net_p2p::PacketHead, pkt::net_p2p::PacketIo, true>(packet,
                                                                                                 bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    static constexpr uint32_t kLoopback = 0x7F000001;
    orvtest::UdpForger pc_;
    const uint16_t register_port_;
    const uint16_t session_port_;
    const uint16_t nat_port_;
    const std::vector<uint32_t> addresses_;
    const uint32_t per_second_;
};

// The NAT sessions serve peer bar servers: every address of the server's own subnets counts as
// one peer, registered or not. A café PC on the subnet fills the notified-session table (16,384)
// with sessions the session server pairs with its addresses, one session each: its own, 1,024 PCs
// are registered under (switched off: it answers for them) and thousands no PC is registered under.
// A peer bar server outside the subnet keeps the sessions it had and opens new ones.
TEST(NatBlockE2E, a_peer_outside_the_subnet_keeps_and_opens_sessions_beside_a_cafe_pc_on_many_addresses) {
    std::vector<uint32_t> registered;
    for (uint32_t k = 1; k <= 1024; ++k) registered.push_back(0x7F030000u + k);
    NatBlockServer server;
    pkt::pkgidx::PkgIdxHead index;
    ASSERT_NO_FATAL_FAILURE(server.start(index, registered_pcs_sql(registered)));
    if (!server.own_namespace) GTEST_SKIP() << "needs a network namespace of the test's own";
    // The peer's address is local in the namespace (a local route) but no interface's: outside
    // the server's subnets.
    ASSERT_EQ(std::system("ip route add local 10.9.0.0/24 dev lo table local"), 0);
    const orvtest::LoopbackConfig& config = server.config();
    const uint16_t nat_port = server.nat_port();
    ASSERT_NE(nat_port, 0);
    SessionPeer peer(config.register_port, config.session_port, kPeerBar, "10.9.0.1");
    constexpr int kHeld = 4;
    // Asks for `count` sessions and waits until they connect; the number that did (at most count).
    // A session whose handshake lost a datagram on a loaded machine may not connect for a long
    // while: as a peer bar server's downloads do, one not connected within 15 s is asked for
    // again, twice at most; the asks are printed.
    const auto open_all = [&](int count, std::vector<uint32_t>& asked) {
        const auto connected = [&] {
            return static_cast<int>(
                std::count_if(asked.begin(), asked.end(), [&](uint32_t s) { return peer.connected(s); }));
        };
        size_t asks = 0;
        for (int round = 0; round < 3 && connected() < count; ++round) {
            const int missing = count - connected();
            for (int i = 0; i < missing; ++i, ++asks) {
                const uint32_t session = peer.ask(0);
                if (session != 0) asked.push_back(session);
            }
            support::eventually([&] { return connected() >= count; }, std::chrono::seconds(15));
        }
        std::printf("[figures] %d sessions asked for: %zu asks, %d connected\n", count, asks, connected());
        // Only the connected ones are the peer's: one that never connected is nothing it holds.
        asked.erase(
            std::remove_if(asked.begin(), asked.end(), [&](uint32_t s) { return !peer.connected(s); }),
            asked.end());
        return std::min(connected(), count);
    };
    std::vector<uint32_t> held;
    ASSERT_EQ(open_all(kHeld, held), kHeld) << server.out();

    std::vector<uint32_t> addresses{0x7F000901u};  // its own
    addresses.insert(addresses.end(), registered.begin(), registered.end());
    for (uint32_t k = 1; addresses.size() < 20000; ++k) addresses.push_back(0x7F020000u + k);
    SessionFiller cafe(config.register_port, config.session_port, nat_port, addresses, 2500);
    if (!cafe.ready())
        GTEST_SKIP() << "the café PC needs a raw socket (root in the test's network namespace)";
    // The table is full once more of the café PC's sessions were paired than it holds; settled when
    // 256 more of them were paired (a session that lost its answer gives way first), or when the
    // server took 512 notices and paired none of them (it refuses the café PC's). A loaded server
    // drops many of the notices: the PC sends more, 40,000 keys at a time, until settled.
    const uint32_t table = cybs::natp2p::P2pParam::instance().max_notified_sessions;
    constexpr uint64_t kBatch = 40000;
    constexpr uint64_t kMost = 5 * kBatch;
    uint32_t paired_at = 0, acks_at = 0;
    const auto settled = [&] {
        const uint32_t paired = server.ses.paired();
        const uint32_t acks = server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit);
        if (paired != paired_at) {
            paired_at = paired;
            acks_at = acks;
        }
        return paired >= table + 256 + kHeld || (paired > table && acks >= acks_at + 512);
    };
    bool filled = false;
    uint64_t sent = 0;
    for (; sent < kMost && !filled; sent += kBatch) {
        cafe.register_keys(sent, kBatch);
        filled = cafe.notify(sent, kBatch, settled);
    }
    ASSERT_TRUE(filled) << server.ses.paired() << " paired of " << sent << " notices" << server.out();
    // The notices already sent are all taken before the peer asks: a loaded server still working
    // through them would pair them after the peer's new sessions, and such a session whose answer
    // took longer than its grace then gives way to them (the table's rule for unproven sessions).
    // Taken when the server has acknowledged no notice for a second.
    uint32_t acked = server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit);
    auto quiet_since = std::chrono::steady_clock::now();
    support::eventually(
        [&] {
            const uint32_t now = server.reg.count(pkt::net_p2p::kNotifySessionId | pkt::net_p2p::kAckBit);
            if (now != acked) {
                acked = now;
                quiet_since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quiet_since >= std::chrono::seconds(1);
        },
        std::chrono::seconds(60));
    constexpr int kNew = 8;
    std::vector<uint32_t> asked;
    const int opened = open_all(kNew, asked);
    const auto closed = std::count_if(held.begin(), held.end(), [&](uint32_t s) { return peer.closed(s); });
    std::printf(
        "[figures] beside a café PC's %u paired sessions: the peer outside opened %d of %d, kept %d of %d\n",
        server.ses.paired(), opened, kNew, kHeld - static_cast<int>(closed), kHeld);
    EXPECT_EQ(opened, kNew) << server.out();
    EXPECT_EQ(closed, 0) << server.out();
    server.stop();
}

}  // namespace
