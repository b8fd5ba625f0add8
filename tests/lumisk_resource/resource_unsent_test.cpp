// The editors that send at OK, opened by the resource commands: with the link down OK sends
// nothing and the dialog stays open with what was typed; with the link up the same OK sends
// once and closes.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "Dlg/DlgResourceModule/DlgResourcePathSet.h"
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "platform/drive_map.h"
#include "resource_fixture.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::resource {
namespace {

using controls::gbk::toQString;
using lumisk_test::SentRequest;

// Runs the real dialogs and commands against a recording request object whose link_up flag decides
// whether a request leaves. The temporary directory is declared before the drive map, so it is
// destroyed after it.
class ResourceUnsent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::string root = dir_.path().toStdString();
        std::filesystem::create_directories(root + "/D");
        // Drive D is mapped to a folder in the temporary directory, so Windows paths typed in the
        // dialogs resolve without touching a real drive.
        std::ofstream(root + "/orvandel.ini") << "[Drives]\nD=" + root + "/D\n";
        drives_ = std::make_unique<platform::DriveMap>(root, root + "/orvandel.ini");
        lumisk_test::seed_model(model_, false);
    }

    // The dialog after OK: open with the typed texts when nothing left, closed when it did.
    void expect_after_ok(QDialog& dialog, bool link_up, const QString& typed, const QString& kept,
                         const char* screenshot) {
        // Visibility and result are checked separately: a dialog that was hidden without being
        // accepted, or accepted without closing, fails one of the two.
        EXPECT_EQ(dialog.isVisible(), !link_up) << screenshot;
        EXPECT_EQ(dialog.result() == QDialog::Accepted, link_up) << screenshot;
        EXPECT_EQ(kept, typed) << screenshot;
        // A picture is taken just for the unsent case, since after a successful send the dialog is
        // already closed.
        if (!link_up) lumisk_test::SaveScreenshot(dialog, QString::fromLatin1(screenshot));
    }

    QTemporaryDir dir_;
    std::unique_ptr<platform::DriveMap> drives_;
    cy::bv::DataMgr model_;
    cy::bv::PkgProgressStore progress_;
    lumisk_test::RecordingRequests requests_;
    lumisk_test::RecordingNotifier bus_;
    std::vector<std::string> boxes_;
};

