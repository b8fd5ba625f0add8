// The main server's own sync options reach its local sync queue, end to end on the real program
// in its own network namespace: a stand-in console asks for a local sync of a package (option 7)
// for the main server's own address; the main server's own server-to-server client stores the
// sync record and queues it; its pick hands the sync to the sync task manager, which asks the
// server's own listener for the index and copies the package from the server's own block server
// into the sync folder; the record shows the version and state 1; the queue's progress, sent
// once a second through that client, comes back to the console relayed with the main server's
// address. Option 6 compares every file of the copy and repairs a corrupted byte; a stop
// (option 2), a cancel (option 8) and the removal (option 1) follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "down/down_test_kit.h"
#include "pkgidx/pkg_idx_file.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;

constexpr uint32_t kPkg = 70321;
constexpr uint32_t kSyncOption = pkt::bsbv::kUpdatePkgSyncOptionInfo;
constexpr uint32_t kProgress = pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit;
constexpr uint32_t kSyncState = pkt::bsbv::kNotifySyncPkgState;
constexpr uint32_t kMainAddress = 0x7F000001;

using orvtest::read_fixture;

bool eventually(const std::function<bool()>& done, int seconds = 30) {
    return support::eventually(done, std::chrono::seconds(seconds), 50ms);
}

// What the console saw: the relayed progress of the main server's local sync (package id and
// status of each item) and the sync-state notices, read on a thread of its own.
class ConsoleWatch {
public:
    explicit ConsoleWatch(ConsoleStandin& console) : console_(console) {
        thread_ = std::thread([this] { run(); });
    }
    ~ConsoleWatch() {
        on_ = false;
        thread_.join();
    }
    // The status of the package in the last relayed list that named it; -1 when none did.
    int64_t last_status() { std::lock_guard<std::mutex> g(m_); return last_status_; }
    size_t relayed_lists() { std::lock_guard<std::mutex> g(m_); return relayed_lists_; }
    size_t sync_states() { std::lock_guard<std::mutex> g(m_); return sync_states_; }
    // Whether the last relayed list named the package.
    bool named() { std::lock_guard<std::mutex> g(m_); return named_; }

private:
    void run() {
        std::vector<char> p;
        while (on_) {
            if (!console_.read_packet(p)) continue;
            const uint32_t cmd = ConsoleStandin::cmd_of(p);
            ConsoleReader r(p);
            std::lock_guard<std::mutex> g(m_);
            if (cmd == kSyncState) {
                ++sync_states_;
            } else if (cmd == kProgress) {
                const uint32_t address = r.u32();
                const uint32_t relayed = r.u32();
                if (relayed != 1) continue;  // the update queue's own list
                EXPECT_EQ(address, kMainAddress);
                ++relayed_lists_;
                const uint32_t count = r.u32();
                named_ = false;
                for (uint32_t i = 0; i < count && r.ok(); ++i) {
                    const uint32_t pkg = r.u32();
                    const uint32_t status = r.u32();
                    r.text();
                    for (int w = 0; w < 12; ++w) r.u32();
                    if (pkg == kPkg) {
                        last_status_ = status;
                        named_ = true;
                    }
                }
                EXPECT_TRUE(r.ok() && r.at_end());
            }
        }
    }
    ConsoleStandin& console_;
    std::atomic<bool> on_{true};
    std::mutex m_;
    int64_t last_status_ = -1;   // guarded by m_
    size_t relayed_lists_ = 0;   // guarded by m_
    size_t sync_states_ = 0;     // guarded by m_
    bool named_ = false;         // guarded by m_
    std::thread thread_;
};

// Blocks marked written in the resume files under a folder.
size_t written_blocks(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().string();
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".nm#") != 0) continue;
        std::ifstream in(name, std::ios::binary);
        const std::string marks((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char c : marks) n += c == '1';
    }
    return n;
}

// How the server is ended in the middle of a copy.
enum class Interruption { kSigkill, kSigterm };

