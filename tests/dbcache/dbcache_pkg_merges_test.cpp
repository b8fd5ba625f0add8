// The package record rules and merges, with the calls into the neighbouring services recorded by
// fakes of their interfaces: the restart merge, the cloud list merge, finished downloads,
// deletion, the default folder, and the main server's list on secondary and main servers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "dbcache_pkg_fixture.h"
#include "platform/drive_map.h"
#include "services/BarserverclientService.h"
#include "services/BsP2pSSNMgrService.h"
#include "services/DiskMgrService.h"
#include "services/LssservertcpmgrService.h"
#include "services/PkgDownCacheMgrService.h"
#include "services/PkgresourcemgrExService.h"
#include "services/PkgresourcemgrService.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace {

using namespace cy::dbdatacache;
using dbcache_test::CacheFixture;
using Calls = std::vector<std::string>;

std::string fmt(const char* f, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b, c, d, e);
    return buf;
}

// One fake for every service the cache calls; each call is written to one shared list.
struct FakeServices : down::PkgresourcemgrService,
                      down::PkgresourcemgrExService,
                      cybs::bs::DiskMgrService,
                      cybs::bs::BsP2pSSNMgrService,
                      PkgDownCacheMgrService,
                      cybs::bs::BarserverclientService,
                      cybs::lsssbs::LssservertcpmgrService {
    Calls calls;
    bool off_game_disk = false;
    std::function<void()> inside;  // runs inside the queue and folder calls that list it

    bool start_update_pkg_from_idc(uint32_t order, const PkgInfo& p, uint32_t v, uint32_t st,
                                   bool pre) override {
        if (inside) inside();
        calls.push_back(fmt("idc %u %u %u %u %u", order, p.pkg_id, v, st, pre));
        return true;
    }
    bool start_update_pkg_from_restart_bs(uint32_t order, const PkgInfo& p, uint32_t v, uint32_t st,
                                          bool pre) override {
        calls.push_back(fmt("restart %u %u %u %u %u", order, p.pkg_id, v, st, pre));
        return true;
    }
    bool start_update_special_pkg(const PkgInfo& p, uint32_t v, bool pre) override {
        if (inside) inside();
        calls.push_back(fmt("special %u %u %u", p.pkg_id, v, pre));
        return true;
    }
    bool start_update_pkg(uint32_t order, const PkgInfo& p, uint32_t v, uint32_t state, uint32_t a,
                          uint32_t b) override {
        calls.push_back(fmt("sync %u %u %u %u", order, p.pkg_id, v, state) + fmt(" %u %u", a, b));
        return true;
    }
    bool start_update_pkg(const PkgInfo& p) override {
        calls.push_back(fmt("sync %u", p.pkg_id));
        return true;
    }
    void get_disk_space_list() override { calls.push_back("disks"); }
    bool check_path_disk(const std::string&) override {
        if (inside) inside();
        return off_game_disk;
    }
    void stop_upload_pkg(uint32_t id, uint32_t second) override {
        calls.push_back(fmt("stop_upload %u %u", id, second));
    }
    void remove_pkg(uint32_t id) override { calls.push_back(fmt("remove %u", id)); }
    void notify_pkg_info2bs(const PkgInfo& p) override {
        calls.push_back(fmt("notify %u status %u", p.pkg_id, p.pkg_down_status));
    }
    void notify_pkg_info2bs(const TempPkgInfo& t) override {
        calls.push_back(fmt("notify temp %u %u %u", t.pkg_id, t.pkg_ver, t.pkg_state) + " '" + t.pkg_path +
                        "'");
    }
    bool do_report_pkg_down_status(uint32_t id, uint32_t v, uint32_t st) override {
        calls.push_back(fmt("report %u %u %u", id, v, st));
        return true;
    }

    void install() {
        down::PkgresourcemgrService::set(this);
        down::PkgresourcemgrExService::set(this);
        cybs::bs::DiskMgrService::set(this);
        cybs::bs::BsP2pSSNMgrService::set(this);
        PkgDownCacheMgrService::set(this);
        cybs::bs::BarserverclientService::set(this);
        cybs::lsssbs::LssservertcpmgrService::set(this);
    }
    static void uninstall() {
        down::PkgresourcemgrService::set(nullptr);
        down::PkgresourcemgrExService::set(nullptr);
        cybs::bs::DiskMgrService::set(nullptr);
        cybs::bs::BsP2pSSNMgrService::set(nullptr);
        PkgDownCacheMgrService::set(nullptr);
        cybs::bs::BarserverclientService::set(nullptr);
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
    }
};

