// The local package editor and its index maker: the server-path rules as tables, the index the
// console writes for a folder (block edges, nested index files, progress, the independent reader,
// the same bytes as the shared maker gives the server), and both dialogs on the offscreen platform.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"
#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"
#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/LocalPkgRules.h"
#include "local_pkg_editor.h"
#include "resource_fixture.h"
#include "common/ServerDrivePaths.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_gui/gui_test_support.h"
#include "pkgidx/pkg_idx_file.h"
#include "pkgidx/pkg_idx_maker.h"
#include "platform/drive_map.h"

namespace lumisk::resource {
namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

std::string gbk_of(const QString& text) {
    return controls::gbk::fromQString(text).value_or("?");
}

// The editor filled through its pickers with a package folder, the program "run.exe" in it and an
// icon; what it says, the indexes it makes and the records it sends are kept. The console knows
// the packages listed (none by default); the editor edits pkg_id (0: a new package).
struct RecordedEditor {
    RecordedEditor(platform::DriveMap& drives, const std::string& folder, const std::string& icon,
                   uint32_t pkg_id = 0, const std::vector<pkt::bsbv::PkgInfoItem>& listed = {})
        : dialog(listing(model, listed), drives, pkg_id) {
        dialog.inform = [this](const std::string&, const std::string& text) { messages.push_back(text); };
        lumisk_test::pick_local_pkg(dialog, folder, folder + "/run.exe", icon);
        dialog.make_index = [this](const std::string& native) {
            ++indexed;
            return make_local_pkg_index(native, {}).accepted_size();
        };
        dialog.send = [this](const pkt::bsbv::PkgInfoItem& pkg) {
            sent.push_back(pkg);
            return true;
        };
    }
    // OK pressed: no message, the dialog accepted and one package sent.
    ::testing::AssertionResult accepted_and_sent_once() const {
        if (!messages.empty()) return ::testing::AssertionFailure() << "told: " << messages.front();
        if (dialog.result() != QDialog::Accepted) return ::testing::AssertionFailure() << "not accepted";
        if (sent.size() != 1) return ::testing::AssertionFailure() << sent.size() << " packages sent";
        return ::testing::AssertionSuccess();
    }
    static cy::bv::DataMgr& listing(cy::bv::DataMgr& model, const std::vector<pkt::bsbv::PkgInfoItem>& listed) {
        model.set_pkg_info_list(listed);
        return model;
    }
    cy::bv::DataMgr model;
    DlgLocalPkgModify dialog;
    std::vector<std::string> messages;
    int indexed = 0;
    std::vector<pkt::bsbv::PkgInfoItem> sent;
};

// A drive map with D and E set in the ini; E's folder lies inside D's.
class LocalPkg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        std::filesystem::create_directories(root_ + "/D/sub/E");
        write_file(root_ + "/orvandel.ini", "[Drives]\nD=" + root_ + "/D\nE=" + root_ + "/D/sub/E\n");
        drives_ = std::make_unique<platform::DriveMap>(root_, root_ + "/orvandel.ini");
    }
    QTemporaryDir dir_;
    std::string root_;
    std::unique_ptr<platform::DriveMap> drives_;
};

TEST_F(LocalPkg, NativeFoldersBecomeServerPaths) {
    const struct {
        std::string native;
        std::string windows;
    } cases[] = {
        {"/D/Games/Abc", "D:\\Games\\Abc\\"},
        {"/D/Games/Abc/", "D:\\Games\\Abc\\"},
        {"/D", "D:\\"},
        {"/D/sub/E/x", "E:\\x\\"},     // the nested drive wins
        {"/Dx/Games", ""},              // a sibling of D's folder is no drive
        {"/elsewhere", ""},
        {"/D/a/../b", ""},              // no step up
        {"/D/a\\b", ""},                // a backslash inside a name
        {reinterpret_cast<const char*>(u8"/D/游戏/中文版"), "D:\\游戏\\中文版\\"},  // UTF-8 on disk, GBK for the server
        {reinterpret_cast<const char*>(u8"/D/😀"), ""},                        // no GBK form
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::windows_folder_of(*drives_, root_ + c.native), c.windows) << c.native;
    }
    EXPECT_EQ(common::windows_path_of(*drives_, root_ + "/D/Games/Abc/bin/run.exe"), "D:\\Games\\Abc\\bin\\run.exe");
}

