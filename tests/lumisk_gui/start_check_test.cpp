// The check of the server installation before the log-in, over real ini files, with a stub
// fix-up program that records its arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QSettings>

#include "app/ConsoleSettings.h"
#include "app/ShortcutIconCache.h"
#include "app/StartCheck.h"
#include "pe_fixture.h"

using namespace lumisk::app;
namespace fs = std::filesystem;

namespace {

class StartCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumisk_start_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "update");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "update" / name) << text; }
    std::string folder() const { return (dir_ / "update").string(); }
    fs::path dir_;
};

const std::vector<std::string> kLocal{"127.0.0.1", "192.168.1.10"};

}  // namespace

TEST_F(StartCheckTest, verdict_table) {
    struct Case {
        const char* what;
        std::string orvandel, diskless;
        bool pass;
        std::string foreign;
    } cases[] = {
        {"no files", "", "", true, ""},
        {"type 1, all local", "[Main]\nType=1\nMainServerIp=192.168.1.10\nLocalServerIp=192.168.1.10\n",
         "[ServerIP]\n127.0.0.1=1\n", true, ""},
        {"type 2, foreign", "[Main]\nType=2\nMainServerIp=10.9.9.9\nLocalServerIp=10.9.9.8\n", "", true, ""},
        {"type 1, foreign main", "[Main]\nType=1\nMainServerIp=10.9.9.9\nLocalServerIp=192.168.1.10\n", "", false,
         "10.9.9.9"},
        {"type 1, foreign server list", "[Main]\nType=1\nMainServerIp=192.168.1.10\nLocalServerIp=192.168.1.10\n",
         "[ServerIP]\n192.168.1.10=1\n192.168.1.77=2\n", false, "192.168.1.77"},
        {"type 1, empty address", "[Main]\nType=1\nMainServerIp=192.168.1.10\n", "", false, ""},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "update" / "orvandel.ini");
        fs::remove(dir_ / "update" / "disklesscfg.ini");
        if (!c.orvandel.empty()) write("orvandel.ini", c.orvandel);
        if (!c.diskless.empty()) write("disklesscfg.ini", c.diskless);
        const StartCheckVerdict verdict = CheckUpdateFolder(folder(), kLocal);
        EXPECT_EQ(verdict.pass, c.pass) << c.what;
        EXPECT_EQ(verdict.foreign_address, c.foreign) << c.what;
    }
}

// A foreign address starts the fix-up program without arguments, in the update folder; the
// console ends with status 0. A fix-up program that cannot start is reported and gives status 1.
TEST_F(StartCheckTest, fix_up_program_started_or_reported) {
    write("orvandel.ini", "[Main]\nType=1\nMainServerIp=10.9.9.9\nLocalServerIp=192.168.1.10\n");
    const fs::path record = dir_ / "args.txt";
    const fs::path stub = dir_ / "modify_ip.sh";
    std::ofstream(stub) << "#!/bin/sh\necho \"$#\" > '" << record.string() << "'\npwd >> '" << record.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
    pid_t pid = 0;
    std::string shown;
    auto outcome = RunStartCheck(folder(), stub.string(), kLocal, [&](const std::string& r) { shown = r; }, &pid);
    EXPECT_FALSE(outcome.go_on);
    EXPECT_EQ(outcome.exit_status, 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "0");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(fs::path(line), fs::canonical(folder()));
    EXPECT_TRUE(shown.empty());

    outcome = RunStartCheck(folder(), (dir_ / "missing.sh").string(), kLocal, [&](const std::string& r) { shown = r; });
    EXPECT_FALSE(outcome.go_on);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_FALSE(shown.empty());

    write("orvandel.ini", "[Main]\nType=1\nMainServerIp=127.0.0.1\nLocalServerIp=192.168.1.10\n");
    outcome = RunStartCheck(folder(), (dir_ / "missing.sh").string(), kLocal, {});
    EXPECT_TRUE(outcome.go_on);
}