// The drive folders of this test process: D maps to <folder>/drives/D.
const std::string& drives_folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "dbcache-drives-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::string();
        platform::DriveMap::configure_instance(pattern, pattern + "/orvandel.ini");
        return pattern;
    }();
    return folder;
}

std::string native_of(const std::string& windows_path) {
    drives_folder();
    std::string native;
    platform::DriveMap::instance().to_native(windows_path, &native);
    return native;
}

void make_folder_with_file(const std::string& windows_path) {
    const std::string native = native_of(windows_path);
    std::filesystem::create_directories(native);
    std::ofstream(native + "/file.bin") << "x";
}

class PkgMerges : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        ASSERT_FALSE(drives_folder().empty());
        load_cache();
        fakes_.install();
        fakes_.calls.clear();
    }
    void TearDown() override {
        FakeServices::uninstall();
        CacheFixture::TearDown();
    }

    static PkgInfo pkg(uint32_t id, uint32_t specialtype, uint32_t status, uint32_t idc, uint32_t local,
                       uint32_t issue = 0, uint32_t issue_local = 0) {
        PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = "game" + std::to_string(id);
        p.pkg_specialtype = specialtype;
        p.pkg_down_status = status;
        p.pkg_idc_version = idc;
        p.pkg_local_version = local;
        p.pkg_issuever = issue;
        p.pkg_issue_local_ver = issue_local;
        p.pkg_globaldp = 900;
        return p;
    }

    static LsvsPkgItem item(uint32_t id, uint32_t version, bool announced, uint32_t specialtype = 1,
                            uint32_t type = 1) {
        LsvsPkgItem i;
        i.pkg_id = id;
        i.version = version;
        i.is_issue = announced ? 1 : 0;
        i.pkg_specialtype = specialtype;
        i.pkg_type = type;
        i.pkg_name = "cloud" + std::to_string(id);
        i.globaldp = 77;
        i.idc_time = 1234;
        return i;
    }

    static LsvsPkgMap items(std::initializer_list<LsvsPkgItem> list) {
        LsvsPkgMap m;
        for (const LsvsPkgItem& i : list) m[{i.version, i.pkg_id}] = i;
        return m;
    }

    FakeServices fakes_;
};

