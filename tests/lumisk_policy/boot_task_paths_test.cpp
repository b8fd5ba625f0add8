// A download-and-run boot task's file on the server's drives: the editor's "..." stores the
// server's drive form of the picked file, and its existence test looks the drive form up through
// the server's drive map (in a temp folder), as the server does when a client PC asks for it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "common/ServerDrivePaths.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_gui/gui_test_support.h"
#include "platform/drive_map.h"
#include "policy/BootTasks.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Drive D of the server in a temp folder, with an ASCII- and a Chinese-named file.
class BootTaskFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        write_file(root_ + "/D/tools/run.bat", "echo run");
        write_file(root_ + "/D/tools/noext", "echo no extension");
        write_file(root_ + "/D/" + utf8(u8"工具/运行.bat"), "echo 2");
        write_file(root_ + "/D/" + utf8(u8"表情😀/x.bat"), "echo 3");
        write_file(root_ + "/D/bad\xff/y.bat", "echo 4");
        write_file(root_ + "/elsewhere/z.bat", "echo 5");
        write_file(root_ + "/orvandel.ini", "[Drives]\nD=" + root_ + "/D\n");
        drives_ = std::make_unique<platform::DriveMap>(root_, root_ + "/orvandel.ini");
        model_.set_group_list({"A"});
        model_.set_local_console_flag(1);
    }
    // QTemporaryDir cannot remove a name that is no UTF-8.
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    // What the server reads for a stored path (the drive map's native form of it).
    std::string server_reads(const std::string& stored) {
        std::string native;
        if (!drives_->to_native(stored, &native)) return "(refused)";
        std::ifstream in(native, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(missing)";
    }

    QTemporaryDir dir_;
    std::string root_;
    std::unique_ptr<platform::DriveMap> drives_;
    cy::bv::DataMgr model_;
};

// The existence test of the rules: a drive form the server has passes, a missing one and the
// console's own native path are refused.
TEST_F(BootTaskFiles, ExistenceTestGoesThroughTheDriveMap) {
    const auto exists = [&](const std::string& path) { return !lumisk::common::server_file_of(*drives_, path).empty(); };
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"D:\\tools\\run.bat", true},
        {"d:/tools/run.bat", true},
        {"D:\\工具\\运行.bat", true},  // GBK literal
        {"D:\\tools\\gone.bat", false},
        {"D:\\tools", false},  // a folder
        {"E:\\tools\\run.bat", false},
        {root_ + "/D/tools/run.bat", false},
        {"", false},
    };
    BootTaskEntries e;
    e.name = "t";
    e.kind = 2;
    e.groups = {"A"};
    for (const auto& c : cases) {
        e.path = c.path;
        const BootTaskCheck check = CheckBootTask(e, false, exists);
        EXPECT_EQ(check.ok, c.ok) << c.path;
        if (!c.ok && !c.path.empty()) {
            EXPECT_EQ(check.message, "要下发的文件在服务器上的路径不存在，请填写准确的文件路径！") << c.path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/drives/E"));  // looking made no drive folder
}

// The editor: picked files become drive forms the server can read; a typed drive form is saved;
// a missing file, a file off the server's drives and a name without a GBK form are refused
// with their own words, and the editor keeps what was typed.
TEST_F(BootTaskFiles, EditorStoresTheServersDriveForm) {
    lumisk_test::RecordedPolicyRequests requests;
    lumisk_test::ScriptedPrompt prompt;
    CDlgAutoRunTask dialog(model_, requests, prompt, nullptr);
    dialog.server_drives = drives_.get();
    const struct {
        std::string picked;    // native pick; empty: type `typed`
        std::string typed;
        std::string stored;    // empty: refused
        std::string message;   // the refusal shown
    } cases[] = {
        {root_ + "/D/tools/run.bat", "", "D:\\tools\\run.bat", ""},
        {root_ + "/D/" + utf8(u8"工具/运行.bat"), "", "D:\\工具\\运行.bat", ""},
        {"", "D:\\tools\\run.bat", "D:\\tools\\run.bat", ""},
        // Typed with '/': stored with '\\', where the server finds the extension it needs.
        {"", "d:/tools/run.bat", "D:\\tools\\run.bat", ""},
        {"", "D:\\tools\\noext", "", "要执行的文件的路径不合法，请填写准确的文件路径！"},
        {"", "D:\\tools\\gone.bat", "", "要下发的文件在服务器上的路径不存在，请填写准确的文件路径！"},
        {root_ + "/elsewhere/z.bat", "", "", "所选文件不在服务器的磁盘上，请选择服务器磁盘上的文件！"},
        {root_ + "/D/" + utf8(u8"表情😀/x.bat"), "", "",
         lumisk::common::unusable_name_text("表情\\xf0\\x9f\\x98\\x80")},
        {root_ + "/D/bad\xff/y.bat", "", "", lumisk::common::unusable_name_text("bad\\xff")},
    };
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picked + c.typed);
        prompt.shown.clear();
        bool accepted = false;
        dialog.run_editor = [&](CDlgAutoRunTaskInfo& editor) {
            editor.nameBox().SetWindowText("task");
            editor.groups().items().SetCheckbox(0, 0, 1);
            editor.kindCombo().setCurrentIndex(1);
            EXPECT_TRUE(editor.browseButton().isEnabled());
            editor.pathBox().SetWindowText(c.typed);
            if (!c.picked.empty()) {
                editor.pick_file = [&] { return c.picked; };
                editor.browseButton().click();
            }
            lumisk_test::SaveScreenshot(editor, QStringLiteral("policy_boot_task_server_file_%1").arg(shot++));
            editor.accept();
            accepted = editor.result() == QDialog::Accepted;
            if (!accepted) {
                EXPECT_EQ(editor.pathBox().GetWindowText(), c.typed);  // kept as typed
            }
            return editor.result();
        };
        const size_t before = dialog.tasks().tasks().size();
        dialog.OnAdd();
        if (c.stored.empty()) {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(dialog.tasks().tasks().size(), before);
            ASSERT_FALSE(prompt.shown.empty());
            EXPECT_EQ(prompt.shown.front(), c.message);
            continue;
        }
        EXPECT_TRUE(prompt.shown.empty()) << prompt.shown.front();
        ASSERT_EQ(dialog.tasks().tasks().size(), before + 1);
        const BootTask& task = dialog.tasks().tasks().rbegin()->second;
        EXPECT_EQ(task.down_run_file_path, c.stored);
        EXPECT_NE(server_reads(task.down_run_file_path).find("echo"), std::string::npos);
        EXPECT_EQ(GetFileExtension(task.down_run_file_path, PathForm::kClient), "bat");
    }
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("policy_boot_tasks_server_files"));
    dialog.close();
    ASSERT_EQ(requests.tasks.size(), 1u);
    ASSERT_EQ(requests.tasks[0].size(), 4u);
    for (const BootTask& task : requests.tasks[0]) EXPECT_EQ(server_reads(task.down_run_file_path).substr(0, 4), "echo");
}

}  // namespace
