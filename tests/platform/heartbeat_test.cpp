#include "platform/heartbeat.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/test_temp_dir.h"

namespace {

// A datagram socket standing in for systemd's notify socket.
class NotifyReceiver {
public:
    // name: a path, or an abstract name beginning with '@'.
    explicit NotifyReceiver(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (name[0] == '@') addr.sun_path[0] = '\0';
        socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
    }
    ~NotifyReceiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::string receive() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) return "<nothing>";
        char buffer[256];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

std::string unique_abstract_name() {
    std::random_device rd;
    return "@orv-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

// READY=1 goes out once, then WATCHDOG=1 per beat, over an abstract and a path socket.
TEST(Heartbeat, notifies_systemd_ready_once_then_watchdog_per_beat) {
    orv_test::TempDir dir;
    for (const std::string& name : {unique_abstract_name(), dir.file("notify")}) {
        NotifyReceiver receiver(name);
        ASSERT_TRUE(receiver.bound()) << name;
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        platform::Heartbeat heartbeat(dir.path(), "Global\\orvandel.evt");
        ASSERT_TRUE(heartbeat.open());
        heartbeat.ready();
        heartbeat.ready();
        heartbeat.beat();
        EXPECT_EQ(receiver.receive(), "READY=1") << name;
        EXPECT_EQ(receiver.receive(), "WATCHDOG=1") << name;
        ::unsetenv("NOTIFY_SOCKET");
    }
}

// A supervisor that stops reading its socket fills the queue; the beats go on without waiting
// (a blocking send would stall the run loop and every stop signal with it).
TEST(Heartbeat, beats_never_wait_for_a_supervisor_that_does_not_read) {
    orv_test::TempDir dir;
    const std::string name = unique_abstract_name();
    NotifyReceiver receiver(name);
    ASSERT_TRUE(receiver.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    platform::Heartbeat heartbeat(dir.path(), "Global\\orvandel.evt");
    ASSERT_TRUE(heartbeat.open());
    for (int i = 0; i < 1000; ++i) heartbeat.beat();  // far more than the queue holds
    EXPECT_EQ(receiver.receive(), "WATCHDOG=1");
    ::unsetenv("NOTIFY_SOCKET");
}

// The heartbeat file is named after the event and comes back if someone removes it.
TEST(Heartbeat, touches_the_file_named_after_the_event) {
    orv_test::TempDir dir;
    ::unsetenv("NOTIFY_SOCKET");
    platform::Heartbeat heartbeat(dir.path(), "Global\\orvandel.evt");
    EXPECT_EQ(heartbeat.file_path(), dir.path() + "/Global_orvandel.evt");
    ASSERT_TRUE(heartbeat.open());
    std::filesystem::remove(heartbeat.file_path());
    heartbeat.beat();
    EXPECT_TRUE(std::filesystem::exists(heartbeat.file_path()));
    platform::Heartbeat nowhere(dir.file("missing-folder"), "Global\\x.evt");
    EXPECT_FALSE(nowhere.open());
}

// Without NOTIFY_SOCKET, or with an unusable one, notify says why it sent nothing.
TEST(Heartbeat, notify_reports_what_it_could_not_send) {
    std::string reason;
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(platform::notify_systemd("READY=1", &reason));
    ::setenv("NOTIFY_SOCKET", "relative", 1);
    EXPECT_FALSE(platform::notify_systemd("READY=1", &reason));
    ::setenv("NOTIFY_SOCKET", "/nonexistent/notify", 1);
    EXPECT_FALSE(platform::notify_systemd("READY=1", &reason));
    ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