// A drive mapped to "/" holds every absolute folder; a drive inside it still wins for its own.
TEST(LocalPkgPaths, DriveMappedToTheRootHoldsEveryFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    write_file(root + "/orvandel.ini", "[Drives]\nD=/\nE=" + root + "/E\n");
    std::filesystem::create_directories(root + "/E");
    platform::DriveMap drives(root, root + "/orvandel.ini");
    const struct {
        std::string native;
        std::string windows;
    } cases[] = {
        {"/", "D:\\"},
        {"/srv/games", "D:\\srv\\games\\"},
        {"/srv/games/", "D:\\srv\\games\\"},
        {root + "/E/x", "E:\\x\\"},
        {"/srv/a/../b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::windows_folder_of(drives, c.native), c.windows) << c.native;
    EXPECT_EQ(common::windows_path_of(drives, "/srv/run.exe"), "D:\\srv\\run.exe");
}

TEST(LocalPkgRules, NamesProgramsAndChecks) {
    EXPECT_EQ(folder_name_of("D:\\Games\\Abc\\"), "Abc");
    EXPECT_EQ(folder_name_of("D:\\Games\\Abc"), "Abc");
    EXPECT_EQ(folder_name_of("D:\\"), "");

    const struct {
        std::string folder, picked;
        std::optional<std::string> relative;
    } programs[] = {
        {"D:\\Games\\Abc\\", "d:\\games\\abc\\bin\\run.exe", "bin\\run.exe"},
        {"D:\\Games\\Abc", "D:\\Games\\Abc\\run.exe", "run.exe"},
        {"D:\\Games\\Ab", "D:\\Games\\Abc\\run.exe", std::nullopt},  // a sibling folder
        {"D:\\Games\\Abc\\", "E:\\Games\\Abc\\run.exe", std::nullopt},
        {"D:\\Games\\Abc\\", "D:\\Games\\Abc\\", std::nullopt},
        {"", "D:\\x.exe", "D:\\x.exe"},
        // GBK: 0x81 0x41 and 0x81 0x61 are two characters; the trailing byte is not folded.
        {"D:\\\x81\x41\\", "D:\\\x81\x61\\run.exe", std::nullopt},
        {"D:\\\x81\x41\\", "d:\\\x81\x41\\RUN.exe", "RUN.exe"},
    };
    for (const auto& c : programs) EXPECT_EQ(program_in_folder(c.folder, c.picked), c.relative) << c.picked;
    EXPECT_EQ(gbk_lower("AB\x81\x41Z"), "ab\x81\x41z");

    // Every text of the record fits the server's 255 bytes (counted as sent: trimmed, in GBK).
    std::string han128;
    for (int i = 0; i < 128; ++i) han128 += "汉";
    const std::string folder255 = "D:\\" + std::string(251, 'f') + "\\";
    const struct {
        std::string name, program, folder, params;
        LocalPkgField missing;
    } checks[] = {
        {"  ", "a.exe", "D:\\a\\", "", LocalPkgField::kName},
        {"", "", "", "", LocalPkgField::kName},
        {"a", " \t", "", "", LocalPkgField::kProgram},
        {"a", "a.exe", " ", "", LocalPkgField::kFolder},
        {"a", "a.exe", "D:\\a\\", "", LocalPkgField::kNone},
        {std::string(255, 'n'), "a.exe", folder255, std::string(255, 'p'), LocalPkgField::kNone},
        {" " + std::string(255, 'n') + " ", "a.exe", "D:\\a\\", "", LocalPkgField::kNone},  // trimmed as sent
        {std::string(256, 'n'), "a.exe", "D:\\a\\", "", LocalPkgField::kName},
        {han128, "a.exe", "D:\\a\\", "", LocalPkgField::kName},
        {"a", std::string(252, 'x') + ".exe", "D:\\a\\", "", LocalPkgField::kProgram},
        {"a", "a.exe", "D:\\" + std::string(252, 'f') + "\\", "", LocalPkgField::kFolder},
        {"a", "a.exe", "D:\\a\\", std::string(256, 'p'), LocalPkgField::kParams},
    };
    for (const auto& c : checks)
        EXPECT_EQ(check_local_pkg(c.name, c.program, c.folder, c.params).missing, c.missing) << c.name.size();
    EXPECT_EQ(check_local_pkg("", "", "", "").message, "游戏名称不能为空!");
    EXPECT_EQ(check_local_pkg("a", "a.exe", "D:\\" + std::string(252, 'f') + "\\", "").message,
              "保存路径过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！");

    pkt::bsbv::PkgInfoItem pkg;
    pkg.pkg_idc_version = 6;
    pkg.pkg_type = 3;
    fill_local_pkg(pkg, {0, " Abc ", "D:\\Games\\Abc\\", "bin\\run.exe ", " -w", 5000, 1'700'000'000});
    EXPECT_EQ(pkg.pkg_name, "Abc");
    EXPECT_EQ(pkg.pkg_main_exe, "bin\\run.exe");
    EXPECT_EQ(pkg.pkg_run_exe, "bin\\run.exe");
    EXPECT_EQ(pkg.pkg_run_param, " -w");
    EXPECT_EQ(pkg.pkg_size, 4u);
    EXPECT_EQ(pkg.pkg_idc_version, 7u);
    EXPECT_EQ(pkg.pkg_source, "本地上传");
    EXPECT_EQ(pkg.change_time, 1'700'000'000u);
    EXPECT_EQ(pkg.pkg_type, 3u);  // not the editor's
}

// The console's index of a folder: block edges, nested and upper-case index names, progress and
// the same bytes as the shared maker's index saved the server's way.
TEST_F(LocalPkg, ConsoleIndexMatchesServerMaker) {
    const std::string folder = root_ + "/D/Games/Abc";
    write_file(folder + "/a32768.bin", pattern(32768));
    write_file(folder + "/b43689.bin", pattern(43689));
    write_file(folder + "/c43690.bin", pattern(43690));
    write_file(folder + "/empty.txt", "");
    write_file(folder + "/sub/cyqndspkg.idx", "old nested index");
    write_file(folder + "/cyqndspkg.idx", "previous index");

    std::vector<std::pair<std::string, uint32_t>> steps;
    const LocalPkgIndexResult result =
        make_local_pkg_index(folder, [&](const std::string& text, uint32_t percent) { steps.emplace_back(text, percent); });
    ASSERT_TRUE(result.built);
    ASSERT_TRUE(result.saved);
    EXPECT_EQ(result.accepted_size(), 32768u + 43689u + 43690u);

    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", head));
    EXPECT_EQ(head.entries.size(), 5u);  // four files and "sub", neither index
    EXPECT_EQ(head.blocks.size(), 1u + 1u + 2u);
    for (const auto& entry : head.entries) EXPECT_EQ(entry.path.front(), '\\') << entry.path;

    // The server's own run of the maker over the same folder (it passes over the index files), so
    // the folder's listing order and the files' times are the same for both.
    pkt::pkgidx::PkgIdxHead server_head;
    uint64_t server_total = 0;
    ASSERT_TRUE(pkt::pkgidx::make_pkg_idx(folder, server_head, server_total));
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(root_ + "/server.idx", server_head));
    EXPECT_EQ(read_file(root_ + "/server.idx"), read_file(folder + "/cyqndspkg.idx"));

    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<std::string, uint32_t>{"遍历目录。。。。", 0}));
    EXPECT_EQ(steps.back(), (std::pair<std::string, uint32_t>{"索引制作完成", 100}));
    std::vector<uint32_t> percents;
    for (size_t i = 1; i + 1 < steps.size(); ++i) percents.push_back(steps[i].second);
    EXPECT_EQ(percents, (std::vector<uint32_t>{1, 21, 41, 61, 81}));

    if (std::string(LUMISK_PYTHON).empty()) return;
    const std::string command = std::string("'") + LUMISK_PYTHON + "' '" + LUMISK_INDEX_CHECKER + "' '" + folder +
                                "/cyqndspkg.idx' '" + folder + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalPkg, UnreadableFileGivesNoIndex) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string folder = root_ + "/D/Locked";
    write_file(folder + "/a.bin", pattern(100));
    write_file(folder + "/cyqndspkg.idx", "previous index");
    ::chmod((folder + "/a.bin").c_str(), 0);
    const LocalPkgIndexResult result = make_local_pkg_index(folder, {});
    EXPECT_FALSE(result.built);
    EXPECT_EQ(result.accepted_size(), 0u);
    EXPECT_EQ(read_file(folder + "/cyqndspkg.idx"), "previous index");
}

TEST_F(LocalPkg, FailedSaveGivesSizeZeroAndKeepsOldIndex) {
    // The index path is a folder: the rename over it fails, the folder stays.
    const std::string folder = root_ + "/D/Blocked";
    write_file(folder + "/a.bin", pattern(100));
    write_file(folder + "/cyqndspkg.idx/keep", "x");
    const LocalPkgIndexResult result = make_local_pkg_index(folder, {});
    EXPECT_TRUE(result.built);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.accepted_size(), 0u);
    EXPECT_EQ(read_file(folder + "/cyqndspkg.idx/keep"), "x");
}

