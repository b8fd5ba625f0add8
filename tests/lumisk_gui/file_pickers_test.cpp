// The pickers of the server's files and folders open in the folder their field names, else on
// one of the server's drives, never in the console's working folder: each opens Qt's real
// dialog, which is looked at while it is shown. The server's drives D and E lie in a temp folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Dlg/DlgDisklessModule/DlgImportImg.h"
#include "Dlg/DlgDisklessModule/ImagePageInstaller.h"
#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"
#include "Dlg/DlgResourceModule/ResourcePageInstaller.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "platform/drive_map.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/PolicySection.h"

namespace {

using lumisk::controls::gbk::toQString;

// Plain literals are GBK bytes in this program, so the Chinese names on disk start from u8
// literals. Those are char8_t in C++20 and don't convert to std::string by themselves; the bytes
// are taken over unchanged.
std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// The stream is a temporary, so the one-byte file is closed and on disk before this returns.
void write_file(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "x";
}

// Each test gets its own drive tree and working folder. TearDown leaves that working folder before
// the members are destroyed, and dir_, declared first, goes last, so the tree outlives drives_ and
// model_.
class ServerFilePickers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Links in the temp path are resolved up front because the test compares whole path
        // strings with what the dialog reports.
        root_ = QDir(dir_.path()).canonicalPath().toStdString();
        write_file(root_ + "/D/tools/run.bat");
        write_file(root_ + "/D/" + utf8(u8"工具/运行.bat"));
        write_file(root_ + "/D/Games/Abc/run.exe");
        write_file(root_ + "/E/exports/image.dat");
        std::filesystem::create_directories(root_ + "/srv");
        // Only D and E are mapped, which makes any other letter, such as Q, a drive the server
        // lacks. The file is closed at the end of this statement, before DriveMap is given its
        // path.
        std::ofstream(root_ + "/srv/orvandel.ini") << "[Drives]\nD=" << root_ << "/D\nE=" << root_ << "/E\n";
        std::ofstream(root_ + "/console.ini") << "[Console]\nServerFolder=" << root_ << "/srv\n";
        drives_ = std::make_unique<platform::DriveMap>(root_ + "/srv", root_ + "/srv/orvandel.ini");
        model_.set_group_list({"A"});
        model_.set_local_console_flag(1);
        // The working folder is one the pickers must not open in.
        std::filesystem::create_directories(root_ + "/cwd");
        // This has to be read before the change below, since TearDown goes back to it.
        previous_cwd_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(root_ + "/cwd"));
    }
    void TearDown() override { QDir::setCurrent(previous_cwd_); }

    // The argument starts with a slash: "/D" gives the D folder under root_.
    QString folder(const std::string& below_root) const { return QString::fromStdString(root_ + below_root); }

    QTemporaryDir dir_;
    std::string root_;
    QString previous_cwd_;
    std::unique_ptr<platform::DriveMap> drives_;
    cy::bv::DataMgr model_;
};

