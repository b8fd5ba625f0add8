// Two real servers in one network namespace, each in its own folder: a main server on
// 127.0.0.1 and a secondary server on 127.0.0.2 whose main-server client mirrors the main
// server's data into its own data/data.db (compared with sqlite3 dumps), keeps its own game
// path, follows a change a stand-in console makes on the main server, and downloads a package
// from the main server when a console on the main server asks it to (sync option 3); a main
// server killed and started again is found again, and what changed meanwhile reaches the secondary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bs/sync_package.h"
#include "bs/two_servers.h"
#include "bsbv/bsbv_packet_io.h"
#include "down/down_test_kit.h"
#include "pkgidx/pkg_idx_file.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace {

using bs_test::read_fixture;
namespace bsbv = pkt::bsbv;

class BsMirrorE2E : public bs_test::TwoServers {
protected:
    void SetUp() override { configure("127.0.0.1", "127.0.0.2"); }
};

TEST_F(BsMirrorE2E, secondary_mirrors_the_main_server_and_follows_a_console_change) {
    start_both();
    if (HasFatalFailure()) return;

    // The bar's ISP is not carried; the speed rows travel in two groups (type 0 and the others).
    for (const char* sql : {"select bar_id, bar_name, bar_alliance_telenum, bar_alliance_name, bar_league_id,"
                            " bar_city_id, bar_province_id from bar_base_info;",
                            "select type <> 0, up_speed, down_speed from down_speed_info order by type, rowid;",
                            "select * from cs_group_info;", "select menu_id, menu_name, menu_order from menu_info order by menu_id;",
                            "select * from menu_assoc_pkg_id_info order by menu_id, pkg_id;",
                            // A package new to the catalogue takes the main server's version at the
                            // next package query (every 60 s); its id and name at once.
                            "select pkg_id, pkg_name, pkg_type from pkg_info order by pkg_id;",
                            "select key, value from bar_param_info where key in ('down_load_speed', 'user_name',"
                            " 'bv_remote_login') order by key;"}) {
        EXPECT_TRUE(same_within(sql)) << sql << "\nmain:\n" << main_.sqlite(sql) << "\nsecondary:\n"
                                      << secondary_.sqlite(sql) << "\n" << secondary_.log();
    }
    // The secondary keeps its own game path.
    EXPECT_NE(main_.sqlite("select value from bar_param_info where key = 'game_path';"),
              secondary_.sqlite("select value from bar_param_info where key = 'game_path';"));

    // A change through a console on the main server reaches the secondary within seconds.
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(bsbv::kUpdateGroupInfo,
                                    peers::ConsoleBody().u32(3).text("Hall").text("VIP").text("Bar")));
    EXPECT_TRUE(same_within("select group_name from cs_group_info;"))
        << "main:\n" << main_.sqlite("select group_name from cs_group_info;") << main_.log() << "\nsecondary:\n"
        << secondary_.log();
    EXPECT_EQ(secondary_.sqlite("select group_name from cs_group_info;"), "Hall\nVIP\nBar\n");
}

TEST_F(BsMirrorE2E, main_server_killed_and_started_again_is_found_again) {
    start_both();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(same_within("select * from cs_group_info;")) << secondary_.log();

    // The main server dies without a word; while it is down its groups change in its database.
    main_.process.kill();
    ASSERT_EQ(main_.sqlite("delete from cs_group_info; insert into cs_group_info values ('Upstairs');"),
              "");
    // Started again in the same network (the test's thread holds it), its log after the first.
    main_.process.set_own_network(false);
    main_.process.set_append_output(true);
    main_.start();
    if (HasFatalFailure()) return;
    // The secondary logs in again by itself and mirrors the change.
    EXPECT_TRUE(same_within("select * from cs_group_info;"))
        << "main:\n" << main_.sqlite("select * from cs_group_info;") << "\nsecondary:\n"
        << secondary_.sqlite("select * from cs_group_info;") << "\n" << secondary_.log();
    // And a console change after the restart still reaches it.
    peers::ConsoleStandin console;
    ASSERT_TRUE(console.connect(main_.config.console_port));
    ASSERT_EQ(console.login(""), 0u) << main_.log();
    ASSERT_TRUE(console.send_packet(bsbv::kUpdateGroupInfo, peers::ConsoleBody().u32(1).text("Cellar")));
    EXPECT_TRUE(same_within("select group_name from cs_group_info;"));
    EXPECT_EQ(secondary_.sqlite("select group_name from cs_group_info;"), "Cellar\n");
}

constexpr uint32_t kSyncPkg = 70111;
constexpr uint32_t kSyncVer = 4;

// The package's row on each server, the main server's folder with its index and the sync option
// a console on the main server sends for the secondary.
class BsSyncE2E : public BsMirrorE2E {
protected:
    std::string served() const { return main_.dir.file("drives/D/games/p"); }
    std::string got() const { return secondary_.dir.file("drives/E/games/p"); }