// The restart merge queues exactly the work a package left pending, by its kind.
TEST_F(PkgMerges, restart_merge_queues_pending_work_by_kind) {
    struct Case {
        const char* what;
        PkgInfo p;
        int down_type;  // -1: no attribute
        bool update;
        Calls expected;
    };
    PkgInfo withdrawn = pkg(10001, 1, 1, 5, 4);
    withdrawn.pkg_idc_delete_status = true;
    PkgInfo local = pkg(10001, 1, 1, 5, 4);
    local.pkg_resource_type = 1;
    const Case cases[] = {
        {"out of date", pkg(10001, 1, 1, 5, 4), -1, true, {"restart 900 10001 5 1 0"}},
        {"status 2 still queued", pkg(10001, 9, 2, 5, 4), 0, true, {"restart 900 10001 5 2 0"}},
        {"not downloaded here", pkg(10001, 1, 0, 5, 4), -1, true, {}},
        {"manual update", pkg(10001, 1, 1, 5, 4), 1, true, {}},
        {"announcement pending", pkg(10001, 1, 1, 5, 5, 6, 0), -1, true, {"restart 900 10001 6 1 1"}},
        {"predownload ready", pkg(10001, 1, 1, 6, 5, 6, 6), -1, true, {"restart 900 10001 6 1 0"}},
        {"predownload ready, current", pkg(10001, 1, 1, 6, 6, 6, 6), -1, true, {"restart 900 10001 6 1 0"}},
        {"current, nothing announced", pkg(10001, 1, 1, 5, 5), -1, true, {}},
        {"nothing at all", pkg(10001, 1, 1, 0, 0), -1, true, {}},
        {"withdrawn", withdrawn, -1, true, {}},
        {"local package", local, -1, true, {}},
        {"conversion start", pkg(10001, 1, 1, 5, 4), -1, false, {}},
        {"special out of date, status ignored", pkg(10001, 3, 0, 5, 4), 1, true, {"special 10001 5 0"}},
        {"special announcement", pkg(10001, 11, 1, 5, 5, 6, 0), -1, true, {"special 10001 6 1"}},
        {"other special type", pkg(10001, 5, 1, 5, 4), -1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load_cache();
        if (c.down_type >= 0) {
            cache_->set_pkg_down_attribute_info(
                {PkgDownAttributeInfo{10001, static_cast<uint32_t>(c.down_type), 0}});
        }
        fakes_.calls.clear();
        EXPECT_TRUE(cache_->set_map_pkg_info_from_restart(c.p, c.update));
        EXPECT_EQ(fakes_.calls, c.expected);
        PkgInfo back;
        ASSERT_TRUE(cache_->get_pkg_info(10001, back));
        EXPECT_EQ(back, c.p);
        ASSERT_EQ(query("delete from pkg_down_attribute_info;"), "");
    }
}

// Loading a package whose update is pending queues it at an ordinary start, not after a
// conversion was asked for; current cloud packages are reported to the package source.
TEST_F(PkgMerges, start_up_requeues_and_reports) {
    PkgInfo lagging = pkg(10001, 1, 1, 5, 4);
    PkgInfo current = pkg(10002, 1, 1, 7, 7, 8, 8);
    ASSERT_TRUE(cache_->db_insert_pkg_info(lagging));
    ASSERT_TRUE(cache_->db_insert_pkg_info(current));
    fakes_.calls.clear();
    load_cache();
    // 10002 holds its predownload, waiting for the cloud to make it current: nothing to queue.
    EXPECT_EQ(fakes_.calls,
              (Calls{"disks", "restart 900 10001 5 1 0", "report 10002 7 3", "report 10002 8 3"}));
    set_server(1, 2);
    fakes_.calls.clear();
    load_cache();
    EXPECT_EQ(fakes_.calls, (Calls{"disks", "report 10002 7 3", "report 10002 8 3"}));
}

// The cloud list merge: new packages, special packages, announcements, manual updates,
// withdrawn announcements and package type 2.
TEST_F(PkgMerges, cloud_list_merge_rules) {
    // A new ordinary package is made with status 0 and nothing is queued.
    cache_->set_pkg_info_from_lsvs(items({item(10001, 5, false)}));
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10001, p));
    EXPECT_EQ(p.pkg_resource_type, 0u);
    EXPECT_EQ(p.pkg_down_status, 0u);
    EXPECT_EQ(p.pkg_idc_version, 5u);
    EXPECT_EQ(p.pkg_globaldp, 77u);
    EXPECT_EQ(p.pkg_idc_time, 1234u);
    EXPECT_TRUE(fakes_.calls.empty());
    EXPECT_EQ(query("select pkg_name, pkg_idc_version, pkg_down_status from pkg_info;"), "cloud10001|5|0\n");
    EXPECT_EQ(query("select count(*) from data_time_info where id in (3, 7);"), "2\n");

    // A new special package is kept current at once.
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10002, 3, false, 3)}));
    ASSERT_TRUE(cache_->get_pkg_info(10002, p));
    EXPECT_EQ(p.pkg_down_status, 1u);
    EXPECT_EQ(fakes_.calls, (Calls{"special 10002 3 0"}));

    // An announced version of a package whose current copy lags is not predownloaded; the
    // current version is updated.
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10003, 1, 1, 4, 4)));
    fakes_.calls.clear();
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10003, 5, false), item(10003, 6, true)}));
    EXPECT_EQ(fakes_.calls, (Calls{"idc 77 10003 5 1 0"}));

    // With a current copy the announced version is predownloaded and the copy reported.
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10004, 1, 1, 5, 5)));
    fakes_.calls.clear();
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10004, 5, false), item(10004, 6, true)}));
    EXPECT_EQ(fakes_.calls, (Calls{"report 10004 5 3", "idc 77 10004 6 1 1", "report 10004 5 3"}));

    // A manual package is never queued.
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10005, 1, 1, 4, 4)));
    cache_->set_pkg_down_attribute_info({PkgDownAttributeInfo{10005, 1, 0}});
    fakes_.calls.clear();
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10005, 9, false), item(10005, 10, true)}));
    EXPECT_TRUE(fakes_.calls.empty());

    // Package type 2 is stored and passed over.
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10006, 1, 1, 4, 4)));
    fakes_.calls.clear();
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10006, 9, false, 1, 2)}));
    EXPECT_TRUE(fakes_.calls.empty());
    ASSERT_TRUE(cache_->get_pkg_info(10006, p));
    EXPECT_EQ(p.pkg_idc_version, 9u);
    EXPECT_EQ(p.pkg_type, 2u);
}

