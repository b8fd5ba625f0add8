#pragma once
// The real server program in a temporary folder, driven by stand-in consoles: every port of its
// configuration free and on loopback, its own network namespace (joined by the test thread),
// start and stop by signal, and the sqlite3 program on its data/data.db.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "peers/console_standin.h"

namespace bv_server {

// Generous: a sanitizer build starts slowly. Nothing here measures time.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 20000;

// A port free for both TCP and UDP on loopback now (the kernel's choice for port 0).
uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (tcp < 0) return 0;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(tcp);
            continue;
        }
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool udp_free = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (udp >= 0) ::close(udp);
        ::close(tcp);
        if (udp_free) return ntohs(addr.sin_port);
    }
    return 0;
}


// it, with its loopback up, so that its sockets reach the server's listeners.
class ServerNet {
public:
    ServerNet() : home_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {}
    ~ServerNet() {
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
    }

    // Joins the namespace of the running child program "orvandel"; true when the test can
    // now reach it (also when the child stayed in ours).
    bool join_child() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close_paren = line.rfind(')');
            if (close_paren == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
            if (ppid != ::getpid() || line.find("(orvandel)") == std::string::npos) continue;
            const int ns = ::open((entry.path() / "ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return false;
            const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            return joined && loopback_up();
        }
        return false;
    }

private:
    static bool loopback_up() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        ifreq req{};
        std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
        if (ok && (req.ifr_flags & IFF_UP) == 0) {
            req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
            ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
        }
        ::close(fd);
        return ok;
    }

    int home_ = -1;
};

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n");
        write_config();
    }

    // config.xml with every port free and on loopback, so runs in parallel never meet.
    void write_config() {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<config>\n<bsparam>\n"
            "<bs_listen_ip>127.0.0.1</bs_listen_ip>\n<bs_listen_sync_ip>127.0.0.1</bs_listen_sync_ip>\n";
        for (const char* key :
             {"client_listen_port", "bs_listen_udp_port", "bm_listen_port", "barview_listen_port", "ds_listen_port"}) {
            const uint16_t port = free_port();
            ASSERT_NE(port, 0);
            if (std::string(key) == "bs_listen_udp_port") udp_port_ = port;
            if (std::string(key) == "barview_listen_port") console_port_ = port;
            xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
        }
        xml += "</bsparam>\n<idc>\n";
        for (const char* key : {"ibgs_udp_port", "globalp2p_regsvr_port", "globalp2p_session_port", "bsp2p_port"}) {
            const uint16_t port = free_port();
            ASSERT_NE(port, 0);
            xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
        }
        xml +=
            "<ibgs_server_ip>127.0.0.1</ibgs_server_ip>\n<globalp2p_regsvr_ip>127.0.0.1</globalp2p_regsvr_ip>\n"
            "<globalp2p_session_server_ip>127.0.0.1</globalp2p_session_server_ip>\n</idc>\n"
            "<log>\n<directory>log</directory>\n<level>47</level>\n<prefix_name>orvandel</prefix_name>\n"
            "<storage_type>0</storage_type>\n</log>\n</config>\n";
        dir_.write("config.xml", xml);
    }

    // Starts the server, waits until it is ready and joins its network.
    void start(const std::string& name) {
        launch(name);
        bool ready = false;
        for (int waited = 0; !ready && waited < kStartTimeoutMs; waited += 1000) {
            ready = notify_->receive(1000).find("READY=1") != std::string::npos;
        }
        ASSERT_TRUE(ready) << dir_.read(name + ".out");
        ASSERT_TRUE(net_.join_child());
    }

    // Starts the server without waiting for it.
    void launch(const std::string& name) {
        notify_ = std::make_unique<orvtest::NotifySocket>(dir_.file(name + ".sock"));
        ASSERT_TRUE(notify_->ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        if (before_exec_) server_->set_before_exec(before_exec_);
        ASSERT_TRUE(server_->start(dir_.path(), notify_->path(), name + ".out"));
        out_ = name + ".out";
    }

    // SIGTERM and the exit status (expected 0).
    void stop() {
        server_->signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server_->wait_exit(kStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << dir_.read(out_);
    }

    void console_login(peers::ConsoleStandin& c) {
        ASSERT_TRUE(c.connect(console_port_));
        uint32_t is_local = 0;
        ASSERT_EQ(c.login("", &is_local), 0u) << dir_.read(out_);
    }

    // SQL through the sqlite3 program on the server's database; its output.
    std::string sqlite(const std::string& sql) {
        dir_.write("q.sql", sql + "\n");
        const std::string cmd = "sqlite3 -batch '" + dir_.file("data/data.db") + "' < '" + dir_.file("q.sql") +
                                "' > '" + dir_.file("q.out") + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        return (rc == 0 ? "" : "sqlite3 failed: ") + dir_.read("q.out");
    }

    orvtest::TempDir dir_;
    ServerNet net_;
    std::unique_ptr<orvtest::NotifySocket> notify_;
    std::unique_ptr<orvtest::ServerProcess> server_;
    std::string out_;
    std::function<bool()> before_exec_;  // handed to every server started
    uint16_t udp_port_ = 0;
    uint16_t console_port_ = 0;
};

}  // namespace bv_server
