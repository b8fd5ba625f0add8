// Disk choice, disk clearing and path checks of the disk manager, over table drives and a real
// data cache; and a clearing run on real drive folders.
#include <filesystem>
#include <optional>

#include "diskmgr/diskmgr_fixture.h"

namespace {

using namespace diskmgr_test;
using cy::dbdatacache::PkgInfo;

// Free space that grows by `step` for every package of `ids` whose record lost its folder.
std::function<uint64_t()> growing_free(cy::dbdatacache::DbDataCache& cache, uint64_t base, uint64_t step,
                                       std::vector<uint32_t> ids) {
    return [&cache, base, step, ids] {
        uint64_t free = base;
        for (uint32_t id : ids) {
            PkgInfo p;
            if (!cache.get_pkg_info(id, p) || p.pkg_down_path.empty()) free += step;
        }
        return free;
    };
}

// The drive list leaves C out, keeps drive-letter order and skips drives that cannot report.
TEST_F(DiskMgrFixture, drive_list_without_c) {
    drives_.drives['C'].free = [] { return 1 * kGiB; };
    drives_.drives['D'].free = [] { return 2 * kGiB; };
    drives_.drives['E'].free = [] { return 3 * kGiB; };
    std::list<cybs::bs::DiskSpaceInfo> list;
    ASSERT_TRUE(disks_->get_disk_space_list(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front(), (cybs::bs::DiskSpaceInfo{"D:\\", 2 * kGiB, 100 * kGiB, 0}));
    EXPECT_EQ(list.back().root, "F:\\");
    // The snapshot is taken once.
    disks_->get_disk_space_list();
    drives_.drives['D'].free = [] { return 9 * kGiB; };
    disks_->get_disk_space_list();
    EXPECT_EQ(disks_->disk_space_snapshot().front().free_bytes, 2 * kGiB);
}

// Most free space wins; equal space keeps the game-disk order (E before D); a path that exists
// stays; a letter that is no drive is ignored; universal disks replace the game disks for
// downloads only.
TEST_F(DiskMgrFixture, allocation_table) {
    struct Case {
        const char* what;
        std::string game_path;
        uint64_t d_free, e_free;
        std::string universal;
        bool down_ex;
        std::string expected_drive;  // "" for no path
    };
    const Case cases[] = {
        {"equal space, E listed first", "E;D", 10 * kGiB, 10 * kGiB, "", false, "E"},
        {"D has more", "E;D", 11 * kGiB, 10 * kGiB, "", false, "D"},
        {"only D named", "D", 1 * kGiB, 50 * kGiB, "", false, "D"},
        {"no drive matches", "X;Y", 1 * kGiB, 1 * kGiB, "", false, ""},
        {"lower-case names", "e;;d", 1 * kGiB, 1 * kGiB, "", false, "E"},
        {"universal disk for downloads", "D", 50 * kGiB, 1 * kGiB, "F;E", true, "F"},
        {"universal disk not for sync", "D", 50 * kGiB, 1 * kGiB, "F;E", false, "D"},
    };
    for (const Case& c : cases) {
        dir_.write("disklesscfg.ini", "[General]\nGamePath=" + c.game_path + "\n");
        servers_.init_local_server_info(cybs::bs::LocalIdentity{"host", "", ""});
        cy::dbdatacache::BarParamInfo params = cache_->get_bar_param_info();
        params.universal_disk_enable = c.universal.empty() ? 0 : 1;
        params.universal_disk_path = c.universal;
        cache_->set_bar_param_info(params);
        const uint64_t d = c.d_free, e = c.e_free;
        drives_.drives['D'].free = [d] { return d; };
        drives_.drives['E'].free = [e] { return e; };
        drives_.drives['F'].free = [] { return 60 * kGiB; };
        PkgInfo pkg;
        ASSERT_TRUE(cache_->get_pkg_info(118, pkg));
        const bool ok = c.down_ex ? disks_->allocate_down_path_ex(pkg) : disks_->allocate_sync_path(pkg);
        EXPECT_EQ(ok, !c.expected_drive.empty()) << c.what;
        EXPECT_EQ(pkg.pkg_down_path.substr(0, 1), c.expected_drive) << c.what;
        if (ok) {
            EXPECT_EQ(pkg.pkg_down_path.substr(1), ":\\热门游戏\\new") << c.what;
        }
    }
    PkgInfo existing;
    ASSERT_TRUE(cache_->get_pkg_info(101, existing));
    EXPECT_TRUE(disks_->allocate_sync_path(existing));
    EXPECT_EQ(existing.pkg_down_path, "D:\\g\\a");
}

// 30 GiB free for 20 GiB to fetch is enough (25 GiB required): nothing is deleted.
TEST_F(DiskMgrFixture, enough_space_deletes_nothing) {
    drives_.drives['D'].free = [] { return 30 * kGiB; };
    EXPECT_TRUE(disks_->do_clear_disk(115, "D:\\g\\fetching", 20 * kGiB));
    EXPECT_EQ(cleared_ids(), "");
}

// The room kept beyond a download is the configured margin: 512 MiB to fetch on a drive with
// 1 GiB free and no package to delete is short of the default 5 GiB margin and enough with none.
TEST_F(DiskMgrFixture, clear_margin_is_the_configured_one) {
    struct Case {
        const char* what;
        std::optional<uint64_t> margin;
        bool room;
    };
    const Case cases[] = {
        {"default margin", std::nullopt, false},
        {"no margin", 0, true},
        {"margin just under the room left", kGiB / 2 - 1, true},
        {"margin of exactly the room left", kGiB / 2, false},
        {"default margin again", cybs::bs::DiskMgr::kDefaultClearMargin, false},
    };
    drives_.drives['F'].free = [] { return 1 * kGiB; };
    for (const Case& c : cases) {
        if (c.margin) disks_->set_clear_margin(*c.margin);
        EXPECT_EQ(disks_->do_clear_disk(115, "F:\\g\\fetching", kGiB / 2), c.room) << c.what;
    }
    EXPECT_EQ(cleared_ids(), "");
}

// orvandel.ini [Disk] KeepFreeMB in MiB; anything but a whole number of 0 or more keeps the default.
TEST_F(DiskMgrFixture, keep_free_setting_table) {
    struct Case {
        const char* section;
        uint64_t expected;
    };
    constexpr uint64_t kDefault = 7;
    const Case cases[] = {
        {"", kDefault},
        {"[Disk]\nKeepFreeMB=0\n", 0},
        {"[Disk]\nKeepFreeMB=100\n", 100ull << 20},
        {"[Disk]\nKeepFreeMB=\n", kDefault},
        {"[Disk]\nKeepFreeMB=-1\n", kDefault},
        {"[Disk]\nKeepFreeMB=5GB\n", kDefault},
        {"[Disk]\nKeepFreeMB=99999999999999999999\n", kDefault},
        {"[Disk]\nKeepFreeMB=17592186044416\n", kDefault},  // 2^44 MiB does not fit in bytes
    };
    for (const Case& c : cases) {
        dir_.write("orvandel.ini", std::string("[Main]\nType=1\n") + c.section);
        EXPECT_EQ(cybs::config::Inicfghelper::instance().get_disk_keep_free_bytes(kDefault), c.expected)
            << c.section;
    }
}

// Clearing goes by local then global play count and stops once a check finds room.
TEST_F(DiskMgrFixture, clearing_stops_once_there_is_room) {
    drives_.drives['D'].free = growing_free(*cache_, 20 * kGiB, 3 * kGiB, {101, 102, 103, 116});
    tasks_.running = {111};
    EXPECT_TRUE(disks_->do_clear_disk(115, "D:\\g\\fetching", 20 * kGiB));
    EXPECT_EQ(cleared_ids(), "101,102");
    EXPECT_EQ(pushed_, (std::vector<uint32_t>{101, 102}));
}

// With too little room every candidate goes, in order, and nothing else: not the package being
// fetched, a running one, nested folders, recent (7 days exactly), much played (over 100),
// local, absent, small or other special packages, nor one on another drive.
TEST_F(DiskMgrFixture, clearing_deletes_only_candidates) {
    drives_.drives['D'].free = growing_free(*cache_, 1 * kGiB, 1 * kGiB, {101, 102, 103, 116});
    tasks_.running = {111};
    EXPECT_FALSE(disks_->do_clear_disk(115, "d:\\g\\fetching", 20 * kGiB));
    EXPECT_EQ(cleared_ids(), "101,102,103,116");
    EXPECT_EQ(pushed_, (std::vector<uint32_t>{101, 102, 103, 116}));
}

// The room made by the last deletion counts (the free space is read once more at the end).
TEST_F(DiskMgrFixture, last_deletion_that_makes_room_succeeds) {
    drives_.drives['D'].free = growing_free(*cache_, 20 * kGiB, 3 * kGiB / 2, {101, 102, 103, 116});
    tasks_.running = {111};
    EXPECT_TRUE(disks_->do_clear_disk(115, "D:\\g\\fetching", 20 * kGiB));
    EXPECT_EQ(cleared_ids(), "101,102,103,116");
}

// Short paths, unreadable drives.
TEST_F(DiskMgrFixture, clearing_failures) {
    EXPECT_FALSE(disks_->do_clear_disk(115, "D:", 1));
    drives_.drives['D'].free = [] { return uint64_t{0}; };
    EXPECT_FALSE(disks_->do_clear_disk(115, "D:\\g\\fetching", 1));
    EXPECT_EQ(cleared_ids(), "");
    EXPECT_FALSE(disks_->do_clear_disk(115, "Q:\\g\\x", 1));  // no such drive, no candidates
}

// check_path_disk against game disks D and E.
TEST_F(DiskMgrFixture, path_check_table) {
    dir_.write("disklesscfg.ini", "[General]\nGamePath=D;E\n");
    servers_.init_local_server_info(cybs::bs::LocalIdentity{"host", "", ""});
    EXPECT_FALSE(disks_->check_path_disk("D:\\g\\x"));
    EXPECT_FALSE(disks_->check_path_disk("e:\\g"));
    EXPECT_TRUE(disks_->check_path_disk("F:\\g\\x"));
    EXPECT_FALSE(disks_->check_path_disk("F:\\"));
    cybs::bs::BarServerList empty;
    cybs::bs::DiskMgr no_local(drives_, *cache_, empty);
    EXPECT_TRUE(no_local.check_path_disk("D:\\g\\x"));
}

std::string listing(const std::string& root) {
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
        names.push_back(std::filesystem::relative(it->path(), root).string());
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names) out += n + "\n";
    return out;
}

// On real drive folders a clearing run deletes exactly the folders of the deleted packages (and
// their predownload folders); every other file stays.
TEST_F(DiskMgrFixture, clearing_run_on_drive_folders) {
    const std::string d = drives_.drives['D'].folder;
    const std::string e = drives_.drives['E'].folder;
    for (const char* sub : {"g/a", "g/b", "g/c", "g/s9", "g/played", "g/recent", "g/running", "g/fetching",
                            "nest/in", "CyPreDownPkg/101", "CyPreDownPkg/104"}) {
        std::filesystem::create_directories(d + "/" + sub);
        std::ofstream(d + "/" + sub + "/file.bin") << "x";
    }
    std::filesystem::create_directories(e + "/g/one");
    std::ofstream(e + "/g/one/file.bin") << "x";
    drives_.drives['D'].free = growing_free(*cache_, 20 * kGiB, 3 * kGiB, {101, 102, 103, 116});
    tasks_.running = {111};

    EXPECT_TRUE(disks_->do_clear_disk(115, "D:\\g\\fetching", 20 * kGiB));

    EXPECT_EQ(listing(d),
              "CyPreDownPkg\nCyPreDownPkg/104\nCyPreDownPkg/104/file.bin\ng\ng/c\ng/c/file.bin\ng/fetching\n"
              "g/fetching/file.bin\ng/played\ng/played/file.bin\ng/recent\ng/recent/file.bin\ng/running\n"
              "g/running/file.bin\ng/s9\ng/s9/file.bin\nnest\nnest/in\nnest/in/file.bin\n");
    EXPECT_EQ(listing(e), "g\ng/one\ng/one/file.bin\n");
    EXPECT_EQ(sql("select pkg_id, pkg_down_status, pkg_local_version from pkg_info where pkg_id in (101, 102, 103) "
                  "order by pkg_id;"),
              "101|0|0\n102|0|0\n103|1|2");
}

// A package folder that holds the program folder is never deleted.
TEST_F(DiskMgrFixture, protected_folder_is_kept) {
    const std::string d = drives_.drives['D'].folder;
    std::filesystem::create_directories(d + "/g/a/program");
    disks_->set_protected_folders({d + "/g/a/program"});
    tasks_.running = {111};
    drives_.drives['D'].free = growing_free(*cache_, 1 * kGiB, 1 * kGiB, {101, 102, 103, 116});
    disks_->do_clear_disk(115, "D:\\g\\fetching", 20 * kGiB);
    EXPECT_TRUE(std::filesystem::exists(d + "/g/a/program"));
    EXPECT_EQ(cleared_ids(), "102,103,116");
}

}  // namespace