// When the cloud list no longer holds the announced version, both announcement fields return to
// 0 in memory and in the row.
TEST_F(PkgMerges, withdrawn_announcement_is_cleared) {
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10001, 1, 1, 5, 5, 6, 6)));
    cache_->add_map_pkg_info_from_lsvs_new(items({item(10001, 5, false)}));
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10001, p));
    EXPECT_EQ(p.pkg_issuever, 0u);
    EXPECT_EQ(p.pkg_issue_local_ver, 0u);
    EXPECT_EQ(query("select pkg_issuever, pkg_issue_local_ver from pkg_info;"), "0|0\n");
}

// A finished download: which 1 records the predownload only; the announced version as the new
// local version clears both announcement fields; time and stamp kind 7 in memory only.
TEST_F(PkgMerges, finished_download_records_the_new_version) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(0, 1700000000000);
    PkgInfo p = pkg(10001, 1, 3, 6, 5, 6, 0);
    ASSERT_TRUE(cache_->set_pkg_info(p));
    ASSERT_TRUE(cache_->set_pkg_new_ver(10001, 6, 1));
    PkgInfo back;
    ASSERT_TRUE(cache_->get_pkg_info(10001, back));
    EXPECT_EQ(back.pkg_issue_local_ver, 6u);
    EXPECT_EQ(back.pkg_local_version, 5u);
    EXPECT_EQ(back.pkg_down_status, 1u);
    EXPECT_EQ(back.pkg_local_time, 1700000000u);

    ASSERT_TRUE(cache_->set_pkg_new_ver(10001, 6, 0));
    ASSERT_TRUE(cache_->get_pkg_info(10001, back));
    EXPECT_EQ(back.pkg_local_version, 6u);
    EXPECT_EQ(back.pkg_issuever, 0u);
    EXPECT_EQ(back.pkg_issue_local_ver, 0u);
    EXPECT_EQ(cache_->get_data_time(kDataLocalPkg), 1700000000u);
    EXPECT_EQ(query("select count(*) from data_time_info where id = 7;"), "0\n");
    EXPECT_EQ(query("select pkg_local_version, pkg_issuever from pkg_info;"), "6|0\n");
    EXPECT_FALSE(cache_->set_pkg_new_ver(424242, 1, 0));
}

// A download that ends while the cloud list is merged keeps its new version, and the merge keeps
// the cloud's: neither change undoes the other, in memory or in the row.
TEST_F(PkgMerges, finished_download_during_a_cloud_merge_keeps_both_changes) {
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10001, 1, 0, 1000, 0)));
    for (uint32_t round = 1; round <= 200; ++round) {
        std::atomic<int> ready{0};
        const auto start_together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
        };
        std::thread merge([&] {
            start_together();
            cache_->add_map_pkg_info_from_lsvs_new(items({item(10001, 1000 + round, false)}));
        });
        start_together();
        const bool stored = cache_->set_pkg_new_ver(10001, round, 0);
        merge.join();
        ASSERT_TRUE(stored);
        PkgInfo p;
        ASSERT_TRUE(cache_->get_pkg_info(10001, p));
        ASSERT_EQ(p.pkg_local_version, round) << "round " << round;
        ASSERT_EQ(p.pkg_idc_version, 1000 + round) << "round " << round;
    }
    EXPECT_EQ(query("select pkg_local_version, pkg_idc_version from pkg_info;"), "200|1200\n");
}

