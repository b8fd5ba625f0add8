#pragma once
// The real server program under hostile peers: a fixture that starts it on free loopback ports in
// a namespace of its own, reads its /proc figures and its log, and opens raw links to its ports.
// No timing is asserted: figures are printed, waits poll for an event with a generous deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/agent_standin.h"
#include "peers/block_peer_standin.h"
#include "peers/console_standin.h"
#include "support/eventually.h"
#include "support/loopback_link.h"

namespace netserver {


inline constexpr uint32_t kLogin = 0x00000001;
inline constexpr uint32_t kPkgInfo = 0x0000000a;

inline std::string tail(const std::string& text) { return text.size() > 6000 ? text.substr(text.size() - 6000) : text; }

// /proc figures of one process.
struct ProcFigures {
    static long kib(pid_t pid, const char* key) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
        }
        return -1;
    }
    static double cpu_seconds(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) return -1;
        std::vector<std::string> fields;
        std::string field;
        for (char ch : line.substr(close_paren + 2)) {
            if (ch == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += ch;
            }
        }
        // utime and stime are fields 14 and 15 of the line; 12 and 13 after the name.
        if (fields.size() < 13) return -1;
        return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ::sysconf(_SC_CLK_TCK);
    }
    // Bytes that arrived on the process's links of a local TCP port and that it has not read yet
    // (the receive queues of /proc/<pid>/net/tcp, seen from the process's own namespace); peer
    // (host order), when given, counts only the links from that address.
    static long unread_bytes(pid_t pid, uint16_t local_port, uint32_t peer = 0) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
        std::string line;
        std::getline(in, line);  // the column heads
        long unread = 0;
        while (std::getline(in, line)) {
            unsigned local_ip = 0, port = 0, remote_ip = 0, remote_port = 0, state = 0;
            unsigned long tx = 0, rx = 0;
            if (std::sscanf(line.c_str(), " %*u: %x:%x %x:%x %x %lx:%lx", &local_ip, &port, &remote_ip,
                            &remote_port, &state, &tx, &rx) == 7 &&
                port == local_port && (peer == 0 || ntohl(remote_ip) == peer))
                unread += static_cast<long>(rx);
        }
        return unread;
    }
    // The stack a new thread of the process reserves: its soft stack limit (glibc's default for
    // threads) and the guard page.
    static long thread_stack_kib(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Max stack size", 0) != 0) continue;
            const long bytes = std::atol(line.c_str() + std::strlen("Max stack size"));
            if (bytes > 0) return bytes / 1024 + 4;
        }
        return 8 * 1024 + 4;
    }
    static int open_descriptors(pid_t pid) {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

// A plain non-blocking loopback link from a chosen source address; -1 when refused.
inline int open_link(uint16_t port, uint32_t source_ip) {
    const int fd = support::connect_from(source_ip, port);
    if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// The frame head of the agent family announcing `length` body bytes.
inline std::vector<char> agent_head(uint32_t length) {
    std::vector<char> out = {char(0xF0), char(0xF0), 0, 0};
    for (int k = 0; k < 2; ++k)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(length >> s));
    return out;
}

// The SQL that registers a PC (with a card) under each of `addresses` (host order) in the client
// table, as a café's PCs are.
inline std::string register_pcs_sql(const std::vector<uint32_t>& addresses) {
    std::string sql;
    for (const uint32_t ip : addresses) {
        char mac[16];
        std::snprintf(mac, sizeof mac, "0200%08X", ip);
        sql += "insert or replace into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) "
               "values('pc" + std::to_string(ip & 0xFF) + "', '" + mac + "', " + std::to_string(ip) + ", 0, 65538);\n";
    }
    return sql;
}

class NetServerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The memory checker's quarantine would keep freed blocks and hide what the server holds:
        // the shared one and each thread's own (up to 1 MiB a thread by default, even with the
        // shared one off, so the figures would grow with the number of workers that freed a
        // grown buffer, more of them on a loaded machine as standbys step in).
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan != nullptr ? asan : "") +
            ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=50";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        // Many links from one process.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        test_server_.options.config_xml = false;  // each test writes its own [net] section
        test_server_.options.ini = orvtest::ServerIni{};
        ASSERT_TRUE(test_server_.prepare());
    }

    void write_config(const std::string& net_section) {
        test_server_.options.config_sections = net_section;
        ASSERT_TRUE(test_server_.write_config());
        config_ = test_server_.config;
        agent_port_ = config_.agent_port;
        console_port_ = config_.console_port;
    }

    void start(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(test_server_.start(name));
        pid_ = orvtest::ServerNet::child_pid();
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(net_.join(pid_));
    }

    void stop() {
        test_server_.stop_cleanly();
        net_.leave();
    }

    bool alive() {
        int status = 0;
        return !test_server_.process.wait_exit(0, status);
    }

    // Starts and stops the server once (so that its database exists) and stores `count` packages
    // in it: the package list answer then takes a few hundred KB.
    void fill_packages(int count) {
        write_config("");
        start("fill");
        stop();
        dir_.write("fill.sql",
                   "with recursive c(x) as (select 1 union all select x + 1 from c where x < " + std::to_string(count) +
                       ") "
                       "insert into pkg_info(pkg_id, pkg_name, pkg_resource_type, pkg_type, pkg_specialtype, "
                       "pkg_run_exe, pkg_main_exe, pkg_run_param, pkg_idc_version, pkg_local_version, pkg_size, "
                       "pkg_source, pkg_alias, pkg_vdisk, pkg_idc_delete_status, pkg_down_status, pkg_down_path) "
                       "select x, 'game number ' || x, 1, 1, 0, 'D:\\games\\g' || x || '\\run.exe', 'main.exe', "
                       "'-param', 1, 1, 1000, 'src', 'alias', 'D', 0, 1, 'D:\\games\\g' || x from c;\n");
        ASSERT_EQ(
            std::system(("sqlite3 -batch '" + dir_.file("data/data.db") + "' < '" + dir_.file("fill.sql") + "'").c_str()),
            0);
    }

    // Bytes of every log file the server wrote.
    uintmax_t log_bytes() {
        uintmax_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("log"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file(ec)) n += it->file_size(ec);
        }
        return n;
    }
    // Today's log file (empty when there is none).
    std::filesystem::path todays_log() {
        std::filesystem::path day;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.file("log")))
            if (entry.path().extension() == ".log") day = entry.path();
        return day;
    }
    // Appends lines of 100 bytes to the log file `day` (the server stopped) until it holds about `bytes`.
    static void pad_log(const std::filesystem::path& day, uintmax_t bytes) {
        std::ofstream pad(day, std::ios::app | std::ios::binary);
        const std::string line(99, 'x');
        for (uintmax_t size = std::filesystem::file_size(day); size + 100 <= bytes; size += 100) pad << line << '\n';
    }
    std::string log_text() {
        std::string all;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("log"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

    // An agent logs in and gets its answer: the server serves well-behaved peers. While links not
    // logged in fill the server's allowance, it tries again (polling, nothing is timed).
    void agent_logs_in(const char* source) {
        const bool answered = support::eventually(
            [&] {
                peers::AgentStandin agent;
                std::vector<char> ack;
                return agent.connect(agent_port_, source) &&
                       agent.send_bytes(
                           peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) &&
                       agent.read_packet(ack);
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100));
        EXPECT_TRUE(answered) << tail(log_text());
    }

    // The local console logs in, an agent from 127.0.0.5 logs in and is answered, and the block
    // server answers a bind of (package, version) from 127.0.0.6: the peers a flood must leave
    // served. The agent and the block server's peer try `attempts` times, half a second apart, as
    // agents do when a flood keeps them out for a moment. Prints the three after `what`, with the
    // attempts taken and the descriptors the server holds.
    void expect_console_agent_and_block_server_served(const std::string& what, uint32_t package, uint32_t version,
                                                      int attempts = 1) {
        peers::ConsoleStandin console;
        const bool console_in = console.connect(console_port_, "127.0.0.1") && console.login("") == 0;
        const auto tries = [attempts](const std::function<bool()>& served, int& taken) {
            for (taken = 1;; ++taken) {
                if (served()) return true;
                if (taken >= attempts) return false;
                ::usleep(500 * 1000);  // an agent's own pause between attempts: the attempts are counted
            }
        };
        int agent_attempts = 0;
        const bool agent_in = tries(
            [this] {
                peers::AgentStandin agent;
                std::vector<char> answer;
                return agent.connect(agent_port_, "127.0.0.5") &&
                       agent.send_bytes(
                           peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "a", "b", "c"))) &&
                       agent.read_packet(answer) &&
                       agent.send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(kPkgInfo))) &&
                       agent.read_packet(answer);
            },
            agent_attempts);
        int block_attempts = 0;
        const bool block_in = tries(
            [this, package, version] {
                peers::BlockPeerStandin block;
                uint8_t result = 0;
                uint32_t reason = 0;
                return block.connect(config_.bsp2p_port, "127.0.0.6") && block.bind(package, version, 2, result, reason);
            },
            block_attempts);
        std::printf("%s: console %s, agent %s (attempts %d), block server %s (attempts %d); the server holds %d "
                    "descriptors\n",
                    what.c_str(), console_in ? "served" : "NOT served", agent_in ? "served" : "NOT served",
                    agent_attempts, block_in ? "answered" : "NOT answered", block_attempts,
                    ProcFigures::open_descriptors(pid_));
        EXPECT_TRUE(console_in) << tail(log_text());
        EXPECT_TRUE(agent_in) << tail(log_text());
        EXPECT_TRUE(block_in) << tail(log_text());
    }

    orvtest::TestServer test_server_;
    orvtest::TempDir& dir_ = test_server_.dir;
    const std::string& out_ = test_server_.out;
    orvtest::ServerNet net_;
    pid_t pid_ = -1;
    orvtest::LoopbackConfig config_;
    uint16_t agent_port_ = 0;
    uint16_t console_port_ = 0;
};

}  // namespace netserver
