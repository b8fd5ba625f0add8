// The lumisk program (offscreen) against the real server program on loopback, each in a
// temporary folder with its own settings and free ports: the automatic local log-in enables
// the navigation buttons; a remote console with a wrong password and a secondary server show
// their log-in texts (and the console stays for another address); a killed server disables the buttons and a restarted one is logged in to
// again; the reconnects while it is gone log one Warning; a stop signal at the log-in dialog cancels it and the console stops with status 0.
// What the windows show is read from the console's log (it logs each log-in text and each
// change of the buttons).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumisk_core/test_network_server.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// Before main: the console and the server programs share the test's own network.
const bool kOwnNetwork = lumisk_test::enter_own_network();

// Texts of the log-in dialog as the log file holds them (UTF-8).
std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}
const std::string kLoggedIn = utf8(u8"log-in: 登陆成功！");
const std::string kWrongPassword = utf8(u8"log-in: 登录失败：密码错误！");
const std::string kNotMainServer = utf8(u8"log-in: 登录失败：非主服务！");
const std::string kNotConnected = utf8(u8"log-in: 连接不到指定IP的服务器！");
const std::string kEnabled = "navigation buttons enabled";
const std::string kDisabled = "navigation buttons disabled";
const std::string kLinkClosed = "[Tcppktmgr::on_closed]";

