// Two real server programs, a main server on 127.0.0.1 and a secondary on 127.0.0.2, in one
// network namespace: the secondary logs in again the ways it does in a café (its process killed
// and started again; its process stopped until the main server's link checks drop its links, as
// a network that loses its packets would, then let go on), and neither log holds an Error for
// it: a secondary coming back is nothing an operator must act on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bs/two_servers.h"
#include "support/eventually.h"

namespace {

constexpr unsigned kControlPort = 916;  // the main server's control-server link (ControlServer.ini default)
constexpr unsigned kServersPort = 8890;  // its server-to-server listener (orvandel.ini default)
// The main server's silence limit for a secondary's links, in place of the 60 s default: three
// periods of the secondary's slowest keep-alive (5 s), so a live link is never dropped for it.
constexpr unsigned kServerIdleS = 15;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The Error lines of a server's log, one a line.
std::string errors(const std::string& log) {
    std::string out;
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(begin, end - begin);
        if (line.find("|[Error]|") != std::string::npos) out += line + "\n";
        begin = end + 1;
    }
    return out;
}

// Established links of the calling thread's network namespace whose local port is `port`, from
// peers other than the main server's own address when `others_only`.
int established_on(unsigned port, bool others_only) {
    std::ifstream in("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(in, line);  // heading
    int n = 0;
    while (std::getline(in, line)) {
        unsigned local_ip = 0, local_port = 0, remote_ip = 0, remote_port = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &local_ip, &local_port, &remote_ip, &remote_port,
                        &state) != 5) {
            continue;
        }
        // Addresses read in the kernel's byte order: 127.0.0.1 is 0x0100007F.
        if (state == 1 && local_port == port && (!others_only || remote_ip != 0x0100007Fu)) ++n;
    }
    return n;
}

class SecondaryReloginE2E : public bs_test::TwoServers {
protected:
    void SetUp() override {
        main_.options.config_sections =
            "<net>\n<server_idle_s>" + std::to_string(kServerIdleS) + "</server_idle_s>\n</net>\n";
        configure("127.0.0.1", "127.0.0.2");
        secondary_.options.append_output = true;
    }

    // Waits until the main server has seen `count` log-ins of the secondary on both of its
    // links (server-to-server and control server).
    bool logged_in_times(size_t count) {
        return support::eventually(
            [&] {
                const std::string log = main_.log();
                return count_of(log, "on_packet_login_bs: ip:127.0.0.2") >= count &&
                       count_of(log, "cs login.") >= count;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
    }

    // Waits until the main server has closed the secondary's links on both ports (its checks
    // close a link silent for kServerIdleS), at most 90 s.
    static bool main_dropped_the_secondary() {
        // The control-server link comes from the secondary's any-address socket, so over
        // 127.0.0.1; the main server has no such link of its own.
        return support::eventually(
            [] { return established_on(kControlPort, false) == 0 && established_on(kServersPort, true) == 0; },
            std::chrono::seconds(90), std::chrono::milliseconds(100));
    }
};

// Killed and started again, then stopped until the main server drops its links and let go on:
// each time the secondary logs in again, and neither server logs an Error.
TEST_F(SecondaryReloginE2E, a_secondary_logging_in_again_is_no_error) {
    start_both();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(logged_in_times(1)) << main_.log() << secondary_.log();

    // Killed (a crash, its PC switched off) and started again.
    secondary_.process.kill();
    secondary_.start_beside(main_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(logged_in_times(2)) << main_.log() << secondary_.log();

    // Stopped: its links fall silent until the main server drops them; then it goes on, finds
    // its links gone and logs in again.
    ASSERT_EQ(::kill(secondary_.process.pid(), SIGSTOP), 0);
    const bool dropped = main_dropped_the_secondary();
    ASSERT_EQ(::kill(secondary_.process.pid(), SIGCONT), 0);
    ASSERT_TRUE(dropped) << main_.log();
    ASSERT_TRUE(logged_in_times(3)) << main_.log() << secondary_.log();

    EXPECT_EQ(errors(main_.log()), "");
    EXPECT_EQ(errors(secondary_.log()), "");
}

}  // namespace