// The rows share one set of dialogs and run in table order, so a row starts with what earlier ones
// left. "None picked" for the image export must therefore stay ahead of the row that calls
// ChooseExport.
TEST_F(ServerFilePickers, OpenInTheFieldsFolderOrOnAServerDrive) {
    lumisk_test::ScriptedPrompt prompt;
    lumisk::policy::CDlgAutoRunTaskInfo boot_task(model_, prompt, 0, lumisk::policy::BootTask{});
    boot_task.server_drives = drives_.get();
    boot_task.kindCombo().setCurrentIndex(1);  // download and run: "..." is shown
    lumisk::diskless::ImageContext images;
    images.model = &model_;
    const QString settings = QString::fromStdString(root_ + "/console.ini");
    // The image dialog is never handed drives_. It gets the path of console.ini, whose
    // ServerFolder names the same srv folder, and must arrive at the same D and E.
    lumisk::diskless::SetServerDrives(images, settings, root_ + "/console/bin");
    lumisk::diskless::FillImageDialogs(images, nullptr);
    lumisk::diskless::DlgImportImg image_import(images);
    lumisk::resource::DlgLocalPkgModify local_pkg(model_, *drives_, 0);
    std::vector<std::string> refusals;
    // Both the folder picker and the game path dialog report here, and the list must still be
    // empty after all rows.
    const auto inform = [&](const std::string&, const std::string& text) { refusals.push_back(text); };
    const auto pick_game_folder = [&](const std::string& current) {
        return lumisk::resource::PickServerFolder(nullptr, *drives_, current, inform);
    };
    lumisk::resource::DlgResourcePathUpdate game_path("", pick_game_folder, inform);
    // The game path dialog's button is found by its caption among all its descendants; the first
    // match is kept, and null comes back when there is none.
    const auto browse_of = [](QWidget& dialog) {
        QPushButton* found = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("...") && found == nullptr) found = b;
        return found;
    };

    // Building the table opens nothing: each lambda runs only when the loop passes it to
    // WithModal.
    const struct {
        const char* picker;
        std::function<void()> open;  // sets the field and opens the picker
        QString folder;              // where it opens
        const char* screenshot;      // nullptr: none
    } cases[] = {
        {"boot task, no file yet", [&] {
             boot_task.pathBox().SetWindowText("");
             boot_task.browseButton().click();
         }, folder("/D"), nullptr},
        {"boot task, a Chinese-named file", [&] {
             // The field takes GBK text while the expected folder is built from UTF-8, so this row
             // also covers the conversion: D:\工具\运行.bat must open root_/D/工具.
             boot_task.pathBox().SetWindowText("D:\\工具\\运行.bat");
             boot_task.browseButton().click();
         }, folder("/D/" + utf8(u8"工具")), "file_picker_boot_task"},
        {"boot task, a drive the server lacks", [&] {
             // Q is not in orvandel.ini, so the picker must fall back to D, and the last check of
             // the test sees that no folder was made for Q.
             boot_task.pathBox().SetWindowText("Q:\\tools\\run.bat");
             boot_task.browseButton().click();
         }, folder("/D"), nullptr},
        {"shortcut icon", [&] { lumisk::policy::PickShortcutIcon(nullptr, drives_.get()); }, folder("/D"),
         nullptr},
        {"image export file, none picked", [&] { image_import.OnPick(); }, folder("/D"), nullptr},
        {"image export file, picked before", [&] {
             // The export file is given as a path on this machine, not as E:\exports\image.dat,
             // and the picker must open in its parent folder.
             image_import.ChooseExport(root_ + "/E/exports/image.dat");
             image_import.OnPick();
         }, folder("/E/exports"), "file_picker_image_export"},
        {"local package folder, empty", [&] {
             local_pkg.folderEdit().setText("");
             local_pkg.OnBnClickedFolder();
         }, folder("/D"), nullptr},
        {"local package folder", [&] {
             local_pkg.folderEdit().setText(QStringLiteral("D:\\Games\\Abc\\"));
             local_pkg.OnBnClickedFolder();
         }, folder("/D/Games/Abc"), "file_picker_local_package"},
        {"local package program", [&] {
             local_pkg.folderEdit().setText(QStringLiteral("E:\\exports\\"));
             local_pkg.OnBnClickedProgram();
         }, folder("/E/exports"), nullptr},
        {"local package icon", [&] {
             local_pkg.folderEdit().setText(QStringLiteral("D:\\Games\\Abc\\"));
             local_pkg.programEdit().setText(QStringLiteral("run.exe"));
             local_pkg.OnBnClickedIcon();
         }, folder("/D/Games/Abc"), nullptr},
        {"game path", [&] {
             game_path.pathEdit().setText(QStringLiteral("E:\\exports\\"));
             browse_of(game_path)->click();
         }, folder("/E/exports"), "file_picker_game_path"},
        {"game path, empty", [&] {
             game_path.pathEdit().setText("");
             browse_of(game_path)->click();
         }, folder("/D"), nullptr},
    };
    const std::string working = QDir::currentPath().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picker);
        // open() blocks in the dialog's own event loop while the probe's timer runs this lambda;
        // the dialog is then rejected, so no row picks anything. A failed ASSERT leaves only the
        // lambda, and the remaining rows still run.
        const bool shown = lumisk_test::WithModal(c.open, [&](QWidget& window) {
            auto* picker = qobject_cast<QFileDialog*>(&window);
            ASSERT_NE(picker, nullptr);
            const std::string start = picker->directory().absolutePath().toStdString();
            EXPECT_EQ(start, c.folder.toStdString());
            // No row expects the working folder, so this adds nothing when the line above holds;
            // when that fails, it tells whether the picker fell back to the working folder.
            EXPECT_NE(start, working);
            if (c.screenshot != nullptr) lumisk_test::SaveScreenshot(*picker, QString::fromLatin1(c.screenshot));
        });
        // Without this a picker that never opened would pass, as none of the checks in the lambda
        // would have run.
        EXPECT_TRUE(shown);
    }
    EXPECT_TRUE(refusals.empty());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/srv/drives/Q"));  // looking made no drive folder
}

}  // namespace
