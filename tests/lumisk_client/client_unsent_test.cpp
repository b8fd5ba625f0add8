// The client dialogs that send and close, with the console's real connection down: "确定" sends
// nothing that leaves, so every dialog stays open with what the operator typed. Offscreen;
// screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>

#include <algorithm>
#include <functional>
#include <memory>

#include "client/ClientBootPanel.h"
#include "client/ClientEditors.h"
#include "client/CDlgClientHardWare.h"
#include "client/DlgClientGroupMgr.h"
#include "client/TcppktmgrClientRequests.h"
#include "client_fakes.h"
#include "client_model_fixture.h"
#include "editor_services.h"
#include "controls/CNumEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_gui/gui_test_support.h"

namespace {

using namespace lumisk::client;
using namespace lumisk_test;

// Dialogs read the fixture's own model and send through core's manager, which no test here starts,
// so a request fails at the real connection and not in a fake. Whatever changes in the model was
// therefore done by the dialog itself.
class UnsentDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        model.set_group_list({"网吧", "包间"});
        fill_images(model);
        fill_servers(model);
        model.set_client_list({make_client("网吧01", ip(192, 168, 1, 10), true, {rp(6)}, "网吧"),
                               make_client("包间02", ip(192, 168, 1, 11), false, {rp(7)}, "包间")});
        pkt::bsbv::ClientHardwareItem changed;
        changed.mac = make_client("网吧01", ip(192, 168, 1, 10)).client_mac;
        changed.items = {{"4G", 2, "8G"}};
        model.set_client_hardware({changed});
    }
    // The returned struct points at the fixture's model, requests and prompt, so a dialog built
    // from it must be destroyed before the fixture is.
    EditorServices services() { return editor_services(model, requests, prompt); }
    std::string group_of(const std::string& name) {
        Client c;
        model.get_client(name, c);
        return c.client_group_name;
    }

    ConsoleCore core;  // never connected: the link is down
    // Built from core.manager, so it has to stay declared after core: members are initialised in
    // declaration order.
    TcppktmgrClientRequests requests{core.manager};
    cy::bv::DataMgr model;
    ScriptedPrompt prompt;
    RecordedBus bus;
};