bool port_accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Connects started in this network (the test's own, so the console's tries while the server
// is down): the kernel's TCP ActiveOpens counter.
uint64_t active_opens() {
    std::ifstream in("/proc/net/snmp");
    std::string line, names;
    while (std::getline(in, line)) {
        if (line.rfind("Tcp:", 0) != 0) continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream n(names), v(line);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ActiveOpens") return std::stoull(value);
    }
    return 0;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class LumiskLogin : public ::testing::Test {
protected:
    void SetUp() override {
        server_.options.listen_ip = "0.0.0.0";
        server_.options.config_xml = false;
        ASSERT_TRUE(server_.prepare());
        write_server_config(1);
        fs::create_directories(console_bin());
        fs::create_directories(console_dir_.file("lock"));
        fs::copy_file(LUMISK_PROGRAM, console_bin() + "/lumisk");
    }
    void TearDown() override {
        if (console_ > 0) {
            ::kill(console_, SIGKILL);
            ::waitpid(console_, nullptr, 0);
        }
    }

    std::string console_bin() const { return console_dir_.file("bin"); }

    void write_server_config(int type) {
        server_dir_.write("orvandel.ini", orvtest::ServerIni{.type = type}.text());
        ASSERT_TRUE(server_.write_config());
        console_port_ = server_.config.console_port;
    }

    // Starts the server and waits until it reports ready and its console port takes
    // connections: the console's automatic attempt is a single one.
    void start_server() {
        ASSERT_TRUE(server_.launch());
        ASSERT_TRUE(server_.wait_ready()) << server_dir_.read("server.out");
        ASSERT_TRUE(eventually([&] { return port_accepts(console_port_); }, 60)) << server_dir_.read("server.out");
    }

    // The console with settings of the test: the server's port, the local address to bind
    // (127.0.0.2 makes it a remote console) and no server installation to check.
    void start_console(const std::string& bind = "127.0.0.1") {
        console_dir_.write("lumisk.ini", "[Console]\nServerPort=" + std::to_string(console_port_) +
                                             "\nBindAddress=" + bind + "\nUpdateFolder=" +
                                             console_dir_.file("no-server-here") +
                                             "\n[PersonalDisk]\nBroadcastAddress=127.0.0.1\n");
        const std::string program = console_bin() + "/lumisk";
        const std::string out = console_dir_.file("console.out");
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        env_text.push_back("QT_QPA_PLATFORM=offscreen");
        env_text.push_back("LUMISK_LOCK_DIR=" + console_dir_.file("lock"));
        env_text.push_back("LUMISK_SETTINGS=" + console_dir_.file("lumisk.ini"));
        env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_EQ(posix_spawn(&console_, program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The console's log (one file per run).
    std::string console_log() {
        const fs::path dir = console_bin() + "/log";
        std::string all;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }
    bool log_has(const std::string& what, size_t times = 1) {
        return eventually([&] { return count_of(console_log(), what) >= times; });
    }
    std::string diagnostics() {
        return console_log() + "\n--- console output ---\n" + console_dir_.read("console.out") + "\n--- server ---\n" +
               server_dir_.read("server.out");
    }

    // The exit status of the console, or -1 when it did not end in time.
    int wait_console_exit(int seconds = 30) {
        int status = -1;
        eventually(
            [&] {
                int raw = 0;
                if (::waitpid(console_, &raw, WNOHANG) != console_) return false;
                console_ = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            },
            seconds);
        return status;
    }

    // Bounded wait on the other processes, which run in their own time.
    template <typename F>
    bool eventually(F f, int seconds = 30) {
        return support::eventually(f, std::chrono::seconds(seconds), std::chrono::milliseconds(50));
    }

    lumisk_test::Server server_;
    orvtest::TempDir& server_dir_ = server_.dir;
    orvtest::TempDir console_dir_;
    uint16_t console_port_ = 0;
    pid_t console_ = -1;
};

// Without any input: the automatic local attempt logs in and the buttons come on; a stop
// signal then ends the running console through the whole stop.
TEST_F(LumiskLogin, logs_in_without_input_and_enables_the_buttons) {
    start_server();
    start_console();
    ASSERT_TRUE(log_has(kLoggedIn)) << diagnostics();
    ASSERT_TRUE(log_has(kEnabled)) << diagnostics();
    // The log-in's disk question, which a server without a disk server cannot pass on, is
    // answered with failure 1: normal there, no Warning.
    EXPECT_EQ(count_of(console_log(), "[Warning]"), 0u) << console_log();
    ::kill(console_, SIGTERM);
    EXPECT_EQ(wait_console_exit(), 0) << diagnostics();
    EXPECT_TRUE(log_has("console stopped, status 0")) << diagnostics();
}

// From 127.0.0.2 the console is remote and remote log-in is off: the password is wrong. The
// buttons stay off; cancelling the dialog (the stop signal rejects it) stops with status 0.
TEST_F(LumiskLogin, wrong_remote_password_then_cancel_stops_with_status_0) {
    start_server();
    start_console("127.0.0.2");
    ASSERT_TRUE(log_has(kWrongPassword)) << diagnostics();
    EXPECT_EQ(count_of(console_log(), kEnabled), 0u) << diagnostics();
    ::kill(console_, SIGTERM);
    EXPECT_EQ(wait_console_exit(), 0) << diagnostics();
    const std::string log = console_log();
    EXPECT_NE(log.find("log-in cancelled"), std::string::npos) << log;
    EXPECT_NE(log.find("console stopped, status 0"), std::string::npos) << log;
    // The password is never written to the settings.
    EXPECT_EQ(console_dir_.read("lumisk.ini").find("pwd"), std::string::npos);
}

// A server with Type 0 refuses the log-in: the log-in dialog shows it and the console stays,
// so the operator can type the main server's address. The server is then killed and started
// again (still Type 0); the reconnect, at least 5 s after the first refusal (when a quit timer
// would have ended the console), meets the refusal again, and the console is still there. A
// stop signal then cancels the log-in with status 0.
TEST_F(LumiskLogin, secondary_server_refusal_during_login_keeps_the_console) {
    write_server_config(0);
    start_server();
    start_console();
    ASSERT_TRUE(log_has(kNotMainServer)) << diagnostics();
    server_.kill();
    ASSERT_TRUE(log_has(kNotConnected)) << diagnostics();
    start_server();
    ASSERT_TRUE(log_has(kNotMainServer, 2)) << diagnostics();
    int raw = 0;
    ASSERT_EQ(::waitpid(console_, &raw, WNOHANG), 0) << diagnostics();
    EXPECT_EQ(console_log().find(utf8(u8"自动退出控制台")), std::string::npos) << diagnostics();
    ::kill(console_, SIGTERM);
    EXPECT_EQ(wait_console_exit(), 0) << diagnostics();
    EXPECT_TRUE(log_has("log-in cancelled")) << diagnostics();
}

// SIGKILL of the server turns the buttons off; the restarted server is logged in to again by
// the connection's reconnect (every 5000 ms) and the buttons come back.
TEST_F(LumiskLogin, killed_server_disables_buttons_and_restart_logs_in_again) {
    start_server();
    start_console();
    ASSERT_TRUE(log_has(kEnabled)) << diagnostics();
    const size_t disabled_before = count_of(console_log(), kDisabled);
    server_.kill();
    ASSERT_TRUE(log_has(kDisabled, disabled_before + 1)) << diagnostics();
    start_server();
    ASSERT_TRUE(log_has(kEnabled, 2)) << diagnostics();
}

// The server gone for a while: the connection tries again every 5 s, each failed try ending in a
// close. The loss is told once (Info) and the first failure is the one Warning, saying why; the
// tries that fail the same way stay out of the Warnings, the Errors and the Info lines (the
// README's promise), whatever layer would log them.
TEST_F(LumiskLogin, reconnects_while_the_server_is_down_warn_once) {
    start_server();
    start_console();
    ASSERT_TRUE(log_has(kEnabled)) << diagnostics();
    ASSERT_TRUE(log_has(kLoggedIn)) << diagnostics();
    const std::string before = console_log();
    server_.kill();
    ASSERT_TRUE(log_has(kLinkClosed, count_of(before, kLinkClosed) + 1)) << diagnostics();
    // Three failed reconnects after the loss.
    const uint64_t opens = active_opens();
    ASSERT_TRUE(eventually([&] { return active_opens() >= opens + 3; }, 60)) << diagnostics();
    ASSERT_TRUE(log_has("[Warning]|connect ")) << diagnostics();
    const std::string after = console_log().substr(before.size());
    EXPECT_EQ(count_of(after, "[Error]"), 0u) << after;
    EXPECT_EQ(count_of(after, "[Warning]"), 1u) << after;
    EXPECT_EQ(count_of(after, kLinkClosed), 1u) << after;
    EXPECT_EQ(count_of(after, "[TCP"), 1u) << after;  // the loss of the logged-in link
    const size_t warning = after.find("[Warning]|connect ");
    ASSERT_NE(warning, std::string::npos) << after;
    const std::string line = after.substr(warning, after.find('\n', warning) - warning);
    EXPECT_NE(line.find(":" + std::to_string(console_port_) + " failed: Connection refused"), std::string::npos) << line;
}

}  // namespace
