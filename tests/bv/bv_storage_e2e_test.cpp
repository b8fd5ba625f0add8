// Storage faults on the real server program: SIGKILL in the middle of whole-table rewrites
// leaves every table in its old or its new generation (and a remote console with an empty
// password is refused in every round); a read-only data folder ends start-up with status 1 and
// a clear line; on a full disk nothing that is not stored is acknowledged, and after more space
// and a restart the consoles see what the database holds; a safety-centre update with one entry
// the ini file cannot hold as a key keeps every list as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv_server.h"
#include "peers/console_standin.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;
namespace bsbv = pkt::bsbv;

constexpr int kKillRounds = 8;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/bv/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bar parameters of one generation: remote log-in on; generation 0 has no console password.
ConsoleBody bar_params(int gen) {
    ConsoleBody b;
    b.u32(1000 + gen).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u32(gen + 1).u32(0);
    b.text("D:\\;").text(gen == 0 ? "" : "pw1").text("ds" + std::to_string(gen)).text("x").text("x");
    b.u32(0).text("").u32(0);
    return b;
}

std::vector<std::string> group_names(int gen) {
    std::vector<std::string> names;
    for (int i = 0; i < (gen == 0 ? 3 : 5); ++i) names.push_back("g" + std::to_string(gen) + "_" + std::to_string(i));
    return names;
}

ConsoleBody groups(const std::vector<std::string>& names) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(names.size()));
    for (const auto& n : names) b.text(n);
    return b;
}

ConsoleBody boot_tasks(int gen) {
    ConsoleBody b;
    if (gen == 0) {
        b.u32(1).u32(1).text("t1").u32(1).u32(1).text("hall").u32(0).text("a.exe").text("").text("").u32(1);
    } else {
        b.u32(2);
        b.u32(2).text("t2").u32(1).u32(2).text("hall").text("vip").u32(0).text("b.exe").text("").text("").u32(1);
        b.u32(3).text("t3").u32(1).u32(0).u32(0).text("c.exe").text("").text("").u32(1);
    }
    return b;
}

ConsoleBody agent_params(int gen) {
    ConsoleBody b;
    if (gen == 0) {
        b.u32(1).text("k0").text("v0");
    } else {
        b.u32(2).text("k1a").text("v1").text("k1b").text("v1");
    }
    return b;
}

class BvStorageE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir_.file("data"));
        ASSERT_EQ(sqlite(fixture("console_data.sql")), "");
    }

    // A log-in from 127.0.0.2 (not one of the server's addresses) with an empty password.
    uint32_t remote_empty_login() {
        ConsoleStandin c;
        if (!c.connect(console_port_, "127.0.0.2")) return 0xFFFFFFFF;
        return c.login("");
    }

    // Runs the mount set-up in the server's child before the program starts; the child ends
    // with 125 where the machine does not allow a mount namespace.
    static bool private_mounts() {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
};

