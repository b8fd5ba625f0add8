// A local package folder holding files whose names have no GBK form (an emoji, a byte that is no
// UTF-8) and a link to a folder elsewhere: the index leaves them out, so the operator is shown
// them (only the bytes that do not convert written out) and asked before such an index is
// saved; "no" saves nothing and leaves the editor open with its entries. A picked folder whose
// name does not convert is refused naming that name.
#include <gtest/gtest.h>

// Before Qt, whose emit macro would meet the logger's emit().
#include "lumisk_core/log_capture.h"

#include <QListWidget>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"
#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "common/ServerDrivePaths.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_gui/gui_test_support.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/test_temp_dir.h"

namespace lumisk::resource {
namespace {

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    orv_test::write_bytes(path, bytes);
}

using orv_test::read_bytes;

bool has_line(QListWidget& lines, const std::string& gbk) {
    return !lines.findItems(controls::gbk::toQString(gbk), Qt::MatchContains).isEmpty();
}

class LocalPkgNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        root_ = dir_.path();
        folder_ = root_ + "/D/Games/Abc";
        write_file(folder_ + "/bin/run.exe", "program");
        write_file(folder_ + "/" + utf8(u8"存档😀.sav"), "save");
        write_file(folder_ + "/bin/bad\xff.dll", "library");
        write_file(root_ + "/shared/saves/a.sav", "shared save");
        std::filesystem::create_directory_symlink(root_ + "/shared/saves", folder_ + "/saves");
        write_file(folder_ + "/cyqndspkg.idx", "previous index");
        write_file(root_ + "/orvandel.ini", "[Drives]\nD=" + root_ + "/D\n");
        drives_ = std::make_unique<platform::DriveMap>(root_, root_ + "/orvandel.ini");
    }
    // The question's lines name both files and the link, with why; only the bytes that do not
    // convert are written out.
    void expect_question(const std::vector<std::string>& asked) {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("\n存档\\xf0\\x9f\\x98\\x80.sav（名称无法转换为GBK）\n"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("\nbin/bad\\xff.dll（名称无法转换为GBK）\n"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("\nsaves（符号链接）\n"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("是否仍然保存索引？"), std::string::npos);
    }

    orv_test::TempDir dir_;  // removes names that are no UTF-8, which QTemporaryDir cannot
    std::string root_, folder_;
    std::unique_ptr<platform::DriveMap> drives_;
};

// The run without a window: nothing saved, the names handed back; saved on request without them.
// Each is logged once, its path whole and readable as far as it converts (no doubled '/' after
// a folder given with its separator, as the editor gives it).
TEST_F(LocalPkgNames, IndexRunHandsBackTheNamesAndSavesOnlyOnRequest) {
    lumisk_test::LogCapture log;
    LocalPkgIndexResult result = make_local_pkg_index(folder_ + "/", {});
    const std::string lines = log.text();
    EXPECT_NE(lines.find("index skips " + folder_ + "/" + utf8(u8"存档") + "\\xf0\\x9f\\x98\\x80.sav: the name has no GBK form"),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("index skips " + folder_ + "/bin/bad\\xff.dll: the name has no GBK form"), std::string::npos) << lines;
    EXPECT_NE(lines.find("index skips " + folder_ + "/saves: it is a symbolic link"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(folder_ + "//"), std::string::npos) << lines;
    ASSERT_TRUE(result.built);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.accepted_size(), 0u);
    EXPECT_EQ(result.skipped.size(), 3u);
    EXPECT_EQ(read_bytes(folder_ + "/cyqndspkg.idx"), "previous index");
    save_local_pkg_index(folder_, result);
    ASSERT_TRUE(result.saved);
    EXPECT_EQ(result.accepted_size(), 7u);
    pkt::pkgidx::PkgIdxHead head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder_ + "/cyqndspkg.idx", head));
    std::vector<std::string> names;
    for (const auto& entry : head.entries) names.push_back(entry.path);
    EXPECT_EQ(names, (std::vector<std::string>{"bin", "bin\\run.exe"}));  // the folder given with its '/'

}