// Each dialog: typed into, "确定" pressed; it must still be open with the typed values.
TEST_F(UnsentDialogs, OkWithTheLinkDownKeepsTheDialogAndItsEntries) {
    // One row per dialog: open builds it, type fills it in, and check runs after accept(). The
    // casts in type and check are unchecked, so they must name the class that open creates in the
    // same row.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
        std::function<void(QDialog&)> type;
        std::function<void(QDialog&)> check;
    };
    const Case cases[] = {
        {"client_editor_add",
         [&] { return std::make_unique<DlgClientInfo>(services(), 0, ""); },
         [](QDialog& d) {
             auto& e = static_cast<DlgClientInfo&>(d);
             e.nameBox().SetWindowText("PC100");
             e.addressBox().SetWindowText("192.168.1.100");
             e.panel().imageCombo(0).setCurrentIndex(1);
         },
         [](QDialog& d) {
             auto& e = static_cast<DlgClientInfo&>(d);
             EXPECT_EQ(e.nameBox().GetWindowText(), "PC100");
             EXPECT_EQ(e.addressBox().GetWindowText(), "192.168.1.100");
             // Index 1 needs a second entry in the combo. Qt turns an index out of range into -1,
             // so this also fails if the image was not there to choose.
             EXPECT_EQ(e.panel().imageCombo(0).currentIndex(), 1);
         }},
        {"client_editor_modify",
         [&] { return std::make_unique<DlgClientInfo>(services(), 1, "包间02"); },
         [](QDialog& d) {
             auto& e = static_cast<DlgClientInfo&>(d);
             e.addressBox().SetWindowText("192.168.1.12");
             e.gatewayBox().SetWindowText("192.168.1.1");
             e.dns1Box().SetWindowText("192.168.1.1");
         },
         [](QDialog& d) {
             auto& e = static_cast<DlgClientInfo&>(d);
             EXPECT_EQ(e.addressBox().GetWindowText(), "192.168.1.12");
             EXPECT_EQ(e.dns1Box().GetWindowText(), "192.168.1.1");
         }},
        {"client_batch_add",
         [&] { return std::make_unique<DlgAddMoreClient>(services()); },
         [&](QDialog& d) {
             auto& e = static_cast<DlgAddMoreClient&>(d);
             e.prefixBox().SetWindowText("PC");
             // First 1 and last 3 are both included, 3 - 1 + 1 = 3, which is the preview count
             // checked below.
             e.firstBox().setText(QStringLiteral("1"));
             e.lastBox().setText(QStringLiteral("3"));
             e.startBox().SetWindowText("192.168.1.20");
             // Queued before the loop calls accept(), so that staying open is due to the link and
             // not to a declined question.
             prompt.answers = {true};  // no image chosen: go on
         },
         [](QDialog& d) {
             auto& e = static_cast<DlgAddMoreClient&>(d);
             EXPECT_EQ(e.prefixBox().GetWindowText(), "PC");
             EXPECT_EQ(e.startBox().GetWindowText(), "192.168.1.20");
             EXPECT_EQ(e.preview().count(), 3);
         }},
        {"client_batch_modify",
         [&] { return std::make_unique<DlgModifyMoreClient>(services(), std::vector<std::string>{"网吧01", "包间02"}); },
         [](QDialog& d) { static_cast<DlgModifyMoreClient&>(d).dns1Box().SetWindowText("192.168.1.1"); },
         [](QDialog& d) { EXPECT_EQ(static_cast<DlgModifyMoreClient&>(d).dns1Box().GetWindowText(), "192.168.1.1"); }},
        {"client_group_manager",
         [&] { return std::make_unique<DlgClientGroupMgr>(model, requests, bus, prompt); },
         [](QDialog& d) {
             auto& e = static_cast<DlgClientGroupMgr&>(d);
             // Stands in for the operator at the rename editor and hands back its result. It must
             // be set before OnModify(), which opens the editor.
             e.run_editor = [](DlgClientGroupEdit& editor) {
                 editor.nameBox().SetWindowText("VIP");
                 editor.accept();
                 return editor.result();
             };
             e.list().selectRow(0);  // 包间
             e.OnModify();
         },
         [&](QDialog& d) {
             EXPECT_EQ(static_cast<DlgClientGroupMgr&>(d).list().items().GetItemText(0, 0), "VIP");
             // Nothing of the commit happened: the group and its member are as they were.
             std::vector<std::string> groups;
             // A rename touches both the group list and each member's group name, so both are read
             // back from the model to catch a half-applied change.
             model.get_group_list(groups);
             EXPECT_NE(std::find(groups.begin(), groups.end(), "包间"), groups.end());
             EXPECT_EQ(group_of("包间02"), "包间");
         }},
        {"client_hardware_details",
         [&] {
             // Called just for its MAC, which matches the hardware record from SetUp because the
             // address is the same. There is nothing to type here, so the loop's own checks carry
             // this case.
             return std::make_unique<DlgHardwareInfo>(model, requests, make_client("网吧01", ip(192, 168, 1, 10)).client_mac);
         },
         [](QDialog&) {}, [](QDialog&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.open();
        // Shown without exec(), which would block the loop. isVisible() below proves something
        // only because the dialog was visible before accept().
        dialog->show();
        c.type(*dialog);
        dialog->accept();
        // Lets a close that was queued rather than immediate take effect before the dialog is
        // examined.
        QApplication::processEvents();
        EXPECT_TRUE(dialog->isVisible());
        // QDialog starts with the result Rejected and its accept() sets Accepted, so this catches
        // a dialog that reported success yet is still on screen.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        c.check(*dialog);
        SaveScreenshot(*dialog, QStringLiteral("unsent_") + QString::fromLatin1(c.name));
    }
}

}  // namespace