// A console killed while it writes the index leaves the previous index whole.
TEST_F(LocalPkg, KilledDuringTheWriteKeepsThePreviousIndex) {
    const std::string folder = root_ + "/D/Killed";
    write_file(folder + "/a.bin", pattern(70000));
    write_file(folder + "/cyqndspkg.idx", "previous index");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        make_local_pkg_index(folder, {}, [](int fd, const void* data, size_t size) -> ssize_t {
            (void)::write(fd, data, size / 2);
            ::raise(SIGKILL);
            return -1;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_file(folder + "/cyqndspkg.idx"), "previous index");

    // The cut write's temporary file does not become a file of the package.
    size_t leftovers = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        leftovers += item.path().filename().string().starts_with("cyqndspkg.idx.tmp.") ? 1 : 0;
    }
    EXPECT_EQ(leftovers, 1u);
    ASSERT_TRUE(make_local_pkg_index(folder, {}).saved);
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", head));
    ASSERT_EQ(head.entries.size(), 1u);
    EXPECT_EQ(head.entries[0].path, "\\a.bin");
}

// The dialog runs the maker on its thread, shows the steps and closes itself.
TEST_F(LocalPkg, IndexDialogClosesAfterSaving) {
    const std::string folder = root_ + "/D/Games/Abc";
    write_file(folder + "/a.bin", pattern(5000));
    DLgLocalPkgMakeIdx dialog(folder);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_FALSE(dialog.running());
    EXPECT_EQ(dialog.total_size(), 5000u);
    EXPECT_EQ(gbk_of(dialog.percentLabel().text()), "100%");
    EXPECT_FALSE(dialog.lineList().findItems(controls::gbk::toQString("索引制作完成"), Qt::MatchExactly).isEmpty());
    EXPECT_TRUE(std::filesystem::exists(folder + "/cyqndspkg.idx"));
    lumisk_test::SaveScreenshot(dialog, "resource_local_index");
}