// Through the editor: the index dialog lists the names and asks; "no" saves nothing, its lines
// stay for the operator, and the editor keeps its entries; "yes" saves and closes both.
TEST_F(LocalPkgNames, EditorAsksBeforeSavingAnIndexWithoutSomeFiles) {
    cy::bv::DataMgr model;
    DlgLocalPkgModify editor(model, *drives_, 0);
    std::vector<std::string> messages;
    editor.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    editor.pick_folder = [&] { return folder_; };
    editor.OnBnClickedFolder();
    editor.pick_program = [&](const std::string&) { return folder_ + "/bin/run.exe"; };
    editor.OnBnClickedProgram();
    ASSERT_TRUE(messages.empty()) << messages.front();

    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        std::vector<std::string> asked;
        editor.make_index = [&](const std::string& native) -> uint64_t {
            DLgLocalPkgMakeIdx dialog(native, &editor);
            dialog.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
            dialog.confirm = [&](const std::string&, const std::string& text) {
                asked.push_back(text);
                return answer;
            };
            dialog.show();
            if (answer) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000));
            } else {
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return !dialog.running() && has_line(dialog.lineList(), "索引未保存"); }, 20000));
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_TRUE(has_line(dialog.lineList(), "未加入索引(名称无法转换为GBK)：bin/bad\\xff.dll"));
                EXPECT_TRUE(has_line(dialog.lineList(), "未加入索引(名称无法转换为GBK)：存档\\xf0\\x9f\\x98\\x80.sav"));
                EXPECT_TRUE(has_line(dialog.lineList(), "未加入索引(符号链接)：saves"));
                lumisk_test::SaveScreenshot(dialog, QStringLiteral("resource_local_index_names_declined"));
                dialog.reject();  // the operator closes it
                EXPECT_FALSE(dialog.isVisible());
            }
            return dialog.total_size();
        };
        editor.OnBnClickedOk();
        expect_question(asked);
        EXPECT_TRUE(messages.empty()) << messages.front();
        if (!answer) {
            EXPECT_NE(editor.result(), QDialog::Accepted);
            EXPECT_EQ(read_bytes(folder_ + "/cyqndspkg.idx"), "previous index");
            EXPECT_EQ(editor.folderEdit().text(), QStringLiteral("D:\\Games\\Abc\\"));
            EXPECT_EQ(editor.programEdit().text(), QStringLiteral("bin\\run.exe"));
            editor.show();
            lumisk_test::SaveScreenshot(editor, QStringLiteral("resource_local_editor_after_declined_index"));
        } else {
            EXPECT_EQ(editor.result(), QDialog::Accepted);
            EXPECT_EQ(editor.record().pkg_size, 0u);  // 7 bytes, in KiB
            pkt::pkgidx::PkgIdxHead head;
            ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder_ + "/cyqndspkg.idx", head));
            EXPECT_EQ(head.entries.size(), 2u);
        }
    }
}

// A picked folder or program whose name has no GBK form is refused naming it (escaped); a
// folder off the server's drives keeps its own words.
TEST_F(LocalPkgNames, EditorNamesTheNameThatCannotBeUsed) {
    write_file(root_ + "/D/" + utf8(u8"游戏😀") + "/run.exe", "x");
    std::filesystem::create_directories(root_ + "/elsewhere");
    cy::bv::DataMgr model;
    DlgLocalPkgModify editor(model, *drives_, 0);
    std::vector<std::string> messages;
    editor.inform = [&](const std::string&, const std::string& text) { messages.push_back(text); };
    const struct {
        std::string picked;
        std::string message;
    } cases[] = {
        {root_ + "/D/" + utf8(u8"游戏😀"),
         common::unusable_name_text("游戏\\xf0\\x9f\\x98\\x80")},
        {folder_ + "/bin/bad\xff.dll", common::unusable_name_text("bad\\xff.dll")},
        {root_ + "/elsewhere", "所选目录不在服务器的磁盘上，请选择服务器磁盘上的游戏目录！"},
    };
    for (const auto& c : cases) {
        messages.clear();
        editor.pick_folder = [&] { return c.picked; };
        editor.OnBnClickedFolder();
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.picked;
        EXPECT_TRUE(editor.folderEdit().text().isEmpty());
    }
    // The program picker says the same of a program's name.
    editor.pick_folder = [&] { return folder_; };
    editor.OnBnClickedFolder();
    messages.clear();
    editor.pick_program = [&](const std::string&) { return folder_ + "/bin/bad\xff.dll"; };
    editor.OnBnClickedProgram();
    EXPECT_EQ(messages, std::vector<std::string>{common::unusable_name_text("bad\\xff.dll")});
    EXPECT_TRUE(editor.programEdit().text().isEmpty());
    editor.show();
    lumisk_test::SaveScreenshot(editor, QStringLiteral("resource_local_editor_unusable_name"));
}

}  // namespace
}  // namespace lumisk::resource