    // The files written into the main server's folder: the index over them, the package rows.
    void prepare_package() {
        index_ = down_test::build_index(served());
        index_.package_id = kSyncPkg;
        index_.version = kSyncVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(served() + "/cyqndspkg.idx", index_));
        ASSERT_EQ(main_.sqlite(row(kSyncVer, 1, "D:\\games\\p")), "");
        std::filesystem::create_directories(secondary_.dir.file("data"));
        std::filesystem::create_directories(secondary_.dir.file("drives/E/games"));
        ASSERT_EQ(secondary_.sqlite(read_fixture("bv/console_data.sql")), "");
        ASSERT_EQ(secondary_.sqlite(row(0, 0, "")), "");
    }

    static std::string row(uint32_t local, uint32_t status, const char* path) {
        return bs_test::sync_package_row(kSyncPkg, kSyncVer, local, status, path);
    }

    // Waits for the secondary's log-in number `logins` on the main server, then sends option 3.
    void request_sync(peers::ConsoleStandin& console, size_t logins = 1) {
        const std::string login = "on_packet_login_bs: ip:127.0.0.2";
        const auto count = [&] {
            const std::string log = main_.log();
            size_t n = 0;
            for (size_t at = log.find(login); at != std::string::npos; at = log.find(login, at + 1)) ++n;
            return n;
        };
        ASSERT_TRUE(support::eventually([&] { return count() >= logins; }, std::chrono::seconds(30),
                                        std::chrono::milliseconds(100)))
            << main_.log();
        ASSERT_TRUE(console.send_packet(
            bs_test::kSyncPkgOption, peers::ConsoleBody().u32(0x7F000002).u32(kSyncPkg).u32(0).u32(3).text("E:\\games\\p")));
    }

    // The package over the files written, both servers up, the console logged in on the main
    // server and the sync requested.
    void start_sync(peers::ConsoleStandin& console) {
        prepare_package();
        if (HasFatalFailure()) return;
        start_both();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(console.connect(main_.config.console_port));
        ASSERT_EQ(console.login(""), 0u) << main_.log();
        request_sync(console);
    }

    // The index file is written last, when the download finished; then the trees are equal.
    void expect_synced() {
        ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(got() + "/cyqndspkg.idx"); },
                                        std::chrono::seconds(60)))
            << secondary_.log() << main_.log();
        EXPECT_EQ(std::system(("diff -r " + served() + " " + got() + " -x cyqndspkg.idx").c_str()), 0);
        pkt::pkgidx::PkgIdxHead saved;
        ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(got() + "/cyqndspkg.idx", saved));
        EXPECT_EQ(saved, index_);
    }

    pkt::pkgidx::PkgIdxHead index_;
};

// Sync option 3 from a console on the main server: the secondary server queues the update,
// asks the main server for the download information and fetches the package from the main
// server's block server into its own game drive; the tree equals the main server's.
TEST_F(BsSyncE2E, sync_option_3_downloads_the_package_from_the_main_server) {
    for (int i = 0; i < 6; ++i) {
        down_test::write_file(served() + "/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin",
                              down_test::random_bytes(300 + i, 20000 + i * 30000));
    }
    peers::ConsoleStandin console;
    start_sync(console);
    if (HasFatalFailure()) return;
    expect_synced();
    if (HasFatalFailure()) return;
    // The new version is stored just after the index file is written.
    const std::string stored_sql =
        "select pkg_local_version, pkg_down_path from pkg_info where pkg_id = " + std::to_string(kSyncPkg) + ";";
    const std::string expected = std::to_string(kSyncVer) + "|E:\\games\\p\n";
    std::string stored;
    support::eventually([&] { return (stored = secondary_.sqlite(stored_sql)) == expected; }, std::chrono::seconds(30),
                        std::chrono::milliseconds(100));
    EXPECT_EQ(stored, expected) << secondary_.log();
}

// Every file a crash left under its own name in `got` is whole (the source's bytes).
void expect_switched_in_files_whole(const std::string& served, const std::string& got) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(got, ec)) {
        const std::string relative = fs::relative(entry.path(), got).string();
        if (!entry.is_regular_file() || relative.find(".nm") != std::string::npos || relative == "cyqndspkg.idx") {
            continue;
        }
        EXPECT_EQ(down_test::read_file(entry.path().string()), down_test::read_file(served + "/" + relative))
            << relative << " is under its own name but not whole";
    }
}

// The secondary killed in the middle of a sync: what it had marked written is on disk as marked,
// what it switched in is whole, and after a restart the same sync completes the tree.
TEST_F(BsSyncE2E, a_secondary_killed_mid_sync_keeps_what_it_marked_and_completes_after_restart) {
    // Small files finish in one write each; the larger ones are marked block batch by block batch,
    // and at the fastest the links go (some 46 MB/s) they take over a second: the first marks come
    // within a batch's age.
    for (int i = 0; i < 40; ++i) {
        down_test::write_file(served() + "/s" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                              down_test::random_bytes(900 + i, 1024 + i * 797));
    }
    for (int i = 0; i < 3; ++i) {
        down_test::write_file(served() + "/big" + std::to_string(i) + ".bin",
                              down_test::random_bytes(700 + i, 768 * 32768 + i * 5000));
    }
    peers::ConsoleStandin console;
    start_sync(console);
    if (HasFatalFailure()) return;

    // The first block marked written, seen as soon as it is there; the kill comes at once.
    const auto any_mark = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(got(), ec)) {
            const std::string path = entry.path().string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".nm#") == 0 &&
                down_test::read_file(path).find('1') != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(support::eventually(any_mark, std::chrono::seconds(60), std::chrono::milliseconds(1)))
        << secondary_.log();
    secondary_.process.kill();
    ASSERT_FALSE(std::filesystem::exists(got() + "/cyqndspkg.idx")) << "the sync ended before the kill";
    size_t marked = 0;
    EXPECT_EQ(down_test::wrong_marked_blocks(served(), got(), &marked), std::vector<std::string>{});
    EXPECT_GT(marked, 0u);
    expect_switched_in_files_whole(served(), got());

    // Started again, the same sync from the console completes the tree.
    secondary_.options.append_output = true;
    secondary_.process.set_append_output(true);
    secondary_.start_beside(main_);
    if (HasFatalFailure()) return;
    request_sync(console, 2);
    if (HasFatalFailure()) return;
    expect_synced();
}

}  // namespace
