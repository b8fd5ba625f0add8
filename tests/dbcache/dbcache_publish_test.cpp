// Publication of the client agent folder as a package: the first start publishes it, later starts
// change nothing while its index exists, a removed index publishes the next version, and a
// package that points elsewhere is moved to the standard folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dbcache/barclient_publish.h"
#include "dbcache_server.h"
#include "pkgidx/pkg_idx_file.h"

namespace {

using cy::barclientupdate::barclientupdatehelper;
using cy::dbdatacache::PkgInfo;
using dbcache_test::Server;

constexpr const char* kAgentRow =
    "select pkg_id, pkg_name, pkg_resource_type, pkg_specialtype, pkg_run_exe, pkg_main_exe, "
    "pkg_idc_version, "
    "pkg_local_version, pkg_size, pkg_down_status, pkg_down_path from pkg_info where pkg_specialtype = 10;";

struct Agent {
    Server server;
    std::string folder() const { return server.dir().file("CYQNBarClient"); }
    std::string index() const { return folder() + "/cyqndspkg.idx"; }
    void fill() {
        dbcache_test::write_file(folder() + "/CYQNBarClient.exe", std::string(5000, 'x'));
        dbcache_test::write_file(folder() + "/plugins/a.dll", std::string(40000, 'y'));
    }
    bool publish() {
        barclientupdatehelper helper;
        return helper.process_barclient_update(server.cache(), server.dir().path());
    }
    std::string row() const { return server.sql(kAgentRow); }
};

// First start: a package of special type 10 at version 1 is inserted and the folder's index is
// written with that version; a second start (after a restart) changes neither row nor file.
TEST(DbcachePublish, first_start_publishes_and_second_start_changes_nothing) {
    Agent a;
    a.fill();
    ASSERT_TRUE(a.server.start());
    ASSERT_TRUE(a.publish());
    const std::string expected_row =
        "1|ZEDOZIZovAvozer|1|10|CYQNBarClient.exe|CYQNBarClient.exe|1|1|43|1|" + a.folder() + "\n";
    EXPECT_EQ(a.row(), expected_row);
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(a.index(), head));
    EXPECT_EQ(head.version, 1u);
    EXPECT_EQ(head.entries.size(), 3u);  // the exe, the folder plugins and its dll
    const std::string bytes = dbcache_test::read_file(a.index());

    ASSERT_TRUE(a.server.start());
    ASSERT_TRUE(a.publish());
    EXPECT_EQ(a.row(), expected_row);
    EXPECT_EQ(dbcache_test::read_file(a.index()), bytes);
    EXPECT_EQ(a.server.sql("select count(*) from pkg_info;"), "1\n");
}

// With its index removed, the next start builds the index again under the next version.
TEST(DbcachePublish, removed_index_publishes_next_version) {
    Agent a;
    a.fill();
    ASSERT_TRUE(a.server.start());
    ASSERT_TRUE(a.publish());
    std::filesystem::remove(a.index());
    ASSERT_TRUE(a.server.start());
    ASSERT_TRUE(a.publish());
    PkgInfo pkg;
    ASSERT_TRUE(a.server.cache().get_special_pkg_info(10, pkg));
    EXPECT_EQ(pkg.pkg_idc_version, 2u);
    EXPECT_EQ(pkg.pkg_local_version, 2u);
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(a.index(), head));
    EXPECT_EQ(head.version, 2u);
    EXPECT_EQ(a.server.sql("select pkg_idc_version, pkg_local_version from pkg_info;"), "2|2\n");
}

// An agent package whose folder lies elsewhere is moved to the standard folder first.
TEST(DbcachePublish, package_pointing_elsewhere_moves_to_standard_folder) {
    Agent a;
    a.fill();
    ASSERT_TRUE(a.server.start());
    PkgInfo old;
    old.pkg_id = 4;
    old.pkg_name = "ZEDOZIZovAvozer";
    old.pkg_resource_type = 1;
    old.pkg_specialtype = 10;
    old.pkg_idc_version = 6;
    old.pkg_local_version = 6;
    old.pkg_down_status = 1;
    old.pkg_down_path = "D:\\old\\CYQNBarClient";
    ASSERT_TRUE(a.server.cache().set_pkg_info(old));
    ASSERT_TRUE(a.publish());
    PkgInfo pkg;
    ASSERT_TRUE(a.server.cache().get_special_pkg_info(10, pkg));
    EXPECT_EQ(pkg.pkg_down_path, a.folder());
    EXPECT_EQ(pkg.pkg_idc_version, 7u);
    EXPECT_EQ(a.server.sql("select pkg_id, pkg_idc_version, pkg_down_path from pkg_info;"),
              "4|7|" + a.folder() + "\n");
    EXPECT_TRUE(std::filesystem::exists(a.index()));
}

// An empty or missing agent folder publishes nothing.
TEST(DbcachePublish, empty_folder_creates_no_package) {
    Agent a;
    ASSERT_TRUE(a.server.start());
    EXPECT_FALSE(a.publish());
    std::filesystem::create_directories(a.folder());
    EXPECT_FALSE(a.publish());
    EXPECT_EQ(a.server.sql("select count(*) from pkg_info;"), "0\n");
    EXPECT_FALSE(std::filesystem::exists(a.index()));
}

// A first publication whose row is not stored fails and writes no index: the next start tries
// again instead of serving an index no package names.
TEST(DbcachePublish, first_publication_not_stored_writes_no_index) {
    Agent a;
    a.fill();
    ASSERT_TRUE(a.server.start());
    ASSERT_EQ(a.server.sql("create trigger refuse before insert on pkg_info begin select raise(abort, 'full'); end;"),
              "");
    EXPECT_FALSE(a.publish());
    EXPECT_FALSE(std::filesystem::exists(a.index()));
    PkgInfo pkg;
    EXPECT_FALSE(a.server.cache().get_special_pkg_info(10, pkg));
    EXPECT_EQ(a.server.sql("select count(*) from pkg_info;"), "0\n");
}

}  // namespace