TEST_F(ResourceUnsent, EditorsStayOpenWithTheirEntriesUntilSent) {
    const QString name = QStringLiteral("Abc");
    const QString folder = toQString("D:\\游戏\\Abc\\");
    const QString program = QStringLiteral("bin\\run.exe");
    const QString path = toQString("E:\\游戏\\新");
    auto inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
    // The round with the link down has to come first. The notices on the bus are not cleared
    // between rounds, so those of a successful round would make the check for an empty bus fail.
    for (const bool link_up : {false, true}) {
        requests_.link_up = link_up;
        requests_.sent.clear();
        CommandUi ui;
        ui.inform = inform;
        int opened = 0;
        ui.edit_local_pkg = [&](uint32_t pkg_id, const SendLocalPkg& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
            ++opened;
            // A new dialog is built on each opening, so the texts compared afterwards were typed
            // in this round.
            DlgLocalPkgModify dialog(model_, *drives_, pkg_id);
            dialog.send = send;
            dialog.inform = inform;
            // A fixed size of 43008 bytes replaces the indexing, so OK can succeed without game
            // files in the folder.
            dialog.make_index = [](const std::string&) { return uint64_t{42 * 1024}; };
            // The dialog must be shown before OK. One that was never visible would look closed to
            // the check, even with the link down.
            dialog.show();
            dialog.nameEdit().setText(name);
            dialog.folderEdit().setText(folder);
            dialog.programEdit().setText(program);
            dialog.OnBnClickedOk();
            // The texts are read after OK, which is what proves that a failed send didn't clear or
            // alter the fields.
            const QString kept = dialog.nameEdit().text() + "|" + dialog.folderEdit().text() + "|" +
                                 dialog.programEdit().text();
            expect_after_ok(dialog, link_up, name + "|" + folder + "|" + program, kept, "unsent_resource_local_pkg");
            // A dialog that wasn't accepted is reported to the command as cancelled, so no record
            // may be taken from it.
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.record();
        };
        ui.edit_game_path = [&](const std::string& current, const SendGamePath& send) -> std::optional<std::string> {
            ++opened;
            DlgResourcePathUpdate dialog(current, nullptr, inform);
            dialog.send = send;
            dialog.show();
            dialog.pathEdit().setText(path);
            dialog.OnBnClickedOk();
            expect_after_ok(dialog, link_up, path, dialog.pathEdit().text(), "unsent_resource_game_path");
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.GetPath();
        };
        ResourceCommands commands(model_, progress_, requests_, bus_, ui);
        commands.edit_local_pkg(0);
        commands.set_pkg_path(123);
        EXPECT_EQ(opened, 2);
        // With the link up, the edit for id 0 comes first and the path change for 123 second.
        // Comparing the whole list also catches a request that was sent twice.
        const std::vector<SentRequest> sent =
            link_up ? std::vector<SentRequest>{{bsbv::kUpdateLocalPkgInfo, 0, 1, "", 0, 0},
                                               {bsbv::kUpdatePkgPath, 123, 0, "E:\\游戏\\新", 0, 0}}
                    : std::vector<SentRequest>{};
        EXPECT_EQ(requests_.sent, sent) << (link_up ? "link up" : "link down");
        // The path change reaches the log only once it left.
        EXPECT_EQ(bus_.notes.empty(), !link_up);
    }
    // Neither round may raise a message box; with the link down, the dialog that stays open is
    // what the user sees.
    EXPECT_TRUE(boxes_.empty());
}

// "选择下载路径" with the link down: the download request does not leave, so the package is not
// shown as downloading (and no copy is asked for); with the link up the same choice sends it
// and marks it.
TEST_F(ResourceUnsent, ChosenDownloadPathMarksOnlyWhatLeft) {
    // The model is shared by both rounds, so the link is down first: 20001 must still have status
    // 0 when the second round begins. The other way round it would already be marked.
    for (const bool link_up : {false, true}) {
        requests_.link_up = link_up;
        requests_.sent.clear();
        bus_.notes.clear();
        CommandUi ui;
        ui.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
        int asked = 0;
        // This dialog gets no send callback. It returns a choice, and the command sends
        // afterwards, so the effect is checked on the model and the requests and not on whether
        // the dialog stayed open.
        ui.choose_paths = [&](const std::vector<uint32_t>& ids) -> std::optional<PathChoice> {
            ++asked;
            DlgResourcePathSet dialog(model_, ids);
            dialog.show();
            // The picture has to be taken before OK, which may close the dialog.
            if (!link_up) lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_resource_download_path"));
            dialog.OnBnClickedOk();
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.choice();
        };
        ResourceCommands commands(model_, progress_, requests_, bus_, ui);
        commands.run(kCmdDownloadChosen, {20001});  // no folder yet: the path dialog is asked
        EXPECT_EQ(asked, 1);
        pkt::bsbv::PkgInfoItem pkg;
        ASSERT_TRUE(model_.get_pkg_info(20001, pkg));
        // The status in the model is what the list shows, so it may become 1 only if the request
        // left.
        EXPECT_EQ(pkg.pkg_down_status, link_up ? 1u : 0u) << (link_up ? "link up" : "link down");
        size_t marked = 0;
        // Just the record-changed notices are counted, because other notices may be on the bus as
        // well.
        for (const auto& note : bus_.notes) marked += note.id == kNotifyPkgRecordChanged ? 1 : 0;
        EXPECT_EQ(marked, link_up ? 1u : 0u);
        size_t downloads = 0;
        // Requests of other kinds are allowed beside the download, so this counts by command and
        // doesn't compare the whole list.
        for (const auto& sent : requests_.sent)
            downloads += sent.cmd == bsbv::kUpdatePkgDownLoadOptionInfo ? 1 : 0;
        EXPECT_EQ(downloads, link_up ? 1u : 0u);
    }
    EXPECT_TRUE(boxes_.empty());
}