// SIGKILL at a random moment of a burst of whole-table rewrites, round after round: each table
// holds one generation whole (the old or the new one), the file is sound, and a remote console
// with an empty password is refused whatever the stored switch says.
TEST_F(BvStorageE2E, sigkill_during_table_rewrites_leaves_old_or_new_generation) {
    std::mt19937 random(20261212);
    const std::set<std::string> bar_generations = {
        // down_load_speed|user_local_password|ds_admin_pwd|bv_remote_login
        "2048|Secret1||1", "1000||ds0|1", "1001|pw1|ds1|1"};
    const std::set<std::string> group_generations = {"hall,vip,", "g0_0,g0_1,g0_2,", "g1_0,g1_1,g1_2,g1_3,g1_4,"};
    const std::set<std::string> task_generations = {"", "1:hall", "2:hall,2:vip,3"};
    const std::set<std::string> agent_generations = {"k1=v1,k2=v2,", "k0=v0,", "k1a=v1,k1b=v1,"};
    for (int round = 0; round < kKillRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(start("kill" + std::to_string(round)));
        EXPECT_EQ(remote_empty_login(), 1u) << dir_.read(out_);
        ConsoleStandin c;
        ASSERT_NO_FATAL_FAILURE(console_login(c));
        const int packets = std::uniform_int_distribution<int>(8, 160)(random);
        for (int i = 0; i < packets; ++i) {
            const int gen = (i / 4) % 2;
            switch (i % 4) {
                case 0: c.send_packet(bsbv::kSetBarParamInfo, bar_params(gen)); break;
                case 1: c.send_packet(bsbv::kUpdateGroupInfo, groups(group_names(gen))); break;
                case 2: c.send_packet(bsbv::kUpdateAutoRunTaskInfo, boot_tasks(gen)); break;
                default: c.send_packet(bsbv::kModifyBarclientParamInfo, agent_params(gen)); break;
            }
        }
        server_->signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
        EXPECT_EQ(sqlite("select count(*) from bar_param_info;"), "18\n");
        const auto one_line = [](std::string s) {
            if (!s.empty() && s.back() == '\n') s.pop_back();
            return s;
        };
        const std::string bar = one_line(sqlite(
            "select (select value from bar_param_info where key = 'down_load_speed') || '|' || "
            "(select value from bar_param_info where key = 'user_local_password') || '|' || "
            "(select value from bar_param_info where key = 'ds_admin_pwd') || '|' || "
            "(select value from bar_param_info where key = 'bv_remote_login');"));
        EXPECT_TRUE(bar_generations.count(bar)) << bar;
        const std::string names = one_line(sqlite("select group_concat(group_name || ',', '') from cs_group_info;"));
        EXPECT_TRUE(group_generations.count(names)) << names;
        const std::string tasks = one_line(sqlite(
            "select coalesce(group_concat(t.auto_run_task_id || coalesce(':' || g.target_client_group, ''), ','), '') "
            "from auto_run_task_info t left join auto_run_task_group g on g.auto_run_task_id = t.auto_run_task_id;"));
        EXPECT_TRUE(task_generations.count(tasks)) << tasks;
        const std::string agents =
            one_line(sqlite("select group_concat(key || '=' || value || ',', '') from barclient_param_info;"));
        EXPECT_TRUE(agent_generations.count(agents)) << agents;
    }
    ASSERT_NO_FATAL_FAILURE(start("last"));
    EXPECT_EQ(remote_empty_login(), 1u);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A data folder the server cannot write to ends start-up with status 1 and a line that says so.
TEST_F(BvStorageE2E, read_only_data_folder_ends_startup_with_status_1) {
    const std::string data = dir_.file("data");
    before_exec_ = [data] {
        return private_mounts() && ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    };
    ASSERT_NO_FATAL_FAILURE(launch("readonly"));
    int status = -1;
    ASSERT_TRUE(server_->wait_exit(orvtest::kServerStartTimeoutMs, status));
    if (status == 125) GTEST_SKIP() << "mount namespaces are not allowed here";
    EXPECT_EQ(status, 1);
    const std::string out = dir_.read(out_);
    EXPECT_NE(out.find("the server cannot store its data"), std::string::npos) << out;
    EXPECT_NE(out.find("Read-only file system"), std::string::npos) << out;
    EXPECT_EQ(notify_->receive(0).find("READY=1"), std::string::npos);
}

// A small full disk: every acknowledged group list is the stored one, a refused one gets the
// stored list back; after more space and a restart the console sees exactly the stored list.
TEST_F(BvStorageE2E, full_disk_acknowledges_only_what_is_stored) {
    const std::string data = dir_.file("data");
    const std::string seed = dir_.file("seed.db");
    std::filesystem::copy_file(data + "/data.db", seed);
    before_exec_ = [data, seed] {
        if (!private_mounts() || ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=768k,mode=0700") != 0) return false;
        std::error_code ec;
        std::filesystem::copy_file(seed, data + "/data.db", ec);
        return !ec;
    };
    ASSERT_NO_FATAL_FAILURE(launch("full"));
    bool ready = false;
    for (int waited = 0; !ready && waited < orvtest::kServerStartTimeoutMs; waited += 1000) {
        ready = notify_->receive(1000).find("READY=1") != std::string::npos;
        int status = 0;
        if (!ready && server_->wait_exit(0, status)) {
            if (status == 125) GTEST_SKIP() << "mount namespaces are not allowed here";
            FAIL() << dir_.read(out_);
        }
    }
    ASSERT_TRUE(ready) << dir_.read(out_);
    ASSERT_TRUE(net_.join_child());
    const std::string live = "/proc/" + std::to_string(server_->pid()) + "/root" + data;
    ConsoleStandin c;
    ASSERT_NO_FATAL_FAILURE(console_login(c));
    std::string acknowledged;
    int refused = 0;
    for (int i = 0; i < 400 && refused < 3; ++i) {
        std::vector<std::string> names;
        for (int k = 0; k < 24; ++k) names.push_back(std::to_string(i) + "_" + std::string(180, 'a' + k % 26));
        ASSERT_TRUE(c.send_packet(bsbv::kUpdateGroupInfo, groups(names)));
        // The answer; pushes the server sends on its own (download progress) are passed over.
        std::vector<char> p;
        do {
            ASSERT_TRUE(c.read_packet(p)) << dir_.read(out_);
        } while (ConsoleStandin::cmd_of(p) != (bsbv::kUpdateGroupInfo | bsbv::kAckBit) &&
                 ConsoleStandin::cmd_of(p) != (bsbv::kQueryGroupList | bsbv::kAckBit));
        if (ConsoleStandin::cmd_of(p) == (bsbv::kUpdateGroupInfo | bsbv::kAckBit)) {
            acknowledged.clear();
            for (const auto& n : names) acknowledged += (acknowledged.empty() ? "" : ",") + n;
        } else {
            // the stored groups, sent back
            ++refused;
        }
    }
    ASSERT_GT(refused, 0) << "the disk never filled";
    ASSERT_FALSE(acknowledged.empty());
    // A client added on the full disk is in the pushed list exactly when its row is stored.
    ConsoleBody client;
    client.u32(1).u32(0).u32(0x7F000001).u32(0).u32(0x7F000001).text("pc7").u32(0x7F000007).text("0A1B2C3D4E57");
    client.u32(0xFF000000).u32(0).u32(32).u32(1024).u32(0).u32(0).u32(0);
    client.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0).u32(0).u32(0).u32(0).u32(0);
    ASSERT_TRUE(c.send_packet(bsbv::kAddClientInfor, client));
    std::vector<char> list;
    ASSERT_TRUE(c.wait_for(bsbv::kQueryClientInfor | bsbv::kAckBit, list));
    const bool listed = ConsoleReader(list).u32() == 1;

    // The stored file (with its log) is copied out of the full disk to the real folder, where
    // the last acknowledged list must be what it holds; then the server starts there, with room.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        std::filesystem::copy_file(live + "/data.db" + suffix, data + "/data.db" + suffix,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (std::string(suffix).empty()) {
            ASSERT_FALSE(ec) << ec.message();
        }
    }
    EXPECT_EQ(sqlite("select group_concat(group_name, ',') from cs_group_info;"), acknowledged + "\n");
    EXPECT_EQ(sqlite("select count(*) from cs_client_info where client_ip = 2130706439;"), listed ? "1\n" : "0\n");
    c.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
    before_exec_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(start("roomy"));
    ConsoleStandin again;
    ASSERT_NO_FATAL_FAILURE(console_login(again));
    ASSERT_TRUE(again.send_packet(bsbv::kQueryGroupList));
    std::vector<char> p;
    ASSERT_TRUE(again.wait_for(bsbv::kQueryGroupList | bsbv::kAckBit, p));
    ConsoleReader r(p);
    std::string seen;
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) seen += (seen.empty() ? "" : ",") + r.text();
    EXPECT_EQ(seen, acknowledged);
    ASSERT_NO_FATAL_FAILURE(stop());
}

