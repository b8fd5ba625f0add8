// The server patch manager over a real data cache and real files: a patch runs only from its own
// staging folder and only when the digest the operator accepted (computed here with find, sort
// and sha256sum) matches the staged tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dbcache/dbcache_pkg_fixture.h"
#include "lumisk_core/log_capture.h"
#include "platform/drive_map.h"
#include "serverpatch/CServerpatchMgr.h"
#include "serverpatch/PatchDigest.h"
#include "support/eventually.h"
#include "ustd/log.h"

namespace {

namespace fs = std::filesystem;
using cy::bspatch::CServerpatchMgr;

class ServerPatch : public dbcache_test::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        load_cache();
        cache_->set_local_game_path("D");
        drives_ = std::make_unique<platform::DriveMap>(dir_.path(), dir_.file("orvandel.ini"));
        drives_->set_creatable_letters("D");
    }

    // A patch package in D:\Games\<name> whose program is a script appending its working folder
    // to the marker file named by its parameter.
    void add_script_patch(uint32_t id, const std::string& name) {
        const std::string folder = "drives/D/Games/" + name;
        fs::create_directories(dir_.file(folder + "/bin"));
        dir_.write(folder + "/bin/run.sh", "#!/bin/sh\npwd >> \"$1\"\n");
        fs::permissions(dir_.file(folder + "/bin/run.sh"), fs::perms::owner_all);
        dir_.write(folder + "/data.txt", "payload " + name);
        add_record(id, name, "bin\\run.sh", dir_.file("marker_" + name));
    }

    void add_record(uint32_t id, const std::string& name, const std::string& exe, const std::string& param) {
        cy::dbdatacache::PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = name;
        p.pkg_specialtype = 3;
        p.pkg_down_path = "D:\\Games\\" + name + "\\";
        p.pkg_main_exe = exe;
        p.pkg_run_param = param;
        ASSERT_TRUE(cache_->set_pkg_info(p));
    }

    // The digest as an operator computes it.
    std::string shell_digest(const std::string& folder) {
        const std::string cmd = "cd '" + dir_.file(folder) +
                                "' && find . -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -d' ' -f1 > '" +
                                dir_.file("digest.out") + "'";
        if (std::system(cmd.c_str()) != 0) return "failed";
        std::string d = dir_.read("digest.out");
        while (!d.empty() && d.back() == '\n') d.pop_back();
        return d;
    }

    std::unique_ptr<CServerpatchMgr> make(std::vector<std::string> accepted) {
        CServerpatchMgr::Settings settings;
        settings.staging_root = dir_.file("staging");
        settings.accepted_digests = std::move(accepted);
        return std::make_unique<CServerpatchMgr>(*cache_, *drives_, settings);
    }

    // Polls for a file the detached program writes (at most 20 s).
    bool wait_for_file(const std::string& path, size_t lines) {
        return support::eventually([&] {
            if (!fs::exists(path)) return false;
            const std::string text = dir_.read(fs::relative(path, dir_.path()).string());
            return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
    }

    std::unique_ptr<platform::DriveMap> drives_;
};

// The manifest digest equals what find | sort | sha256sum | sha256sum prints.
TEST_F(ServerPatch, digest_matches_sha256sum_of_the_sorted_manifest) {
    add_script_patch(2001, "P");
    dir_.write("drives/D/Games/P/a.txt", "x");  // sorts before "a/"-like names by bytes
    fs::create_directories(dir_.file("drives/D/Games/P/a"));
    dir_.write("drives/D/Games/P/a/b", "y");
    std::string hex;
    std::string reason;
    ASSERT_TRUE(cy::bspatch::tree_digest(dir_.file("drives/D/Games/P"), hex, reason)) << reason;
    EXPECT_EQ(hex, shell_digest("drives/D/Games/P"));
    EXPECT_EQ(cy::bspatch::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A link in the tree has no digest.
    fs::create_symlink("/etc/passwd", dir_.file("drives/D/Games/P/link"));
    EXPECT_FALSE(cy::bspatch::tree_digest(dir_.file("drives/D/Games/P"), hex, reason));
}

// With no accepted digest (the default) or another one, nothing runs; one Warning line names
// the package, its digest and the setting, and the refusal goes to the update log once.
TEST_F(ServerPatch, unlisted_digest_does_not_run_and_is_logged) {
    add_script_patch(2001, "P");
    const std::string digest = shell_digest("drives/D/Games/P");
    for (const std::vector<std::string>& accepted :
         {std::vector<std::string>{}, std::vector<std::string>{std::string(64, '0')}}) {
        lumisk_test::LogCapture log;
        auto mgr = make(accepted);
        std::vector<std::pair<uint32_t, std::string>> reports;
        mgr->set_refusal_report([&reports](uint32_t id, const std::string& text) { reports.emplace_back(id, text); });
        EXPECT_FALSE(mgr->process_patch(2001));
        ustd::log::flush();
        // The log line that names the package.
        const std::string text = log.text();
        const size_t at = text.find("barserver patch 2001 (P, bin\\run.sh) not run: digest " + digest);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t begin = text.rfind('\n', at);
        const std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                             text.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
        EXPECT_NE(line.find("is not in orvandel.ini [Patches] AcceptedDigests"), std::string::npos) << line;
        EXPECT_NE(line.find("Warning"), std::string::npos) << line;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 2001u);
        EXPECT_NE(reports[0].second.find("[Patches] AcceptedDigests"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir_.file("marker_P")));
        EXPECT_TRUE(fs::is_empty(dir_.file("staging")));
    }
}

// With its digest listed the staged program runs once, in its staging folder, never in the
// package folder; a second patch at once gets a folder of its own.
TEST_F(ServerPatch, listed_digest_runs_the_staged_program_once) {
    add_script_patch(2001, "P");
    add_script_patch(2002, "Q");
    auto mgr = make({shell_digest("drives/D/Games/P"), shell_digest("drives/D/Games/Q")});
    ASSERT_TRUE(mgr->start());
    mgr->post_task(CServerpatchMgr::PatchTask{0, 2001});
    mgr->post_task(CServerpatchMgr::PatchTask{0, 2002});
    ASSERT_TRUE(wait_for_file(dir_.file("marker_P"), 1));
    ASSERT_TRUE(wait_for_file(dir_.file("marker_Q"), 1));
    mgr->stop();
    const std::string p = dir_.read("marker_P");
    const std::string q = dir_.read("marker_Q");
    EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 1);
    const std::string staging_root = fs::canonical(dir_.file("staging")).string();
    EXPECT_EQ(p.rfind(staging_root + "/Ravezodozuvire_", 0), 0u) << p;
    EXPECT_EQ(q.rfind(staging_root + "/Ravezodozuvire_", 0), 0u) << q;
    EXPECT_NE(p.substr(0, p.find("/bin")), q.substr(0, q.find("/bin")));
    // An older staging folder whose program ended goes at the next patch.
    add_script_patch(2004, "R");
    mgr = make({shell_digest("drives/D/Games/R")});
    EXPECT_TRUE(mgr->process_patch(2004));
    ASSERT_TRUE(wait_for_file(dir_.file("marker_R"), 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("staging")), fs::directory_iterator()), 1);
}