class LocalSyncE2E : public ::testing::Test {
protected:
    void SetUp() override {
        server_.options.ini =
            orvtest::ServerIni{.local_ip = "127.0.0.1", .main_ip = "127.0.0.1", .bind_address = "127.0.0.1"};
        ASSERT_TRUE(server_.prepare());
        console_port_ = server_.config.console_port;
        dir_.write("disklesscfg.ini", "[General]\nGamePath=D\n[ServerIP]\n127.0.0.1=0\n");
        std::filesystem::create_directories(dir_.file("data"));
        // The package, version 4, with its index.
        const std::string served = dir_.file("drives/D/games/p");
        for (int i = 0; i < 5; ++i) {
            down_test::write_file(served + "/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin",
                                  down_test::random_bytes(400 + i, 30000 + i * 250000));
        }
        auto index = down_test::build_index(served);
        index.package_id = kPkg;
        index.version = 4;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(served + "/cyqndspkg.idx", index));
        ASSERT_EQ(sqlite(read_fixture("bv/console_data.sql")), "");
        const std::string pkg_row =
            "insert into pkg_info (pkg_id, pkg_name, pkg_resource_type, pkg_type, pkg_specialtype, pkg_idc_version,"
            " pkg_local_version, pkg_globaldp, pkg_down_status, pkg_down_path) values (" +
            std::to_string(kPkg) + ", 'sync', 0, 1, 1, 4, 4, 5, 0, 'D:\\games\\p');";
        ASSERT_EQ(sqlite("insert into bar_param_info values ('universal_disk_enable', '1');"
                         "insert into bar_param_info values ('sync_task_count', '2');" + pkg_row),
                  "");
    }
    void TearDown() override {
        for (orvtest::ServerProcess* p : {&process_, &second_}) {
            p->signal(SIGTERM);
            int status = -1;
            p->wait_exit(orvtest::kServerStopTimeoutMs, status);
        }
        net_.leave();
    }
    std::string sqlite(const std::string& sql) { return orvtest::run_sqlite(dir_, sql); }
    std::string temp_row() {
        return sqlite("select pkg_id, pkg_ver, pkg_state, pkg_path from temp_pkg_info where pkg_id = " +
                      std::to_string(kPkg) + ";");
    }
    std::string log() { return dir_.read("server.out"); }
    bool copy_equal() {
        return std::system(("diff -r " + dir_.file("drives/D/games/p") + " " + dir_.file("drives/D/games/copy") +
                            " > /dev/null")
                               .c_str()) == 0;
    }
    // The first server program, joined to this test's network.
    void start_server() {
        ASSERT_NO_FATAL_FAILURE(server_.start());
        ASSERT_TRUE(net_.join(process_.pid()));
    }
    // A console logs in; then the main server's own client logs in to its listener (the server
    // writes to `out`).
    void log_in(ConsoleStandin& console, const std::string& out = "server.out") {
        ASSERT_TRUE(console.connect(console_port_));
        ASSERT_EQ(console.login(""), 0u) << dir_.read(out);
        const auto client_logged_in = [&] {
            return dir_.read(out).find("on_packet_login_bs: ip:127.0.0.1") != std::string::npos;
        };
        ASSERT_TRUE(eventually(client_logged_in)) << dir_.read(out);
    }
    bool send_option(ConsoleStandin& console, uint32_t option, const std::string& path = "") {
        return console.send_packet(kSyncOption,
                                   ConsoleBody().u32(kMainAddress).u32(kPkg).u32(0).u32(option).text(path));
    }

    void interrupt_mid_copy_then_restart(Interruption how);

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
    orvtest::ServerProcess& process_ = server_.process;
    orvtest::ServerProcess second_;  // started again in the first one's network
    orvtest::ServerNet net_;
    uint16_t console_port_ = 0;
};

TEST_F(LocalSyncE2E, sync_options_of_a_console_reach_the_local_sync_queue) {
    ASSERT_NO_FATAL_FAILURE(start_server());

    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(log_in(console));
    ConsoleWatch watch(console);

    // Option 7: the sync record is stored and the console told; the queue's pick starts the
    // sync, which copies the package into the sync folder and records version 4, state 1.
    ASSERT_TRUE(send_option(console, 7, "D:\\games\\copy"));
    EXPECT_TRUE(eventually([&] { return watch.sync_states() > 0; })) << log();
    ASSERT_TRUE(eventually([&] { return temp_row() == std::to_string(kPkg) + "|4|1|D:\\games\\copy\n"; }, 60))
        << temp_row() << log();
    EXPECT_TRUE(copy_equal());
    EXPECT_TRUE(down_test::leftovers(dir_.file("drives/D/games/copy")).empty());
    // Lines reach the log within 0.2 s.
    EXPECT_TRUE(eventually([&] {
        return log().find("sync file log: down finish:" + std::to_string(kPkg) + ", 4") != std::string::npos;
    }));
    // The finished sync's last progress is relayed to the console.
    EXPECT_TRUE(eventually([&] { return watch.last_status() == 5; })) << log();

    // Option 6 compares every file of the copy: a byte changed behind the index's back (length
    // and time kept) is fetched again.
    const std::string file = dir_.file("drives/D/games/copy/d0/f4.bin");
    const auto time = std::filesystem::last_write_time(file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(70000);
        const char c = static_cast<char>(f.get() ^ 0x5a);
        f.seekp(70000);
        f.put(c);
    }
    std::filesystem::last_write_time(file, time);
    ASSERT_FALSE(copy_equal());
    const std::string refetched = "need down block count:1:";
    ASSERT_TRUE(send_option(console, 6));
    EXPECT_TRUE(eventually([&] { return copy_equal(); }, 60)) << log();
    EXPECT_TRUE(eventually([&] { return log().find(refetched) != std::string::npos; })) << log();
    EXPECT_EQ(temp_row(), std::to_string(kPkg) + "|4|1|D:\\games\\copy\n");

    // Option 10 runs it at once, without waiting for the pick.
    ASSERT_TRUE(send_option(console, 10));
    EXPECT_TRUE(eventually([&] {
        return log().find("start_update_pkg_right_now: pkg[" + std::to_string(kPkg)) != std::string::npos;
    })) << log();

    // Option 2 stops it: the record says so and the progress shows status 7.
    ASSERT_TRUE(send_option(console, 2));
    EXPECT_TRUE(eventually([&] { return watch.last_status() == 7; })) << log();
    EXPECT_TRUE(eventually([&] { return temp_row() == std::to_string(kPkg) + "|4|2|D:\\games\\copy\n"; }))
        << temp_row() << log();
    // Option 8 cancels the local sync.
    ASSERT_TRUE(send_option(console, 8));
    EXPECT_TRUE(eventually([&] { return temp_row() == std::to_string(kPkg) + "|4|0|D:\\games\\copy\n"; }))
        << temp_row();
    EXPECT_GT(watch.relayed_lists(), 2u);
    // Option 1 deletes the sync record and drops the package from the queue's progress.
    ASSERT_TRUE(send_option(console, 1));
    EXPECT_TRUE(eventually([&] { return temp_row().empty(); })) << temp_row();
    EXPECT_TRUE(eventually([&] { return !watch.named(); })) << log();
}