// The safety-centre lists by section, read back through the console's query: "section:entry"
// in the answer's order, then the option word.
std::string query_safety_lists(ConsoleStandin& c) {
    if (!c.send_packet(bsbv::kQueryProcessSafeInfo)) return "<not sent>";
    std::vector<char> p;
    if (!c.wait_for(bsbv::kQueryProcessSafeInfo | bsbv::kAckBit, p)) return "<no answer>";
    ConsoleReader r(p);
    std::string seen;
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        const std::string entry = r.text();
        seen += std::to_string(r.u32()) + ":" + entry + ";";
    }
    return seen + "options=" + std::to_string(r.u32());
}

ConsoleBody safety_lists(const std::vector<std::pair<std::string, uint32_t>>& items, uint32_t options) {
    ConsoleBody b;
    b.u32(static_cast<uint32_t>(items.size()));
    for (const auto& [entry, list] : items) b.text(entry).u32(list);
    return b.u32(options);
}

// One entry of a safety-centre update that the ini file cannot hold as a key (a trailing blank,
// a leading '#') refuses the whole update: the file stays byte for byte, the lists read back as
// before and the refusal names the entry. A window title with brackets is a key like any other.
TEST_F(BvStorageE2E, safety_lists_are_kept_when_one_entry_cannot_be_stored) {
    const std::string stored = "[General]\r\noptions=9\r\n[ProcessProtect]\r\nE:\\QQ\\QQ.EXE=\r\n"
                               "[HostsDeny]\r\nWWW.EXAMPLE.COM=\r\n";
    dir_.write("safecentercfg.ini", stored);
    ASSERT_NO_FATAL_FAILURE(start("safety"));
    ConsoleStandin c;
    ASSERT_NO_FATAL_FAILURE(console_login(c));
    const std::string before = query_safety_lists(c);
    ASSERT_EQ(before, "1:E:\\QQ\\QQ.EXE;8:WWW.EXAMPLE.COM;options=9");

    const std::string title = "魔兽世界[怀旧服]";
    const struct {
        const char* refused;
        uint32_t list;
        const char* section;
    } cases[] = {{"D:\\GAME\\WOW.EXE ", 1, "ProcessProtect"}, {"#x", 2, "ProcessDeny"}};
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.refused);
        ASSERT_TRUE(c.send_packet(
            bsbv::kUpdateProcessSafeInfo,
            safety_lists({{title, 4}, {"D:\\GAME\\WOW.EXE", 1}, {refused.refused, refused.list}}, 15)));
        // The console's requests are handled in order: the answer to the query comes after.
        EXPECT_EQ(query_safety_lists(c), before) << dir_.read(out_);
        EXPECT_EQ(dir_.read("safecentercfg.ini"), stored);
        const std::string line = std::string("safety-centre update refused, the lists are kept: entry \"") +
                                 refused.refused + "\" of " + refused.section;
        EXPECT_NE(dir_.read(out_).find(line), std::string::npos) << dir_.read(out_);
    }

    // Without the refused entries the update is stored whole.
    ASSERT_TRUE(c.send_packet(bsbv::kUpdateProcessSafeInfo,
                              safety_lists({{title, 4}, {"D:\\GAME\\WOW.EXE", 1}}, 15)));
    EXPECT_EQ(query_safety_lists(c), "1:D:\\GAME\\WOW.EXE;4:" + title + ";options=15") << dir_.read(out_);
    EXPECT_EQ(dir_.read("safecentercfg.ini"),
              "[General]\r\noptions=15\r\n[ProcessProtect]\r\nD:\\GAME\\WOW.EXE=\r\n[WindowDeny]\r\n" + title +
                  "=\r\n");
    c.disconnect();
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