// Deleting: a cloud package stays in the catalogue (withdrawn, or cleared of its local copy); a
// local package leaves it with its row; files go only below a drive's folder.
TEST_F(PkgMerges, deleting_packages) {
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10001, 1, 1, 5, 5)));
    ASSERT_TRUE(cache_->delete_pkg_item_info(10001, false, false));
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10001, p));
    EXPECT_TRUE(p.pkg_idc_delete_status);
    EXPECT_EQ(p.pkg_local_version, 5u);

    PkgInfo with_copy = pkg(10002, 1, 2, 5, 5, 0, 3);
    with_copy.pkg_down_path = "D:\\hot\\game10002";
    with_copy.pkg_localdp = 9;
    ASSERT_TRUE(cache_->set_pkg_info(with_copy));
    make_folder_with_file(with_copy.pkg_down_path);
    make_folder_with_file("D:\\CyPreDownPkg\\10002");
    fakes_.calls.clear();
    ASSERT_TRUE(cache_->delete_pkg_item_info(10002, true, true));
    ASSERT_TRUE(cache_->get_pkg_info(10002, p));
    EXPECT_EQ(p.pkg_down_path, "");
    EXPECT_EQ(p.pkg_local_version, 0u);
    EXPECT_EQ(p.pkg_localdp, 0u);
    EXPECT_EQ(p.pkg_issue_local_ver, 0u);
    EXPECT_EQ(p.pkg_down_status, 0u);
    EXPECT_EQ(fakes_.calls, (Calls{"stop_upload 10002 0", "remove 10002"}));
    EXPECT_FALSE(std::filesystem::exists(native_of(with_copy.pkg_down_path)));
    EXPECT_FALSE(std::filesystem::exists(native_of("D:\\CyPreDownPkg\\10002")));
    EXPECT_TRUE(std::filesystem::is_directory(native_of("D:\\hot")));

    PkgInfo local = pkg(3, 1, 1, 0, 0);
    local.pkg_resource_type = 1;
    local.pkg_down_path = "D:\\";  // a drive itself is never deleted
    ASSERT_TRUE(cache_->set_pkg_info(local));
    ASSERT_TRUE(cache_->delete_pkg_item_info(3, true, false));
    EXPECT_FALSE(cache_->get_pkg_info(3, p));
    EXPECT_EQ(query("select count(*) from pkg_info where pkg_id = 3;"), "0\n");
    EXPECT_TRUE(std::filesystem::is_directory(native_of("D:\\hot")));
    EXPECT_FALSE(cache_->delete_pkg_item_info(3, false, false));
}

// A package folder that normalises to a game root ("D:\games\." is "D:\games") or a drive root
// is never deleted with the package; a folder below the game root is.
TEST_F(PkgMerges, delete_with_files_never_removes_a_game_root) {
    BarParamInfo param = cache_->get_bar_param_info();
    param.game_path = "D:\\games;E:\\";
    ASSERT_TRUE(cache_->set_bar_param_info(param));
    make_folder_with_file("D:\\games\\kept");
    const char* const refused[] = {"D:\\games\\.", "d:/GAMES/", "D:\\games", "D:\\.", "E:"};
    uint32_t id = 20;
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        PkgInfo local = pkg(++id, 1, 1, 0, 0);
        local.pkg_resource_type = 1;
        local.pkg_down_path = path;
        ASSERT_TRUE(cache_->set_pkg_info(local));
        ASSERT_TRUE(cache_->delete_pkg_item_info(id, true, false));
        EXPECT_TRUE(std::filesystem::exists(native_of("D:\\games\\kept")));
    }
    PkgInfo below = pkg(++id, 1, 1, 0, 0);
    below.pkg_resource_type = 1;
    below.pkg_down_path = "D:\\games\\kept\\.";
    ASSERT_TRUE(cache_->set_pkg_info(below));
    ASSERT_TRUE(cache_->delete_pkg_item_info(id, true, false));
    EXPECT_FALSE(std::filesystem::exists(native_of("D:\\games\\kept")));
    EXPECT_TRUE(std::filesystem::is_directory(native_of("D:\\games")));
}

// The default folder: disk, menu folder (or "热门游戏") and package name; nothing for a missing
// package or disk, or for names that would leave the disk.
TEST_F(PkgMerges, default_package_folder) {
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10001, 1, 1, 5, 5)));
    EXPECT_EQ(cache_->get_pkg_default_path(10001, "E:\\"), std::string("E:\\热门游戏\\game10001"));
    EXPECT_EQ(cache_->get_pkg_default_path(10001, ""), "");
    EXPECT_EQ(cache_->get_pkg_default_path(10001, "\\\\"), "");
    EXPECT_EQ(cache_->get_pkg_default_path(424242, "E:\\"), "");

    MenuInfo menu;
    menu.menu_id = 4;
    menu.menu_name = "\\Online";
    ASSERT_TRUE(cache_->set_menu_info({menu}));
    ASSERT_TRUE(cache_->set_menu_assoc_pkg_id_info({MenuAssocPkgIdInfo{4, 10001, 0}}));
    EXPECT_EQ(cache_->get_pkg_default_path(10001, "E:"), "E:\\Online\\game10001");

    PkgInfo evil = pkg(10002, 1, 1, 5, 5);
    evil.pkg_name = "..\\..\\Windows";
    ASSERT_TRUE(cache_->set_pkg_info(evil));
    EXPECT_EQ(cache_->get_pkg_default_path(10002, "E:\\"), "");
}