// A save that fails is shown over the dialog, which still closes, with no size for the editor.
TEST_F(LocalPkg, IndexDialogShowsAFailedSave) {
    const std::string folder = root_ + "/D/Blocked";
    write_file(folder + "/a.bin", pattern(100));
    write_file(folder + "/cyqndspkg.idx/keep", "x");
    DLgLocalPkgMakeIdx dialog(folder);
    std::vector<std::string> messages;
    dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(messages, std::vector<std::string>{"游戏索引制作失败！"});
    EXPECT_EQ(dialog.total_size(), 0u);
}

// A folder outside the server's drives has its own refusal, not the program-mismatch text.
TEST_F(LocalPkg, EditorRefusesAFolderOffTheServersDrives) {
    cy::bv::DataMgr model;
    DlgLocalPkgModify dialog(model, *drives_, 0);
    std::vector<std::string> messages;
    dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    std::filesystem::create_directories(root_ + "/elsewhere");
    dialog.pick_folder = [&] { return root_ + "/elsewhere/"; };
    dialog.OnBnClickedFolder();
    EXPECT_EQ(messages, std::vector<std::string>{"所选目录不在服务器的磁盘上，请选择服务器磁盘上的游戏目录！"});
    EXPECT_TRUE(dialog.folderEdit().text().isEmpty());
}