// A folder is deleted only when no kept package (not a candidate, running, or the one being
// fetched) has its folder there, below it or above it; a look-alike sibling does not keep it.
struct KeptFolderCase {
    const char* what;
    uint32_t kept_id;          // a package that is not deleted, moved to kept_path (0: none)
    const char* kept_path;
    const char* fetched_path;  // the folder of the package being fetched
    const char* cleared;       // packages deleted
};

void PrintTo(const KeptFolderCase& c, std::ostream* out) { *out << c.what; }

class KeptFolders : public DiskMgrFixture, public ::testing::WithParamInterface<KeptFolderCase> {};

TEST_P(KeptFolders, clearing_keeps_folders_of_kept_packages) {
    const KeptFolderCase& c = GetParam();
    const std::string d = drives_.drives['D'].folder;
    for (const char* sub : {"g/a/sub", "g/b", "g/c", "g/s9"}) {
        std::filesystem::create_directories(d + "/" + sub);
        std::ofstream(d + "/" + sub + "/file.bin") << "x";
    }
    if (c.kept_id != 0) {
        PkgInfo kept;
        ASSERT_TRUE(cache_->get_pkg_info(c.kept_id, kept));
        kept.pkg_down_path = c.kept_path;
        ASSERT_TRUE(cache_->set_pkg_info(kept));
    }
    tasks_.running = {111};
    drives_.drives['D'].free = growing_free(*cache_, 1 * kGiB, 1 * kGiB, {101, 102, 103, 116});

    EXPECT_FALSE(disks_->do_clear_disk(115, c.fetched_path, 20 * kGiB));

    EXPECT_EQ(cleared_ids(), c.cleared);
    const bool a_kept = std::string(c.cleared).find("101") == std::string::npos;
    EXPECT_EQ(std::filesystem::exists(d + "/g/a/sub/file.bin"), a_kept);
}

INSTANTIATE_TEST_SUITE_P(
    DiskMgr, KeptFolders,
    ::testing::Values(
        KeptFolderCase{"nothing_shares", 0, "", "D:\\g\\fetching", "101,102,103,116"},
        KeptFolderCase{"played_shares_folder", 104, "d:\\G\\A\\", "D:\\g\\fetching", "102,103,116"},
        KeptFolderCase{"played_inside", 104, "D:\\g\\a\\sub", "D:\\g\\fetching", "102,103,116"},
        KeptFolderCase{"recent_inside", 105, "D:/g/a/sub", "D:\\g\\fetching", "102,103,116"},
        KeptFolderCase{"running_shares_folder", 111, "D:\\g\\a", "D:\\g\\fetching", "102,103,116"},
        KeptFolderCase{"fetched_inside", 0, "", "D:\\g\\a\\new", "102,103,116"},
        KeptFolderCase{"fetched_shares_folder", 0, "", "D:\\g\\A", "102,103,116"},
        KeptFolderCase{"look_alike_sibling", 104, "D:\\g\\ab", "D:\\g\\fetching", "101,102,103,116"}),
    [](const ::testing::TestParamInfo<KeptFolderCase>& info) { return std::string(info.param.what); });