// A secondary server merges the main server's list: unknown packages are added by the rules,
// known ones take the main server's catalogue fields and keep their own state.
TEST_F(PkgMerges, main_server_list_on_a_secondary_server) {
    PkgInfo merged;
    uint32_t status = 9;
    PkgInfo ordinary = pkg(10001, 1, 1, 5, 5);
    ordinary.pkg_down_path = "D:\\x";
    EXPECT_FALSE(cache_->set_map_pkg_info_from_main_server(ordinary, merged, status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(merged.pkg_down_status, 0u);
    EXPECT_EQ(merged.pkg_idc_version, 0u);
    EXPECT_EQ(merged.pkg_local_version, 0u);
    EXPECT_EQ(merged.pkg_down_path, "");
    EXPECT_EQ(merged.pkg_resource_type, 0u);
    EXPECT_TRUE(fakes_.calls.empty());
    EXPECT_EQ(query("select pkg_down_status, pkg_idc_version from pkg_info where pkg_id = 10001;"), "0|0\n");

    EXPECT_FALSE(cache_->set_map_pkg_info_from_main_server(pkg(10002, 3, 1, 5, 5), merged, status));
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(merged.pkg_down_status, 1u);

    EXPECT_FALSE(cache_->set_map_pkg_info_from_main_server(pkg(10000, 1, 1, 5, 5), merged, status));
    EXPECT_EQ(merged.pkg_resource_type, 1u);
    EXPECT_FALSE(cache_->set_map_pkg_info_from_main_server(pkg(10010, 1, 1, 5, 5), merged, status));
    EXPECT_EQ(merged.pkg_resource_type, 0u);

    // Known here with status 2 while the main server has 0: out status 5, reported.
    PkgInfo known = pkg(10003, 1, 2, 5, 5);
    known.pkg_down_path = "D:\\mine";
    ASSERT_TRUE(cache_->set_pkg_info(known));
    PkgInfo from_main = pkg(10003, 1, 0, 6, 6);
    from_main.pkg_name = "renamed";
    from_main.pkg_down_path = "D:\\theirs";
    fakes_.calls.clear();
    cache_->set_pkg_info_from_main_server({from_main});
    EXPECT_EQ(fakes_.calls, (Calls{"notify 10003 status 5"}));
    PkgInfo p;
    ASSERT_TRUE(cache_->get_pkg_info(10003, p));
    EXPECT_EQ(p.pkg_name, "renamed");
    EXPECT_EQ(p.pkg_idc_version, 6u);
    EXPECT_EQ(p.pkg_local_version, 5u);
    EXPECT_EQ(p.pkg_down_status, 2u);
    EXPECT_EQ(p.pkg_down_path, "D:\\mine");

    // Known, kept current here, main copy current and this one lagging: queued.
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10004, 1, 1, 5, 5)));
    fakes_.calls.clear();
    EXPECT_TRUE(cache_->set_map_pkg_info_from_main_server(pkg(10004, 1, 1, 6, 6), merged, status));
    EXPECT_EQ(fakes_.calls, (Calls{"idc 900 10004 6 1 0"}));
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10005, 4, 1, 5, 5)));
    fakes_.calls.clear();
    cache_->set_map_pkg_info_from_main_server(pkg(10005, 4, 1, 6, 6), merged, status);
    EXPECT_EQ(fakes_.calls, (Calls{"special 10005 6 0"}));
}