TEST_F(LocalPkg, EditorAddsAPackageBelowADrive) {
    cy::bv::DataMgr model;
    const std::string folder = root_ + "/D/Games/Abc";
    write_file(folder + "/bin/run.exe", pattern(5000));
    DlgLocalPkgModify dialog(model, *drives_, 0);
    std::vector<std::string> messages;
    dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    dialog.now = [] { return 1'700'000'000u; };

    dialog.pick_folder = [&] { return folder + "/"; };
    dialog.OnBnClickedFolder();
    EXPECT_EQ(gbk_of(dialog.nameEdit().text()), "Abc");
    EXPECT_EQ(gbk_of(dialog.folderEdit().text()), "D:\\Games\\Abc\\");

    dialog.pick_program = [&](const std::string&) { return root_ + "/D/Other/x.exe"; };
    dialog.OnBnClickedProgram();
    EXPECT_EQ(messages, std::vector<std::string>{"游戏执行文件和游戏路径不一致！"});
    EXPECT_TRUE(dialog.programEdit().text().isEmpty());

    dialog.OnBnClickedOk();  // no program yet
    EXPECT_EQ(messages.back(), "游戏可执行文件不能为空!");

    dialog.pick_program = [&](const std::string& start) {
        EXPECT_EQ(start, folder);
        return folder + "/bin/run.exe";
    };
    dialog.OnBnClickedProgram();
    EXPECT_EQ(gbk_of(dialog.programEdit().text()), "bin\\run.exe");

    // An icon taken from an .ico is kept for OK, which puts it as Pkgicons\pkg.ico in the
    // package folder.
    write_file(root_ + "/picked.ico", "icon bytes");
    dialog.pick_icon_source = [&](const std::string&) { return root_ + "/picked.ico"; };
    dialog.OnBnClickedIcon();
    EXPECT_TRUE(dialog.hasIcon());
    EXPECT_FALSE(std::filesystem::exists(folder + "/Pkgicons/pkg.ico"));
    // A program without icon resources leaves the icon as it was.
    dialog.pick_icon_source = [&](const std::string&) { return folder + "/bin/run.exe"; };
    dialog.OnBnClickedIcon();

    std::string indexed;
    dialog.make_index = [&](const std::string& native) {
        indexed = native;
        return make_local_pkg_index(native, {}).accepted_size();
    };
    dialog.OnBnClickedOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(read_file(folder + "/Pkgicons/pkg.ico"), "icon bytes");
    EXPECT_EQ(indexed, folder + "/");
    const pkt::bsbv::PkgInfoItem& pkg = dialog.record();
    EXPECT_EQ(pkg.pkg_id, 0u);
    EXPECT_EQ(pkg.pkg_name, "Abc");
    EXPECT_EQ(pkg.pkg_down_path, "D:\\Games\\Abc\\");
    EXPECT_EQ(pkg.pkg_run_exe, "bin\\run.exe");
    EXPECT_EQ(pkg.pkg_idc_version, 1u);
    EXPECT_EQ(pkg.pkg_size, (5000u + 10u) / 1024);  // the program and the icon
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", head));
    ASSERT_FALSE(head.entries.empty());
    for (const auto& entry : head.entries) EXPECT_NE(entry.path.front(), '\\') << entry.path;  // "bin", not "\bin"
    lumisk_test::SaveScreenshot(dialog, "resource_local_editor");
}

// A package in a Chinese folder: the picked UTF-8 folder and program show as their Chinese names
// and are stored in GBK, the icon picker starts at the program on disk, and the index made of
// the folder names its files in GBK.
TEST_F(LocalPkg, EditorTakesAPackageInAChineseFolder) {
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    cy::bv::DataMgr model;
    const std::string folder = root_ + "/D/" + utf8(u8"游戏/中文版");
    write_file(folder + "/" + utf8(u8"启动.exe"), pattern(3000));
    DlgLocalPkgModify dialog(model, *drives_, 0);
    std::vector<std::string> messages;
    dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    dialog.pick_folder = [&] { return folder; };
    dialog.OnBnClickedFolder();
    EXPECT_EQ(dialog.nameEdit().text(), QString::fromUtf8(u8"中文版"));
    EXPECT_EQ(dialog.folderEdit().text(), QString::fromUtf8(u8"D:\\游戏\\中文版\\"));
    dialog.pick_program = [&](const std::string& start) {
        EXPECT_EQ(start, folder);
        return folder + "/" + utf8(u8"启动.exe");
    };
    dialog.OnBnClickedProgram();
    EXPECT_EQ(dialog.programEdit().text(), QString::fromUtf8(u8"启动.exe"));
    std::string icon_start;
    dialog.pick_icon_source = [&](const std::string& start) {
        icon_start = start;
        return std::string();
    };
    dialog.OnBnClickedIcon();
    EXPECT_EQ(icon_start, folder + "/" + utf8(u8"启动.exe"));
    dialog.make_index = [&](const std::string& native) { return make_local_pkg_index(native, {}).accepted_size(); };
    dialog.OnBnClickedOk();
    EXPECT_TRUE(messages.empty()) << messages.front();
    const pkt::bsbv::PkgInfoItem& pkg = dialog.record();
    EXPECT_EQ(pkg.pkg_name, "中文版");  // GBK literals
    EXPECT_EQ(pkg.pkg_down_path, "D:\\游戏\\中文版\\");
    EXPECT_EQ(pkg.pkg_run_exe, "启动.exe");
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", head));
    std::vector<std::string> names;
    for (const auto& entry : head.entries) names.push_back(entry.path);
    EXPECT_NE(std::find(names.begin(), names.end(), "启动.exe"), names.end());
    dialog.show();
    lumisk_test::SaveScreenshot(dialog, "resource_local_editor_chinese");
}

// A picked icon is a file of the package: left with Escape, the folder keeps its icon (and the
// index that lists it); with OK the icon goes into the folder before the folder is indexed.
TEST_F(LocalPkg, PickedIconWaitsForTheOk) {
    const std::string folder = root_ + "/D/Games/Icon";
    write_file(folder + "/run.exe", pattern(3000));
    write_file(folder + "/Pkgicons/pkg.ico", "old icon");
    write_file(root_ + "/picked.ico", "new icon bytes");
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Escape");
        cy::bv::DataMgr model;
        DlgLocalPkgModify dialog(model, *drives_, 0);
        dialog.inform = [](const std::string&, const std::string& text) { ADD_FAILURE() << text; };
        dialog.confirm = [](const std::string&, const std::string&) { return true; };
        lumisk_test::pick_local_pkg(dialog, folder, folder + "/run.exe", root_ + "/picked.ico");
        EXPECT_TRUE(dialog.hasIcon());
        EXPECT_EQ(read_file(folder + "/Pkgicons/pkg.ico"), "old icon");
        if (!ok) {
            dialog.show();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(read_file(folder + "/Pkgicons/pkg.ico"), "old icon");
            continue;
        }
        uint64_t icon_bytes_indexed = 0;
        dialog.make_index = [&](const std::string& native) {
            icon_bytes_indexed = read_file(folder + "/Pkgicons/pkg.ico").size();
            return make_local_pkg_index(native, {}).accepted_size();
        };
        dialog.OnBnClickedOk();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(read_file(folder + "/Pkgicons/pkg.ico"), "new icon bytes");
        EXPECT_EQ(icon_bytes_indexed, std::string("new icon bytes").size());
    }
}