// The shortcut icon cache in the server's folder: paths by type, .ico copied, programs'
// icons extracted, and the old icon kept when the new one cannot be made.
TEST_F(StartCheckTest, shortcut_icon_cache) {
    const ShortcutIconCache cache(folder());
    EXPECT_EQ(cache.get_icon_cache_path(2, 17), folder() + "/Image/ShortCut/Pkg/17.ico");
    EXPECT_EQ(cache.get_icon_cache_path(5, 17), "");
    EXPECT_EQ(cache.get_default_icon_path(3, 4), "");
    EXPECT_EQ(cache.get_default_icon_path(3, 2), folder() + "/Image/ShortCut/Default/default_custom_folder_shortcut.ico");

    const fs::path ico = dir_ / "b.ICO";
    const std::string head("\0\0\1\0\1\0", 6);
    std::ofstream(ico, std::ios::binary) << head << "icon-bytes";
    ASSERT_TRUE(cache.replace_shortcut_icon(2, 17, ico.string()));
    std::ifstream copied(cache.get_icon_cache_path(2, 17), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, head + "icon-bytes");
    // A file named .ico without an icon file's head is not taken; the old icon stays.
    const fs::path text = dir_ / "text.ico";
    std::ofstream(text, std::ios::binary) << "not an icon";
    EXPECT_FALSE(cache.replace_shortcut_icon(2, 17, text.string()));
    EXPECT_EQ(fs::file_size(cache.get_icon_cache_path(2, 17)), head.size() + 10);

    const fs::path exe = dir_ / "game.exe";
    const auto pe = lumisk_test::BuildPe({lumisk_test::BitmapFixture(16, 4, 1)});
    std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
    ASSERT_TRUE(cache.replace_shortcut_icon(2, 17, exe.string()));
    EXPECT_EQ(fs::file_size(cache.get_icon_cache_path(2, 17)), 6u + 16u + 296u);

    // A program without icons and a missing source: false, the old icon stays.
    const fs::path plain = dir_ / "plain.exe";
    const auto no_icons = lumisk_test::BuildPe({});
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(no_icons.data()),
                                                 static_cast<std::streamsize>(no_icons.size()));
    EXPECT_FALSE(cache.replace_shortcut_icon(2, 17, plain.string()));
    EXPECT_FALSE(cache.replace_shortcut_icon(2, 17, (dir_ / "missing.ico").string()));
    EXPECT_FALSE(cache.replace_shortcut_icon(9, 17, ico.string()));
    EXPECT_EQ(fs::file_size(cache.get_icon_cache_path(2, 17)), 6u + 16u + 296u);
}

// Without a setting the server's folder is "三层更新" beside the console's folder, as installed;
// a console built in a source tree (build/<type>/lumisk/app) while scripts/run keeps the server in
// the tree's run/ finds that folder instead. A setting always wins.
TEST_F(StartCheckTest, default_server_folder_finds_the_run_layout) {
    const std::string tree = dir_.string();
    const std::string console = tree + "/build/release/lumisk/app";
    const std::string installed = tree + "/build/release/lumisk/" + reinterpret_cast<const char*>(u8"三层更新");
    fs::create_directories(console);
    const QString no_settings = QString::fromStdString(tree + "/none.ini");
    EXPECT_EQ(ServerFolderSetting(no_settings, console), installed);  // nothing there: as installed
    fs::create_directories(tree + "/run");
    std::ofstream(tree + "/run/orvandel.ini") << "[Main]\nType=1\n";
    std::ofstream(tree + "/run/orvandel") << "#!/bin/sh\n";
    EXPECT_EQ(ServerFolderSetting(no_settings, console), tree + "/run");
    fs::create_directories(installed);
    EXPECT_EQ(ServerFolderSetting(no_settings, console), installed);  // an installation beside wins
    fs::remove_all(installed);
    const std::string settings = tree + "/set.ini";
    std::ofstream(settings) << "[Console]\nServerFolder=/srv/cafe\n";
    EXPECT_EQ(ServerFolderSetting(QString::fromStdString(settings), console), "/srv/cafe");
    // Only the tree the console was built in counts, not a run/ further up.
    EXPECT_EQ(ServerFolderSetting(no_settings, tree + "/a/b/c/d/e/app"), tree + "/a/b/c/d/e/" + reinterpret_cast<const char*>(u8"三层更新"));
}