// A special package of type 10 whose copy is current, not empty and on a game disk is left
// alone; an empty folder makes it fetched again with its folder cleared.
TEST_F(PkgMerges, special_package_fetched_again_when_its_copy_is_not_sound) {
    PkgInfo sp = pkg(10001, 10, 1, 5, 5);
    sp.pkg_down_path = "D:\\special\\sp";
    ASSERT_TRUE(cache_->set_pkg_info(sp));
    make_folder_with_file(sp.pkg_down_path);
    PkgInfo merged;
    uint32_t status = 0;
    fakes_.calls.clear();
    EXPECT_TRUE(cache_->set_map_pkg_info_from_main_server(pkg(10001, 10, 1, 5, 5), merged, status));
    EXPECT_TRUE(fakes_.calls.empty());
    EXPECT_EQ(merged.pkg_down_path, sp.pkg_down_path);

    std::filesystem::remove(native_of(sp.pkg_down_path) + "/file.bin");
    cache_->set_map_pkg_info_from_main_server(pkg(10001, 10, 1, 5, 5), merged, status);
    EXPECT_EQ(fakes_.calls, (Calls{"special 10001 5 0"}));
    EXPECT_EQ(merged.pkg_down_path, "");
    EXPECT_EQ(query("select pkg_down_path from pkg_info where pkg_id = 10001;"), "\n");
}

// A package of the main server's list enters memory only with its row: one whose insert fails
// is not known afterwards and queues nothing; a known one whose row is gone (an update that
// changes no row) keeps what memory had. The same for a sync record on the main server.
TEST_F(PkgMerges, main_server_package_enters_memory_only_with_its_row) {
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10002, 1, 1, 5, 5)));
    ASSERT_EQ(query("create trigger refuse before insert on pkg_info begin select raise(abort, 'full'); end;"
                    "create trigger refuse_sync before insert on temp_pkg_info begin select raise(abort, 'full'); end;"
                    "delete from pkg_info where pkg_id = 10002;"),
              "");
    PkgInfo merged;
    uint32_t status = 0;
    EXPECT_FALSE(cache_->set_map_pkg_info_from_main_server(pkg(10001, 3, 1, 5, 5), merged, status));
    PkgInfo p;
    EXPECT_FALSE(cache_->get_pkg_info(10001, p));
    EXPECT_TRUE(fakes_.calls.empty());

    PkgInfo renamed = pkg(10002, 1, 1, 6, 6);
    renamed.pkg_name = "renamed";
    fakes_.calls.clear();
    cache_->set_pkg_info_from_main_server({renamed});
    EXPECT_TRUE(fakes_.calls.empty()) << fakes_.calls.front();
    ASSERT_TRUE(cache_->get_pkg_info(10002, p));
    EXPECT_EQ(p.pkg_name, "game10002");
    EXPECT_FALSE(cache_->set_pkg_info(renamed));
    EXPECT_FALSE(cache_->set_pkg_new_ver(10002, 6, 0));
    ASSERT_TRUE(cache_->get_pkg_info(10002, p));
    EXPECT_EQ(p.pkg_local_version, 5u);

    cache_->set_pkg_info_from_main_server_ex({pkg(10003, 2, 1, 5, 5)});
    TempPkgInfo t;
    EXPECT_FALSE(cache_->get_temp_pkg_info(10003, t));
    EXPECT_FALSE(cache_->set_temp_pkg_info(TempPkgInfo{10004, 1, 1, "a"}));
    EXPECT_FALSE(cache_->get_temp_pkg_info(10004, t));
    EXPECT_TRUE(fakes_.calls.empty()) << fakes_.calls.front();
}

// The folder tests and the update queue run after the package table lock is let go: a reader of
// the table from inside them (another thread) is served while they run.
TEST_F(PkgMerges, main_server_list_lets_readers_in_during_folder_tests_and_queueing) {
    PkgInfo sp = pkg(10001, 10, 1, 5, 5);
    sp.pkg_down_path = "D:\\special\\readers";
    ASSERT_TRUE(cache_->set_pkg_info(sp));
    make_folder_with_file(sp.pkg_down_path);
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10004, 1, 1, 5, 5)));
    std::vector<std::future<bool>> readers;  // waited for only after the merge returned
    int inside = 0;
    int served = 0;
    fakes_.inside = [&] {
        ++inside;
        readers.push_back(std::async(std::launch::async, [this] {
            PkgInfo p;
            return cache_->get_pkg_info(10004, p);
        }));
        if (readers.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready) ++served;
    };
    PkgInfo merged;
    uint32_t status = 0;
    cache_->set_map_pkg_info_from_main_server(pkg(10001, 10, 1, 5, 5), merged, status);
    cache_->set_map_pkg_info_from_main_server(pkg(10004, 1, 1, 6, 6), merged, status);
    fakes_.inside = nullptr;
    for (auto& r : readers) EXPECT_TRUE(r.get());
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(served, inside);
    EXPECT_EQ(fakes_.calls, (Calls{"idc 900 10004 6 1 0"}));
}