// The server stores each text of a local package in at most 255 GBK bytes and refuses the whole
// record otherwise: OK refuses such a text, naming it, before the folder gets an icon or an index
// and before anything is sent; exactly 255 bytes pass.
TEST_F(LocalPkg, EditorRefusesATextTheServerCannotStore) {
    const std::string folder = root_ + "/D/Games/Long";
    write_file(folder + "/run.exe", pattern(3000));
    write_file(root_ + "/picked.ico", "new icon bytes");
    std::string han128;  // 128 double-byte characters: 256 bytes
    for (int i = 0; i < 128; ++i) han128 += "汉";
    struct Case {
        const char* what;
        std::string name;
        std::string params;
        const char* message;  // "" when accepted
    };
    const Case cases[] = {
        {"params of 288 bytes", "Long", std::string(288, 'p'),
         "运行参数过长：最多可保存255个字节（一个汉字占2个字节），现超出33个字节，请删去末尾的33个字符！"},
        {"name of 256 GBK bytes", han128, "",
         "游戏名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！"},
        {"params at the limit", "Long", std::string(255, 'p'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder + "/Pkgicons");
        std::filesystem::remove(folder + "/cyqndspkg.idx");
        RecordedEditor editor(*drives_, folder, root_ + "/picked.ico");
        auto& [model, dialog, messages, indexed, sent] = editor;
        dialog.nameEdit().setText(controls::gbk::toQString(c.name));
        dialog.paramEdit().setText(controls::gbk::toQString(c.params));
        dialog.show();
        dialog.OnBnClickedOk();
        if (*c.message == '\0') {
            ASSERT_TRUE(editor.accepted_and_sent_once());
            EXPECT_EQ(sent[0].pkg_run_param.size(), 255u);
            continue;
        }
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(indexed, 0);
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(std::filesystem::exists(folder + "/Pkgicons"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/cyqndspkg.idx"));
        EXPECT_TRUE(dialog.hasIcon());  // the picked icon waits for the next OK
    }
}

// A text pasted into a box may hold characters GBK has no form for (a no-break space from a web
// page, a Spanish name, an emoji). OK refuses it naming the box and the character, before the
// folder is touched or anything is sent; the entries stay as typed.
TEST_F(LocalPkg, EditorRefusesATextGbkCannotHold) {
    const std::string folder = root_ + "/D/Games/Paste";
    write_file(folder + "/run.exe", pattern(3000));
    write_file(root_ + "/picked.ico", "new icon bytes");
    struct Case {
        const char* what;
        QLineEdit& (DlgLocalPkgModify::*box)();
        QString typed;
        const char* message;
    };
    const Case cases[] = {
        {"params with a no-break space", &DlgLocalPkgModify::paramEdit, QString::fromUtf16(u"-window\u00A0-fast"),
         "运行参数含有无法保存的字符（U+00A0），请修改！"},
        {"params with a Spanish name", &DlgLocalPkgModify::paramEdit, QString::fromUtf16(u"-user Mu\u00F1oz"),
         "运行参数含有无法保存的字符（U+00F1），请修改！"},
        {"params with an emoji", &DlgLocalPkgModify::paramEdit, QString::fromUtf16(u"-\U0001F600"),
         "运行参数含有无法保存的字符（U+1F600），请修改！"},
        {"name with an emoji", &DlgLocalPkgModify::nameEdit, QString::fromUtf16(u"\u4F20\u5947\U0001F525"),
         "游戏名称含有无法保存的字符（U+1F525），请修改！"},
        {"folder with a no-break space", &DlgLocalPkgModify::folderEdit,
         QString::fromUtf16(u"D:\\Games\\Paste\u00A0\\"), "保存路径含有无法保存的字符（U+00A0），请修改！"},
        {"program with a Spanish name", &DlgLocalPkgModify::programEdit, QString::fromUtf16(u"Mu\u00F1oz.exe"),
         "执行文件含有无法保存的字符（U+00F1），请修改！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedEditor editor(*drives_, folder, root_ + "/picked.ico");
        auto& [model, dialog, messages, indexed, sent] = editor;
        (dialog.*c.box)().setText(c.typed);
        dialog.show();
        dialog.OnBnClickedOk();
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(indexed, 0);
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(std::filesystem::exists(folder + "/Pkgicons"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/cyqndspkg.idx"));
        EXPECT_EQ((dialog.*c.box)().text(), c.typed);
    }
    // The program picker keeps the program relative to the folder: such a folder is named too,
    // not taken for an empty one ("游戏执行文件和游戏路径不一致！").
    cy::bv::DataMgr model;
    DlgLocalPkgModify dialog(model, *drives_, 0);
    std::vector<std::string> messages;
    dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    dialog.folderEdit().setText(QString::fromUtf16(u"D:\\Games\\Paste\u00A0\\"));
    dialog.pick_program = [&](const std::string&) { return folder + "/run.exe"; };
    dialog.OnBnClickedProgram();
    EXPECT_EQ(messages, std::vector<std::string>{"保存路径含有无法保存的字符（U+00A0），请修改！"});
    EXPECT_TRUE(dialog.programEdit().text().isEmpty());
}

TEST_F(LocalPkg, EditorStaysOpenWithoutIndexOrOnEscapeNo) {
    cy::bv::DataMgr model;
    DlgLocalPkgModify dialog(model, *drives_, 0);
    dialog.inform = [](const std::string&, const std::string&) {};
    dialog.nameEdit().setText("A");
    dialog.folderEdit().setText("D:\\Empty\\");
    dialog.programEdit().setText("a.exe");
    int runs = 0;
    dialog.make_index = [&](const std::string&) {
        ++runs;
        return uint64_t{0};
    };
    dialog.OnBnClickedOk();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    bool asked = false;
    dialog.confirm = [&](const std::string&, const std::string& text) {
        asked = text == "退出前请确认所有改动已保存。是否马上退出?";
        return false;
    };
    dialog.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(gbk_of(dialog.nameEdit().text()), "A");
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

// The editor's file pickers name their filters in Chinese.
TEST_F(LocalPkg, EditorPickersNameTheirFiltersInChinese) {
    cy::bv::DataMgr model;
    DlgLocalPkgModify dialog(model, *drives_, 0);
    const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    int shot = 0;
    for (auto pick : {dialog.pick_program, dialog.pick_icon_source}) {
        QStringList filters;
        ++shot;
        QTimer::singleShot(0, &dialog, [&] {
            auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!picker) return;
            filters = picker->nameFilters();
            lumisk_test::SaveScreenshot(*picker, QStringLiteral("local_pkg_file_picker_%1").arg(shot));
            picker->reject();
        });
        EXPECT_EQ(pick(root_), "");
        ASSERT_FALSE(filters.isEmpty());
        for (QString filter : filters) {
            filter.remove(QRegularExpression(QStringLiteral("\\(.*\\)")));  // the patterns themselves
            EXPECT_FALSE(filter.contains(english)) << filter.toStdString();
        }
    }
}

}  // namespace
}  // namespace lumisk::resource

namespace lumisk::resource {
namespace {

// The editor refuses a folder that is, holds or lies inside another package's, naming that
// package, before it makes an index or sends anything; a package keeps its own folder, and a
// folder apart from every other is taken. Folders compare without letter case, as the server's.
TEST_F(LocalPkg, EditorRefusesAFolderNestedWithAnotherPackage) {
    const struct {
        const char* what;
        uint32_t pkg_id;
        const char* native;   // below the test's root
        const char* message;  // empty: taken
    } cases[] = {
        {"around", 0, "/D/games", "所选目录包含游戏[游戏一]的目录(D:\\games\\wow)，请选择其他目录！"},
        {"inside", 0, "/D/games/wow/data", "所选目录位于游戏[游戏一]的目录(D:\\games\\wow)之内，请选择其他目录！"},
        {"the same", 0, "/D/games/wow", "游戏[游戏一]已使用该目录(D:\\games\\wow)，请选择其他目录！"},
        {"around, in another letter case", 0, "/D/NET", "所选目录包含游戏[网游]的目录(D:\\net\\big)，请选择其他目录！"},
        {"its own folder", 1, "/D/games/wow", ""},
        {"apart", 0, "/D/games2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = root_ + c.native;
        write_file(folder + "/run.exe", pattern(100));
        RecordedEditor editor(*drives_, folder, "", c.pkg_id,
                              {lumisk_test::make_pkg(1, "游戏一", 3, 3, 1, "D:\\games\\wow"),
                               lumisk_test::make_pkg(10005, "网游", 3, 3, 1, "D:\\net\\big")});
        auto& [model, dialog, messages, indexed, sent] = editor;
        dialog.show();
        dialog.OnBnClickedOk();
        if (*c.message == '\0') {
            ASSERT_TRUE(editor.accepted_and_sent_once());
            EXPECT_EQ(sent[0].pkg_id, c.pkg_id);
            continue;
        }
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_EQ(indexed, 0);
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(std::filesystem::exists(folder + "/cyqndspkg.idx"));
    }
}

// The game path editor of a package refuses a folder around or inside another package's, naming
// it, and sends nothing; the dialog stays for another folder, which goes out.
TEST_F(LocalPkg, GamePathEditorRefusesAFolderNestedWithAnotherPackage) {
    cy::bv::DataMgr model;
    lumisk_test::seed_model(model, false);  // 20002 at E:\网络游戏\梦幻西游, 123 at D:\本地\x
    cy::bv::PkgProgressStore progress;
    lumisk_test::RecordingRequests requests;
    lumisk_test::RecordingNotifier bus;
    CommandUi ui;
    std::vector<std::string> boxes;
    ui.inform = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
    const std::vector<std::string> typed = {"E:\\网络游戏", "d:\\本地\\X\\sub", "E:\\新\\梦幻"};
    std::vector<int> results;
    ui.edit_game_path = [&](const std::string& current, const SendGamePath& send) -> std::optional<std::string> {
        DlgResourcePathUpdate dialog(current, nullptr, ui.inform);
        dialog.send = send;
        dialog.show();
        for (const std::string& text : typed) {
            dialog.pathEdit().setText(controls::gbk::toQString(text));
            dialog.OnBnClickedOk();
            results.push_back(dialog.result());
        }
        return dialog.GetPath();
    };
    ResourceCommands commands(model, progress, requests, bus, ui, "");
    commands.set_pkg_path(20001);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "所选目录包含游戏[梦幻西游]的目录(E:\\网络游戏\\梦幻西游)，请选择其他目录！",
                         "所选目录位于游戏[本地游戏]的目录(D:\\本地\\x)之内，请选择其他目录！"}));
    EXPECT_EQ(results, (std::vector<int>{0, 0, QDialog::Accepted}));
    EXPECT_EQ(requests.sent,
              (std::vector<lumisk_test::SentRequest>{{pkt::bsbv::kUpdatePkgPath, 20001, 0, "E:\\新\\梦幻", 0, 0}}));
}

}  // namespace
}  // namespace lumisk::resource
