// The shared test pieces do what every test relies on them for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "lumisk_core/log_capture.h"
#include "support/eventually.h"
#include "support/framed_standin.h"
#include "support/loopback_link.h"
#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "support/temp_dir.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/logger.h"
#include "ustd/privileged_peers.h"
#include "ustd/registered_pcs.h"

namespace {

// Each folder is new, holds what is written to it, and is gone with its content afterwards.
TEST(TempDir, gives_each_test_a_fresh_folder_removed_with_its_content) {
    std::string kept;
    {
        support::TempDir a;
        support::TempDir b;
        ASSERT_FALSE(a.path().empty());
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(std::filesystem::is_empty(a.path()));
        std::filesystem::create_directories(a.file("sub"));
        a.write("sub/note.txt", std::string("one\0two", 7));
        EXPECT_EQ(a.read("sub/note.txt"), std::string("one\0two", 7));
        EXPECT_EQ(a.read("missing"), "");
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// A condition another thread makes true is seen; one that never holds ends at the deadline.
TEST(Eventually, sees_a_condition_another_thread_makes_true_and_gives_up_at_the_deadline) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(support::eventually([&] { return set.load(); }));
    setter.join();
    int asked = 0;
    EXPECT_FALSE(support::eventually([&] { return ++asked < 0; }, std::chrono::milliseconds(30)));
    EXPECT_GE(asked, 2);  // asked at once and again at the deadline at least
}

// The server sees the link come from the address the test chose; a bad address is refused.
TEST(ConnectFrom, opens_a_link_whose_peer_address_is_the_chosen_loopback_address) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const uint16_t port = ntohs(at.sin_port);

    struct Case {
        int fd;
        uint32_t expected;
    };
    const Case cases[] = {{support::connect_from(0x7F000905u, port), 0x7F000905u},
                          {support::connect_from(std::string("127.0.10.6"), port), 0x7F000A06u}};
    for (const Case& c : cases) {
        ASSERT_GE(c.fd, 0);
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &from_len);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), c.expected);
        ::close(accepted);
        ::close(c.fd);
    }
    EXPECT_EQ(support::connect_from(std::string("not an address"), port), -1);
    ::close(listener);
}