// The local list's "更新", "强制修复", the two removals and "手动更新" with the link down: nothing
// is marked downloading, no package leaves the list, the stored mode stays and the action log
// records nothing; with the link up each is sent and then marked, dropped, stored and logged.
TEST_F(ResourceUnsent, LocalListCommandsChangeOnlyWhatLeft) {
    // A package missing from the model gives 99, a value apart from the status 1 tested below, so
    // one helper answers both "is it marked" and "has it gone".
    auto status_of = [this](uint32_t id) {
        pkt::bsbv::PkgInfoItem pkg;
        return model_.get_pkg_info(id, pkg) ? pkg.pkg_down_status : 99u;
    };
    struct Case {
        const char* what;
        std::function<void(ResourceCommands&)> run;
        // Called after the command has run. It reads the model afresh, so it sees the state left
        // by that command.
        std::function<bool()> changed;  // what the command shows or stores
        uint32_t cmd;
        bool logged;
    };
    // Update and repair send the same command and leave the same mark; they differ in the log,
    // where just the repair is recorded. The two removals likewise share a command and differ in
    // the flag for the files.
    const Case cases[] = {
        {"update", [](ResourceCommands& c) { c.update_packages({20003}, false); },
         [&] { return status_of(20003) == 1; }, bsbv::kUpdatePkgDownLoadOptionInfo, false},
        {"repair", [](ResourceCommands& c) { c.update_packages({20003}, true); },
         [&] { return status_of(20003) == 1; }, bsbv::kUpdatePkgDownLoadOptionInfo, true},
        {"remove_from_list", [](ResourceCommands& c) { c.remove_on_local_page({123}, false); },
         [&] { return status_of(123) == 99; }, bsbv::kUpdateLocalPkgInfo, true},
        {"remove_with_files", [](ResourceCommands& c) { c.remove_on_local_page({123}, true); },
         [&] { return status_of(123) == 99; }, bsbv::kUpdateLocalPkgInfo, true},
        {"manual_update", [](ResourceCommands& c) { static_cast<void>(c.set_update_mode({20002}, false)); },
         [&] {
             // The mode counts as changed only if an attribute exists and its type is 1, the value
             // stored for manual updating. A package without an attribute is unchanged.
             pkt::bsbv::PkgDownAttributeItem item;
             return model_.get_pkg_down_attribute(20002, item) && item.pkg_down_type == 1;
         },
         bsbv::kUpdatePkgDownAttributeInfo, false},
    };
    CommandUi ui;
    ui.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
    // Questions are answered with yes, so when nothing changes the reason is the link and not a
    // refusal.
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    for (const bool link_up : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (link_up ? " link up" : " link down"));
            // The model is filled again for each case, since both removals need package 123 and
            // both updates need 20003 unmarked.
            lumisk_test::seed_model(model_, false);
            // The attributes are emptied too, so a manual mode stored by an earlier case can't
            // pass for a change made by this one.
            model_.set_pkg_down_attribute_info({});
            requests_.link_up = link_up;
            requests_.sent.clear();
            bus_.notes.clear();
            ResourceCommands commands(model_, progress_, requests_, bus_, ui);
            c.run(commands);
            EXPECT_EQ(c.changed(), link_up);
            // The test for an empty list comes first because front() on an empty vector is
            // undefined. With the link down the expression is false, which is the expected value.
            EXPECT_EQ(!requests_.sent.empty() && requests_.sent.front().cmd == c.cmd, link_up);
            const auto ids = bus_.ids();
            // A logged command must leave exactly one action notice. For the plain update and the
            // mode change the count must not be one, even when the request was sent.
            EXPECT_EQ(std::count(ids.begin(), ids.end(), kNotifyUserAction) == 1, link_up && c.logged);
        }
    }
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace lumisk::resource
