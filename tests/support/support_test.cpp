// The shared test pieces do what every test relies on them for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/framed_standin.h"
#include "support/loopback_link.h"
#include "support/process_state_test.h"
#include "support/temp_dir.h"
#include "ustd/clock.h"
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

// A stand-in whose frames have the 12-byte head with the mark 0xF0F0 and a body of 1 to 64 bytes.
class MarkedStandin : public support::FramedStandin {
public:
    MarkedStandin() : FramedStandin(12) {}

private:
    std::optional<size_t> body_size(const unsigned char* head) const override {
        return marked_body_size(head, 0xF0F0, 1, 64);
    }
};

// A listener on 127.0.0.1 at a free port; the port is returned through `port`.
int listen_loopback(uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return -1;
    port = ntohs(at.sin_port);
    return listener;
}

// A whole frame is read, however the server cuts it; a head of another family, a frame cut short
// by the end of the stream, and silence past the deadline are refused; the end of the link is seen.
TEST(FramedStandin, reads_whole_frames_within_a_deadline_and_refuses_what_is_not_one) {
    uint16_t port = 0;
    const int listener = listen_loopback(port);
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

// Whatever a test leaves behind, the next test of a ProcessStateTest fixture starts from a fresh
// process's state. The two tests run in this order within one program.
class ProcessState : public support::ProcessStateTest {};

TEST_F(ProcessState, a_test_may_drive_the_clock_and_register_pcs) {
    ustd::Clock::drive(1000, 0);
    ustd::RegisteredPcs::publish({0x7F000002u});
    EXPECT_TRUE(ustd::Clock::driven());
    // As if the test ended here without undoing anything: the fixture does it.
    support::ProcessStateTest::reset_process_state();
    EXPECT_FALSE(ustd::Clock::driven());
    EXPECT_EQ(ustd::RegisteredPcs::count(), 0u);
    ustd::Clock::drive(1000, 0);
    ustd::RegisteredPcs::publish({0x7F000002u});
}

TEST_F(ProcessState, the_next_test_starts_on_the_system_clock_with_no_pc_registered) {
    EXPECT_FALSE(ustd::Clock::driven());
    EXPECT_EQ(ustd::RegisteredPcs::count(), 0u);
    EXPECT_FALSE(ustd::RegisteredPcs::contains(0x7F000002u));
}

}  // namespace