// A patch library's Process gets the staging folder.
TEST_F(ServerPatch, library_process_gets_the_staging_folder) {
    fs::create_directories(dir_.file("drives/D/Games/L"));
    fs::copy_file(PATCH_TEST_LIBRARY, dir_.file("drives/D/Games/L/patch.so"));
    add_record(2003, "L", "patch.so", "");
    const std::string out = dir_.file("process.out");
    ::setenv("PATCH_TEST_OUT", out.c_str(), 1);
    auto mgr = make({shell_digest("drives/D/Games/L")});
    EXPECT_TRUE(mgr->process_patch(2003));
    ::unsetenv("PATCH_TEST_OUT");
    EXPECT_EQ(dir_.read("process.out"), mgr->last_staging() + "\n");
    EXPECT_EQ(mgr->last_staging().rfind(dir_.file("staging") + "/Ravezodozuvire_", 0), 0u);
}

// A package folder off the game drives or a program outside its folder never runs.
TEST_F(ServerPatch, refuses_folders_off_the_game_drives) {
    add_script_patch(2001, "P");
    fs::create_directories(dir_.file("drives/C/Games/P"));
    fs::copy(dir_.file("drives/D/Games/P"), dir_.file("drives/C/Games/P"), fs::copy_options::recursive);
    auto mgr = make({shell_digest("drives/D/Games/P")});
    EXPECT_FALSE(mgr->copy_and_run_path("C:\\Games\\P\\", "bin\\run.sh", dir_.file("marker_P")));
    EXPECT_FALSE(mgr->copy_and_run_path("D:\\Games\\P\\", "..\\..\\P\\bin\\run.sh", dir_.file("marker_P")));
    EXPECT_FALSE(mgr->copy_and_run_path("", "bin\\run.sh", ""));
    EXPECT_FALSE(fs::exists(dir_.file("marker_P")));
}

}  // namespace
