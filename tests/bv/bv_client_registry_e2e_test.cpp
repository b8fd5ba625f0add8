// The real server program: a client PC that a console adds is written to cs_client_info, is
// loaded again unchanged after a restart, and makes the client agent service answer that PC's
// UDP log-in; a PC that the console disabled, or one that is not registered, gets no answer.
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
#include <memory>
#include <string>
#include <vector>

#include "orvandel/loopback_config.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "peers/agent_standin.h"
#include "peers/console_standin.h"

namespace {

// Generous: a sanitizer build starts slowly. Nothing here measures time.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 20000;
// How long a PC that must get no answer is listened for.
constexpr int kNoAnswerWaitMs = 1500;

constexpr uint32_t kAddClientInfor = 0x00010005;
constexpr uint32_t kModifyClientInfor = 0x00010007;
constexpr uint32_t kDeleteClientInfors = 0x00010006;
constexpr uint32_t kClientList = 0x80010001;
constexpr uint32_t kClientIp = 0x7F000002;  // 127.0.0.2
const char* const kClientMac = "0A1B2C3D4E5F";

// One client element as the console sends it.
void put_client(peers::ConsoleBody& b, uint32_t state) {
    b.u32(state).u32(0x7F000001).u32(0).u32(0x7F000001).text("pc-two").u32(kClientIp).text(kClientMac);
    b.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0);  // mask, more write, colour, resolution, server, rt1
    b.u32(1).u32(0x00010002);                                  // one disk id
    b.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0);  // type .. group, rt3
    b.u32(0).u32(0).u32(0).u32(0);                              // cache, hot backup, ds, gs
}

// The server runs in a network namespace of its own (see ServerProcess); the test thread joins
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

class ClientRegistryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n");
        // Every port of the configuration free and on loopback, so runs in parallel never meet.
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config));
        udp_port_ = config.udp_port;
        console_port_ = config.console_port;
        dir_.write("config.xml", config.xml);
    }

    // Starts the server, waits until it is ready and joins its network.
    void start(const std::string& name) {
        notify_ = std::make_unique<orvtest::NotifySocket>(dir_.file(name + ".sock"));
        ASSERT_TRUE(notify_->ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        ASSERT_TRUE(server_->start(dir_.path(), notify_->path(), name + ".out"));
        bool ready = false;
        for (int waited = 0; !ready && waited < kStartTimeoutMs; waited += 1000) {
            ready = notify_->receive(1000).find("READY=1") != std::string::npos;
        }
        ASSERT_TRUE(ready) << dir_.read(name + ".out");
        ASSERT_TRUE(net_.join_child());
        out_ = name + ".out";
    }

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

    // The addresses in a client list packet.
    static std::vector<uint32_t> list_addresses(const std::vector<char>& packet) {
        std::vector<uint32_t> out;
        peers::ConsoleReader r(packet);
        const uint32_t count = r.u32();
        for (uint32_t i = 0; r.ok() && i < count; ++i) {
            for (int k = 0; k < 4; ++k) r.u32();
            r.text();
            out.push_back(r.u32());
            r.text();
            for (int k = 0; k < 6; ++k) r.u32();
            const uint32_t disks = r.u32();
            for (uint32_t k = 0; r.ok() && k < disks; ++k) r.u32();
            for (int k = 0; k < 5; ++k) r.u32();
            r.text();
            for (int k = 0; k < 5; ++k) r.u32();
        }
        return r.ok() ? out : std::vector<uint32_t>{0xDEADBEEF};
    }

    bool udp_answered(const char* from, int wait_ms) {
        std::vector<char> answer;
        return peers::AgentStandin::udp_login(udp_port_, answer, from, wait_ms);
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
    uint16_t udp_port_ = 0;
    uint16_t console_port_ = 0;
};

// Added by a console: stored, pushed to the console, kept over a restart and answered on UDP;
// disabled by the console or never registered: no answer; deleted: gone from list and table.
TEST_F(ClientRegistryE2E, added_client_is_stored_survives_restart_and_gets_udp_answer) {
    const std::string row_query =
        "select client_name, client_mac, client_ip, client_mask, client_state, client_group_name, disk_id, "
        "client_write_mem from cs_client_info;";
    const std::string expected_row = "pc-two|0A1B2C3D4E5F|2130706434|4278190080|0|hall|65538|256\n";

    ASSERT_NO_FATAL_FAILURE(start("first"));
    {
        peers::ConsoleStandin console;
        ASSERT_NO_FATAL_FAILURE(console_login(console));
        peers::ConsoleBody body;
        body.u32(1);
        put_client(body, 0);
        ASSERT_TRUE(console.send_packet(kAddClientInfor, body));
        std::vector<char> list;
        ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
        EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    }
    EXPECT_EQ(sqlite(row_query), expected_row);
    EXPECT_TRUE(udp_answered("127.0.0.2", 10000)) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());

    ASSERT_NO_FATAL_FAILURE(start("second"));
    EXPECT_EQ(sqlite(row_query), expected_row);
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    std::vector<char> list;
    ASSERT_TRUE(console.send_packet(0x00010001));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    EXPECT_TRUE(udp_answered("127.0.0.2", 10000)) << dir_.read(out_);
    EXPECT_FALSE(udp_answered("127.0.0.3", kNoAnswerWaitMs));

    // Disabled through the modify request (same address): no answer any more, stored as disabled.
    peers::ConsoleBody body;
    body.u32(1).u32(kClientIp);
    put_client(body, 1);
    ASSERT_TRUE(console.send_packet(kModifyClientInfor, body));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{kClientIp});
    EXPECT_FALSE(udp_answered("127.0.0.2", kNoAnswerWaitMs));
    EXPECT_EQ(sqlite("select client_ip, client_state from cs_client_info;"), "2130706434|1\n");

    // Deleted: gone from the pushed list and from the table.
    ASSERT_TRUE(console.send_packet(kDeleteClientInfors, peers::ConsoleBody().u32(1).u32(kClientIp)));
    ASSERT_TRUE(console.wait_for(kClientList, list)) << dir_.read(out_);
    EXPECT_EQ(list_addresses(list), std::vector<uint32_t>{});
    EXPECT_EQ(sqlite("select count(*) from cs_client_info;"), "0\n");
    console.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