// On the main server: a special package without a sync record gets one with state 1 and its
// first sync is queued; ordinary packages without one are passed over; a sync copy that lags a
// current main copy is queued with its state.
TEST_F(PkgMerges, main_server_list_on_the_main_server) {
    cache_->set_pkg_info_from_main_server_ex({pkg(10001, 2, 1, 5, 5), pkg(10002, 1, 1, 5, 5)});
    EXPECT_EQ(fakes_.calls, (Calls{"sync 10001", "notify temp 10001 0 1 ''"}));
    TempPkgInfo t;
    ASSERT_TRUE(cache_->get_temp_pkg_info(10001, t));
    EXPECT_EQ(t, (TempPkgInfo{10001, 0, 1, ""}));
    EXPECT_EQ(query("select * from temp_pkg_info;"), "10001|0|1|\n");
    EXPECT_FALSE(cache_->get_temp_pkg_info(10002, t));

    ASSERT_TRUE(cache_->set_temp_pkg_info(TempPkgInfo{10003, 4, 2, "F:\\sync\\x"}));
    fakes_.calls.clear();
    cache_->set_pkg_info_from_main_server_ex({pkg(10003, 1, 1, 5, 5)});
    EXPECT_EQ(fakes_.calls, (Calls{"sync 900 10003 5 2 0 0", "notify temp 10003 4 2 'F:\\sync\\x'"}));

    // A special package whose sync folder is empty is fetched again with its path cleared.
    ASSERT_TRUE(cache_->set_temp_pkg_info(TempPkgInfo{10004, 4, 1, "F:\\sync\\empty"}));
    std::filesystem::create_directories(native_of("F:\\sync\\empty"));
    fakes_.calls.clear();
    cache_->set_pkg_info_from_main_server_ex({pkg(10004, 10, 1, 5, 5)});
    EXPECT_EQ(fakes_.calls, (Calls{"sync 10004", "notify temp 10004 4 1 ''"}));
    EXPECT_EQ(query("select pkg_path from temp_pkg_info where pkg_id = 10004;"), "\n");
}

// Local sync records and download attributes: insert when new, update when known, delete.
TEST_F(PkgMerges, sync_records_and_attributes_write_through) {
    ASSERT_TRUE(cache_->set_temp_pkg_info(TempPkgInfo{10001, 1, 0, "a"}));
    ASSERT_TRUE(cache_->set_temp_pkg_info(TempPkgInfo{10001, 2, 2, "b"}));
    ASSERT_TRUE(cache_->set_temp_pkg_state(10001, 3));
    EXPECT_FALSE(cache_->set_temp_pkg_state(10002, 3));
    EXPECT_EQ(query("select * from temp_pkg_info;"), "10001|3|1|b\n");
    ASSERT_TRUE(cache_->delete_temp_pkg_info(10001));
    EXPECT_EQ(query("select count(*) from temp_pkg_info;"), "0\n");

    cache_->set_pkg_down_attribute_info({PkgDownAttributeInfo{7, 1, 2}, PkgDownAttributeInfo{7, 0, 3}});
    EXPECT_EQ(query("select * from pkg_down_attribute_info;"), "7|0|3\n");
    std::map<uint32_t, PkgDownAttributeInfo> attrs;
    cache_->get_pkg_down_attribute_map(attrs);
    EXPECT_EQ(attrs.size(), 1u);

    ASSERT_TRUE(cache_->set_pkg_info(pkg(10009, 1, 1, 5, 5)));
    EXPECT_TRUE(cache_->set_pkg_globaldp(10009, 42));
    EXPECT_FALSE(cache_->set_pkg_globaldp(10010, 42));
    EXPECT_EQ(query("select pkg_localdp from pkg_info where pkg_id = 10009;"), "42\n");
    PkgInfo special;
    EXPECT_FALSE(cache_->get_special_pkg_info(3, special));
    ASSERT_TRUE(cache_->set_pkg_info(pkg(10011, 3, 1, 5, 5)));
    ASSERT_TRUE(cache_->get_special_pkg_info(3, special));
    EXPECT_EQ(special.pkg_id, 10011u);
}

}  // namespace