// While it lives, a link to the port is refused and no other socket can take the port, even one
// that asks to share it; two such ports differ.
TEST(RefusingPort, refuses_links_and_keeps_its_port_from_every_other_socket) {
    const support::RefusingPort refusing;
    const support::RefusingPort other;
    ASSERT_NE(refusing.port(), 0);
    EXPECT_NE(other.port(), refusing.port());
    EXPECT_EQ(support::connect_from(0x7F000001u, refusing.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    struct Case {
        const char* what;
        bool share_address;  // SO_REUSEADDR
        bool listen;
    };
    const Case cases[] = {{"a plain bind", false, false},
                          {"a bind that shares the address", true, false},
                          {"a listener that shares the address", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        if (c.share_address) {
            ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(refusing.port());
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                           (!c.listen || ::listen(fd, 1) == 0);
        ::close(fd);
        EXPECT_FALSE(taken);
    }
}

// A stand-in whose frames have the 12-byte head with the mark 0xF0F0 and a body of 1 to 64 bytes.
class MarkedStandin : public support::FramedStandin {
public:
    MarkedStandin() : FramedStandin(12) {}
    explicit MarkedStandin(Rules rules) : FramedStandin(12, rules) {}
    MarkedStandin(MarkedStandin&&) = default;
    MarkedStandin& operator=(MarkedStandin&&) = default;
    using FramedStandin::adopt_link;

private:
    std::optional<size_t> body_size(const unsigned char* head) const override {
        return marked_body_size(head, 0xF0F0, 1, 64);
    }
};

// A whole frame is read, however the server cuts it; a head of another family, a frame cut short
// by the end of the stream, and silence past the deadline are refused; the end of the link is seen.
TEST(FramedStandin, reads_whole_frames_within_a_deadline_and_refuses_what_is_not_one) {
    uint16_t port = 0;
    const int listener = support::listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    const std::string head = std::string("\xF0\xF0\0\0\0\0\0\x03\0\0\0\x03", 12);
    struct Case {
        const char* what;
        std::vector<std::string> pieces;  // what the server sends, piece by piece
        bool end;                         // the server ends the link after its pieces
        bool read;
    };
    const Case cases[] = {
        {"one piece", {head + "abc"}, false, true},
        {"cut in the head and the body", {head.substr(0, 5), head.substr(5) + "a", "bc"}, false, true},
        {"another mark", {"\xF1\xF0" + head.substr(2) + "abc"}, false, false},
        {"a body longer than the family takes", {std::string("\xF0\xF0\0\0\0\0\x01\0\0\0\x01\0", 12)}, false,
         false},
        {"the end of the stream inside the body", {head + "ab"}, true, false},
        {"silence inside the body", {head + "ab"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkedStandin peer;
        ASSERT_TRUE(peer.open_link(port, "127.0.0.7"));
        const int server = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        std::thread writer([&] {
            for (const std::string& piece : c.pieces) {
                ASSERT_EQ(::send(server, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
                std::this_thread::yield();
            }
            if (c.end) ::shutdown(server, SHUT_WR);
        });
        std::vector<char> body;
        std::vector<char> got_head;
        const bool read = peer.read_frame(body, std::chrono::milliseconds(c.read ? 20000 : 300), &got_head);
        writer.join();
        EXPECT_EQ(read, c.read);
        if (c.read) {
            EXPECT_EQ(std::string(body.begin(), body.end()), "abc");
            EXPECT_EQ(std::string(got_head.begin(), got_head.end()), head);
            EXPECT_TRUE(peer.send_bytes({'o', 'k'}));
            char back[2] = {};
            EXPECT_EQ(::recv(server, back, 2, MSG_WAITALL), 2);
            ::close(server);
            EXPECT_TRUE(peer.wait_closed(std::chrono::seconds(20)));
        } else {
            ::close(server);
        }
    }
    ::close(listener);
}

// Standing in for a server, a stand-in takes the links to its own listener one at a time and
// speaks frames on them as on a link it opened; once it stops listening, links are refused.
TEST(FramedStandin, answers_on_links_its_listener_takes_and_refuses_them_once_stopped) {
    MarkedStandin server;
    ASSERT_TRUE(server.listen_loopback());
    const uint16_t port = server.listen_port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(server.accept_link(std::chrono::milliseconds(0)));
    const std::string frame = std::string("\xF0\xF0\0\0\0\0\0\x02\0\0\0\x02", 12) + "hi";
    for (const char* source : {"127.0.0.5", "127.0.0.6"}) {
        SCOPED_TRACE(source);
        MarkedStandin client;
        ASSERT_TRUE(client.open_link(port, source));
        ASSERT_TRUE(server.accept_link(std::chrono::seconds(20)));
        ASSERT_TRUE(client.send_bytes(std::vector<char>(frame.begin(), frame.end())));
        std::vector<char> body;
        ASSERT_TRUE(server.read_frame(body, std::chrono::seconds(20)));
        EXPECT_EQ(std::string(body.begin(), body.end()), "hi");
        ASSERT_TRUE(server.send_bytes(std::vector<char>(frame.begin(), frame.end())));
        ASSERT_TRUE(client.read_frame(body, std::chrono::seconds(20)));
        EXPECT_EQ(std::string(body.begin(), body.end()), "hi");
    }
    server.stop_listening();
    EXPECT_EQ(server.listen_port(), port);
    EXPECT_FALSE(server.linked());
    MarkedStandin late;
    EXPECT_FALSE(late.open_link(port));
}

// A link to a loopback listener and the server's end of it.
struct LinkPair {
    MarkedStandin peer;
    int server = -1;
    ~LinkPair() {
        if (server >= 0) ::close(server);
    }
};

// Opens `pair.peer`'s link to the listener and takes the server's end.
void link_pair(LinkPair& pair, int listener, uint16_t port) {
    ASSERT_TRUE(pair.peer.open_link(port, "127.0.0.8"));
    pair.server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(pair.server, 0);
}

// A stand-in's rules decide what it takes for the close and how long a read that keeps receiving
// pieces may last; with the defaults a reset is a close and a read's time runs from its start.
TEST(FramedStandin, its_rules_decide_whether_a_reset_is_a_close_and_whether_each_piece_restarts_the_time) {
    uint16_t port = 0;
    const int listener = support::listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    const support::FramedStandin::Rules defaults;
    const support::FramedStandin::Rules no_reset{.reset_is_close = false};
    const support::FramedStandin::Rules each_piece{.time_each_piece = true};
    struct Case {
        const char* what;
        support::FramedStandin::Rules rules;
        bool reset;  // the server ends the link with a reset (else with the end of its stream)
        bool closed;
    };
    const Case closes[] = {
        {"the end of the stream, by default", defaults, false, true},
        {"a reset, by default", defaults, true, true},
        {"the end of the stream, a reset being no close", no_reset, false, true},
        {"a reset, a reset being no close", no_reset, true, false},
    };
    for (const Case& c : closes) {
        SCOPED_TRACE(c.what);
        LinkPair pair{MarkedStandin(c.rules)};
        link_pair(pair, listener, port);
        if (c.reset) {
            const linger hard{1, 0};
            ASSERT_EQ(::setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        }
        ::close(std::exchange(pair.server, -1));
        EXPECT_EQ(pair.peer.wait_closed(std::chrono::seconds(20)), c.closed);
    }

    // A frame whose pieces come 600 ms apart, four gaps in all, read within 2 s: only a read whose
    // time starts again with each piece waits for all of it.
    const std::string frame = std::string("\xF0\xF0\0\0\0\0\0\x04\0\0\0\x04", 12) + "abcd";
    const std::vector<std::string> pieces = {frame.substr(0, 6), frame.substr(6, 5), frame.substr(11, 2),
                                             frame.substr(13, 2), frame.substr(15)};
    struct Slow {
        const char* what;
        support::FramedStandin::Rules rules;
        bool read;
    };
    const Slow slow[] = {{"the time runs from the start", defaults, false},
                         {"each piece restarts the time", each_piece, true}};
    for (const Slow& c : slow) {
        SCOPED_TRACE(c.what);
        LinkPair pair{MarkedStandin(c.rules)};
        link_pair(pair, listener, port);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (size_t i = 0; i < pieces.size() && !done.load(); ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(600));
                static_cast<void>(::send(pair.server, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL));
            }
        });
        std::vector<char> body;
        const bool read = pair.peer.read_frame(body, std::chrono::seconds(2));
        done = true;
        writer.join();
        EXPECT_EQ(read, c.read);
        if (c.read) {
            EXPECT_EQ(std::string(body.begin(), body.end()), "abcd");
        }
    }
    ::close(listener);
}

// A stand-in on a thread of its own reads without a deadline until its stop flag is raised.
TEST(FramedStandin, a_read_without_a_deadline_ends_when_the_stop_flag_is_raised) {
    uint16_t port = 0;
    const int listener = support::listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    LinkPair pair{MarkedStandin({.stop = &stop})};
    link_pair(pair, listener, port);
    const std::string frame = std::string("\xF0\xF0\0\0\0\0\0\x02\0\0\0\x02", 12) + "hi";
    ASSERT_EQ(::send(pair.server, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::vector<char> body;
    ASSERT_TRUE(pair.peer.read_frame(body, support::FramedStandin::kNoDeadline));
    EXPECT_EQ(std::string(body.begin(), body.end()), "hi");
    std::thread stopper([&] { stop = true; });
    EXPECT_FALSE(pair.peer.read_frame(body, support::FramedStandin::kNoDeadline));
    EXPECT_FALSE(pair.peer.wait_closed(support::FramedStandin::kNoDeadline));
    stopper.join();
    ::close(listener);
}

// A stand-in that reads its link itself finds the whole frames in what it has read, and none in
// a frame cut short or under a head of another family. One that serves several links names its
// own reading of the head, and may take a frame under another mark whole, to pass it over.
TEST(FramedStandin, finds_the_whole_frame_its_bytes_begin_with) {
    const MarkedStandin peer;
    const auto any_mark = [](const unsigned char* head) {
        return support::FramedStandin::length_body_size(head, 1, 64);
    };
    const std::string frame = std::string("\xF0\xF0\0\0\0\0\0\x03\0\0\0\x03", 12) + "abc";
    struct Case {
        const char* what;
        std::string bytes;
        size_t whole;           // by the stand-in's own head
        size_t whole_any_mark;  // by a reading of the head that takes any mark
    };
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"a head cut short", frame.substr(0, 11), 0, 0},
        {"a body cut short", frame.substr(0, 14), 0, 0},
        {"a whole frame", frame, 15, 15},
        {"a whole frame and the start of the next", frame + frame.substr(0, 4), 15, 15},
        {"another mark", "\xF1" + frame.substr(1), 0, 15},
        {"a body longer than the family takes", std::string("\xF0\xF0\0\0\0\0\x01\0\0\0\x01\0", 12), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(peer.whole_frame_size(c.bytes.data(), c.bytes.size()), c.whole);
        EXPECT_EQ(support::FramedStandin::whole_frame_size(c.bytes.data(), c.bytes.size(), 12, any_mark),
                  c.whole_any_mark);
    }
}

// A stand-in returned by value keeps its link, and one may take a link opened elsewhere.
TEST(FramedStandin, a_moved_stand_in_keeps_the_link_and_one_may_adopt_a_link) {
    uint16_t port = 0;
    const int listener = support::listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    const std::string frame = std::string("\xF0\xF0\0\0\0\0\0\x02\0\0\0\x02", 12) + "hi";
    MarkedStandin first;
    ASSERT_TRUE(first.open_link(port));
    MarkedStandin moved(std::move(first));
    EXPECT_FALSE(first.linked());
    MarkedStandin adopted;
    adopted.adopt_link(support::connect_from(std::string("127.0.0.9"), port));
    for (MarkedStandin* peer : {&moved, &adopted}) {
        ASSERT_TRUE(peer->linked());
        const int server = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        ASSERT_EQ(::send(server, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        std::vector<char> body;
        EXPECT_TRUE(peer->read_frame(body, std::chrono::seconds(20)));
        ::close(server);
        EXPECT_TRUE(peer->wait_closed(std::chrono::seconds(20)));
    }
    ::close(listener);
}

// Each scope puts the fresh-process state of its piece in place when it is made and when it goes,
// whatever the test did in between: ended, failed an assertion half-way, or threw. A row dirties
// the state the way a test does (for the log window, under a clock that stands still, so that the
// second cannot end by itself) and says whether the state is what a fresh process has.
constexpr uint32_t kRegisteredPc = 0x7F000002u;  // 127.0.0.2
constexpr uint32_t kPrivileged = 0x7F000063u;    // 127.0.0.99
constexpr const char* kChattyPeer = "127.0.0.77";

void spend_peer_log_budget() {
    const lumisk_test::LogCapture quiet;
    for (uint32_t i = 0; i <= ustd::log::Logger::kPeerLinesGlobalPerSecond; ++i) {
        ustd::log::print_peer(kChattyPeer, ustd::log::kWarning, __FILE__, __LINE__, __func__, "spent %u", i);
    }
}

// Whether a line the chatty peer causes now is written (and not counted against a spent budget).
bool peer_line_written() {
    static int seen = 0;
    const std::string marker = "fresh window " + std::to_string(++seen);
    lumisk_test::LogCapture capture;
    ustd::log::print_peer(kChattyPeer, ustd::log::kWarning, __FILE__, __LINE__, __func__, "%s", marker.c_str());
    ustd::log::flush();
    return capture.text().find(marker) != std::string::npos;
}

struct ScopeRow {
    const char* name;
    void (*dirty)();
    bool (*fresh)();
    std::shared_ptr<void> (*enter)();
};
void PrintTo(const ScopeRow& row, std::ostream* out) { *out << row.name; }

template <class Scope>
std::shared_ptr<void> enter() {
    return std::make_shared<Scope>();
}

bool registered_fresh() { return ustd::RegisteredPcs::count() == 0 && !ustd::RegisteredPcs::contains(kRegisteredPc); }
bool clock_fresh() { return !ustd::Clock::driven(); }
bool privileged_fresh() { return ustd::PrivilegedPeers::snapshot() == nullptr; }

const ScopeRow kScopeRows[] = {
    {"RegisteredPcsScope", [] { ustd::RegisteredPcs::publish({kRegisteredPc}); }, registered_fresh,
     enter<support::RegisteredPcsScope>},
    {"ClockScope", [] { ustd::Clock::drive(1000, 0); }, clock_fresh, enter<support::ClockScope>},
    {"PeerLogWindowScope", spend_peer_log_budget, peer_line_written, enter<support::PeerLogWindowScope>},
    {"PrivilegedPeersScope", [] { ustd::PrivilegedPeers::publish([](uint32_t ip) { return ip == kPrivileged; }); },
     privileged_fresh, enter<support::PrivilegedPeersScope>},
    {"ProcessStateScope",
     [] {
         ustd::RegisteredPcs::publish({kRegisteredPc});
         ustd::PrivilegedPeers::publish([](uint32_t ip) { return ip == kPrivileged; });
         ustd::Clock::drive(1000, 0);
         spend_peer_log_budget();
     },
     [] { return registered_fresh() && privileged_fresh() && clock_fresh() && peer_line_written(); },
     enter<support::ProcessStateScope>},
};

// The scopes under test are not trusted to clean up after this fixture: it resets by hand.
class ProcessStateScopes : public ::testing::TestWithParam<ScopeRow> {
protected:
    void SetUp() override { reset_by_hand(); }
    void TearDown() override { reset_by_hand(); }
    static void reset_by_hand() {
        ustd::RegisteredPcs::publish({});
        ustd::PrivilegedPeers::publish(nullptr);
        ustd::Clock::use_system();
        ustd::log::reset_peer_window();
    }
    // The clock stands still (when the row does not drive it itself), and the row's state is dirty.
    static void make_dirty(const ScopeRow& row) {
        if (!ustd::Clock::driven()) ustd::Clock::drive(500, 0);
        row.dirty();
        ASSERT_FALSE(row.fresh()) << "the row does not dirty its state";
    }

    // Dirties the state inside a scope, then fails an assertion (returns half-way).
    static void fail_half_way(const ScopeRow& row) {
        const auto scope = row.enter();
        row.dirty();
        ASSERT_TRUE(false) << "failed half-way";
    }
};

TEST_P(ProcessStateScopes, reset_on_entry_and_on_exit) {
    const ScopeRow& row = GetParam();
    make_dirty(row);
    {
        const auto scope = row.enter();
        EXPECT_TRUE(row.fresh()) << "on entry";
        make_dirty(row);
    }
    EXPECT_TRUE(row.fresh()) << "on exit";
}

TEST_P(ProcessStateScopes, reset_on_exit_when_a_test_fails_half_way) {
    static const ScopeRow* row = nullptr;  // the statement below sees no local
    row = &GetParam();
    make_dirty(*row);
    EXPECT_FATAL_FAILURE(fail_half_way(*row), "failed half-way");
    EXPECT_TRUE(row->fresh());
}

TEST_P(ProcessStateScopes, reset_on_exit_when_a_test_throws_half_way) {
    const ScopeRow& row = GetParam();
    make_dirty(row);
    EXPECT_THROW(
        {
            const auto scope = row.enter();
            row.dirty();
            throw std::runtime_error("thrown half-way");
        },
        std::runtime_error);
    EXPECT_TRUE(row.fresh());
}

INSTANTIATE_TEST_SUITE_P(Each, ProcessStateScopes, ::testing::ValuesIn(kScopeRows),
                         [](const ::testing::TestParamInfo<ScopeRow>& info) { return std::string(info.param.name); });

// Whatever a test leaves behind, the next test of a ProcessStateTest fixture starts from a fresh
// process's state. The two tests run in this order within one program.
class ProcessState : public support::ProcessStateTest {};

TEST_F(ProcessState, a_test_may_drive_the_clock_and_register_pcs) {
    ustd::Clock::drive(1000, 0);
    ustd::RegisteredPcs::publish({kRegisteredPc});
    ustd::PrivilegedPeers::publish([](uint32_t ip) { return ip == kPrivileged; });
    EXPECT_TRUE(ustd::Clock::driven());
    // As if the test ended here without undoing anything: the fixture does it.
    support::ProcessStateTest::reset_process_state();
    EXPECT_FALSE(ustd::Clock::driven());
    EXPECT_EQ(ustd::RegisteredPcs::count(), 0u);
    EXPECT_EQ(ustd::PrivilegedPeers::snapshot(), nullptr);
    ustd::Clock::drive(1000, 0);
    ustd::RegisteredPcs::publish({kRegisteredPc});
    ustd::PrivilegedPeers::publish([](uint32_t ip) { return ip == kPrivileged; });
    spend_peer_log_budget();
}

TEST_F(ProcessState, the_next_test_starts_on_the_system_clock_with_no_pc_registered) {
    EXPECT_FALSE(ustd::Clock::driven());
    EXPECT_EQ(ustd::RegisteredPcs::count(), 0u);
    EXPECT_FALSE(ustd::RegisteredPcs::contains(kRegisteredPc));
    EXPECT_EQ(ustd::PrivilegedPeers::snapshot(), nullptr);
    EXPECT_TRUE(peer_line_written());
}

}  // namespace