// The server is ended in the middle of a copy (sync traffic paced at 1 MiB/s so it takes a
// while) and started again: the copy resumes from its resume files and finishes without fetching
// what was written before the end. A stop signal is a clean stop: status 0, no sanitizer report,
// and the running sync is neither failed nor reported as failed on its way out.
void LocalSyncE2E::interrupt_mid_copy_then_restart(Interruption how) {
    const std::string served = dir_.file("drives/D/games/p");
    std::filesystem::remove(served + "/cyqndspkg.idx");
    down_test::write_file(served + "/big.bin", down_test::random_bytes(77, 2 * 1024 * 1024));
    auto index = down_test::build_index(served);
    index.package_id = kPkg;
    index.version = 4;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(served + "/cyqndspkg.idx", index));
    ASSERT_EQ(sqlite("insert into bar_param_info values ('sync_speed', '1024');"), "");

    ASSERT_NO_FATAL_FAILURE(start_server());
    {
        ConsoleStandin console;
        ASSERT_NO_FATAL_FAILURE(log_in(console));
        ASSERT_TRUE(send_option(console, 7, "D:\\games\\copy"));
        ASSERT_TRUE(eventually([&] { return written_blocks(dir_.file("drives/D/games/copy")) >= 32; }, 60)) << log();
        if (how == Interruption::kSigkill) {
            process_.kill();
        } else {
            process_.signal(SIGTERM);
            int status = -1;
            ASSERT_TRUE(process_.wait_exit(orvtest::kServerStopTimeoutMs, status)) << "server did not stop";
            const std::string out = log();
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("server stopped"), std::string::npos) << out;
            EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
            EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
            EXPECT_EQ(out.find("sync file log: down failed"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(temp_row(), std::to_string(kPkg) + "|0|1|D:\\games\\copy\n");
    ASSERT_FALSE(copy_equal());

    auto again_notify = std::make_unique<orvtest::NotifySocket>(dir_.file("notify2.sock"));
    ASSERT_TRUE(again_notify->ok());
    second_.set_own_network(false);
    ASSERT_TRUE(second_.start(dir_.path(), again_notify->path(), "server2.out"));
    ASSERT_TRUE(again_notify->wait_ready()) << dir_.read("server2.out");
    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(log_in(console, "server2.out"));
    ASSERT_TRUE(send_option(console, 7, "D:\\games\\copy"));
    ASSERT_TRUE(eventually([&] { return temp_row() == std::to_string(kPkg) + "|4|1|D:\\games\\copy\n"; }, 90))
        << temp_row() << dir_.read("server2.out");
    EXPECT_TRUE(copy_equal());
    EXPECT_TRUE(down_test::leftovers(dir_.file("drives/D/games/copy")).empty());
    // What the restarted copy still had to fetch: at least the 32 blocks written before the end fewer.
    const std::string text = dir_.read("server2.out");
    const std::string key = "need down block count:";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const unsigned long need = std::stoul(text.substr(at + key.size()));
    EXPECT_LE(need + 32, index.blocks.size());
}

TEST_F(LocalSyncE2E, sigkill_mid_copy_then_restart_resumes_and_finishes) {
    interrupt_mid_copy_then_restart(Interruption::kSigkill);
}

TEST_F(LocalSyncE2E, stop_signal_mid_copy_keeps_the_sync_and_a_restart_resumes_it) {
    interrupt_mid_copy_then_restart(Interruption::kSigterm);
}

}  // namespace
