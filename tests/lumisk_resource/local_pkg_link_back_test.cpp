// The local package editor opened by the resource commands, through the console's real
// connection: what OK puts into the package folder (the picked icon, the new index) stays there
// only when the record that goes with it leaves. With the link down (or no index made) the
// folder is put back as the server has it, so a dialog then left with Escape changed nothing;
// the same entries sent after the log-in place the icon and the index.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"
#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "bsbv/bsbv_packet_io.h"
#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"
#include "platform/drive_map.h"
#include "platform/test_temp_dir.h"
#include "local_pkg_editor.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

constexpr uint32_t kUpdateLocalPkg = bsbv::kUpdateLocalPkgInfo;

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    orv_test::write_bytes(path, bytes);
}

using orv_test::read_bytes;

// A package folder on the server's drive D with its icon and index ("old icon", old_index), a file
// the next index lists, and an icon to pick (root/picked.ico).
struct PackageOnDrive {
    PackageOnDrive() {
        write_file(root + "/orvandel.ini", "[Drives]\nD=" + root + "/D\n");
        drives.emplace(root, root + "/orvandel.ini");
        write_file(folder + "/run.exe", std::string(3000, 'x'));
        write_file(folder + "/Pkgicons/pkg.ico", "old icon");
        ready = dir.isValid() && make_local_pkg_index(folder + "/", {}).saved;
        old_index = read_bytes(folder + "/cyqndspkg.idx");
        write_file(folder + "/data.bin", std::string(5000, 'y'));  // the new index lists it
        write_file(root + "/picked.ico", "new icon bytes");
    }
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string folder = root + "/D/Games/Abc";
    std::optional<platform::DriveMap> drives;
    std::string old_index;
    bool ready = false;
};

// Why the first OK sends nothing.
struct FirstOk {
    const char* name;
    bool index_made;  // false: the index dialog made none (declined or failed)
};

TEST(LocalPkgLinkBack, folder_files_wait_for_the_record_to_leave) {
    const FirstOk cases[] = {{"link down", true}, {"no index", false}};
    for (const FirstOk& first : cases) {
        SCOPED_TRACE(first.name);
        PackageOnDrive disk;
        ASSERT_TRUE(disk.ready);
        const std::string& root = disk.root;
        const std::string& folder = disk.folder;
        const std::string& old_index = disk.old_index;
        platform::DriveMap& drives = *disk.drives;

        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        lumisk_test::ConsoleCore console;  // not started: the link is down
        TcppktmgrResourceRequests requests(console.manager);
        lumisk_test::RecordingNotifier bus;
        std::vector<std::string> boxes;

        // The editor as the page opens it; `ok` is what the operator does after filling it.
        std::function<void(DlgLocalPkgModify&)> ok;
        bool index_made = first.index_made;
        CommandUi ui;
        ui.inform = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
        ui.edit_local_pkg = [&](uint32_t pkg_id, const SendLocalPkg& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
            DlgLocalPkgModify dialog(console.model, drives, pkg_id);
            dialog.send = send;
            dialog.inform = ui.inform;
            dialog.confirm = [](const std::string&, const std::string&) { return true; };
            dialog.make_index = [&](const std::string& native) {
                return index_made ? make_local_pkg_index(native, {}).accepted_size() : uint64_t{0};
            };
            dialog.show();
            lumisk_test::pick_local_pkg(dialog, folder, folder + "/run.exe", root + "/picked.ico");
            ok(dialog);
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.record();
        };
        ResourceCommands commands(console.model, console.progress, requests, bus, ui);

        // OK sends nothing, then the operator leaves with Escape.
        ok = [&](DlgLocalPkgModify& dialog) {
            dialog.OnBnClickedOk();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "old icon");
            EXPECT_EQ(read_bytes(folder + "/cyqndspkg.idx"), old_index);
            // A second OK still has the picked icon to place.
            dialog.OnBnClickedOk();
            EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "old icon");
            EXPECT_EQ(read_bytes(folder + "/cyqndspkg.idx"), old_index);
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
            EXPECT_FALSE(dialog.isVisible());
        };
        commands.edit_local_pkg(0);
        EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "old icon");
        EXPECT_EQ(read_bytes(folder + "/cyqndspkg.idx"), old_index);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().find(".tmp") != std::string::npos) << entry.path();

        // Logged in, the same entries leave with the OK, and the folder holds what they name.
        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        index_made = true;
        ok = [&](DlgLocalPkgModify& dialog) {
            dialog.OnBnClickedOk();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        };
        commands.edit_local_pkg(0);
        ASSERT_TRUE(bar.wait_request(kUpdateLocalPkg));
        EXPECT_EQ(bar.count(kUpdateLocalPkg), 1u);
        EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "new icon bytes");
        EXPECT_NE(read_bytes(folder + "/cyqndspkg.idx"), old_index);
    }
}

// Logged in, run parameters of 288 bytes (the server stores 255 and refuses the record): OK says
// so and stays, the folder keeps its icon and index, and no record leaves; cut to 255 bytes, the
// record leaves once and the folder takes the new files.
TEST(LocalPkgLinkBack, text_the_server_cannot_store_leaves_nothing) {
    PackageOnDrive disk;
    ASSERT_TRUE(disk.ready);
    const std::string& root = disk.root;
    const std::string& folder = disk.folder;
    const std::string& old_index = disk.old_index;
    platform::DriveMap& drives = *disk.drives;

    peers::BarServerStandin bar;
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
    TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    std::vector<std::string> boxes;
    CommandUi ui;
    ui.inform = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
    ui.edit_local_pkg = [&](uint32_t pkg_id, const SendLocalPkg& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
        DlgLocalPkgModify dialog(console.model, drives, pkg_id);
        dialog.send = send;
        dialog.inform = ui.inform;
        dialog.make_index = [&](const std::string& native) { return make_local_pkg_index(native, {}).accepted_size(); };
        dialog.show();
        lumisk_test::pick_local_pkg(dialog, folder, folder + "/run.exe", root + "/picked.ico");
        dialog.paramEdit().setText(QString(288, QLatin1Char('p')));
        dialog.OnBnClickedOk();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "old icon");
        EXPECT_EQ(read_bytes(folder + "/cyqndspkg.idx"), old_index);
        dialog.paramEdit().setText(QString(255, QLatin1Char('p')));
        dialog.OnBnClickedOk();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        if (dialog.result() != QDialog::Accepted) return std::nullopt;
        return dialog.record();
    };
    ResourceCommands commands(console.model, console.progress, requests, bus, ui);
    commands.edit_local_pkg(0);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].rfind("运行参数过长", 0), 0u) << boxes[0];
    // The record of the second OK arrives; had the first left, it would have come before it.
    ASSERT_TRUE(bar.wait_request(kUpdateLocalPkg));
    EXPECT_EQ(bar.count(kUpdateLocalPkg), 1u);
    EXPECT_EQ(read_bytes(folder + "/Pkgicons/pkg.ico"), "new icon bytes");
    EXPECT_NE(read_bytes(folder + "/cyqndspkg.idx"), old_index);
}

}  // namespace
}  // namespace lumisk::resource
