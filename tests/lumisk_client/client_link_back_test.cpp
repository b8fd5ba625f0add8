// The client page's commands through the console's real connection while it is down, then once
// it is up against the stand-in bar server: "取消超管" in "设置还原点" and "删除" change nothing
// and tell nothing as done until their request leaves, and the connection reports each one
// that did not. Offscreen; screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <mutex>

#include "bsbv/bsbv_packet_io.h"
#include "client/ClientCommands.h"
#include "client/RestorePointDialogsQt.h"
#include "client/TcppktmgrClientRequests.h"
#include "client_fakes.h"
#include "client_model_fixture.h"
#include "controls/GbkLineEdit.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "msg/notify_ids.h"
#include "peers/barserver_standin.h"

namespace bsbv = pkt::bsbv;

namespace {

using namespace lumisk::client;
using namespace lumisk_test;

constexpr uint32_t kCancelAdmin = bsbv::kCancelClientAdminInfor;
constexpr uint32_t kDeleteClients = bsbv::kDeleteClientInfors;
const char* const kCancelled = "已取消超管，请重启该客户机!";

class ClientLinkBack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        fill_images(console.model);
        pkt::bsbv::ClientInfor admin = make_client("admin", kAdmin, false, {rp(6)});
        admin.client_type = 1;
        admin.client_startup_system_id = rp(6);
        console.model.set_client_list({admin, make_client("plain", kPlain, false, {rp(6)})});
        console.manager.set_unsent_report([this](uint32_t id, bool) {
            std::lock_guard<std::mutex> guard(lock);
            unsent.push_back(id);
        });
    }
    void TearDown() override { console.manager.set_unsent_report(nullptr); }

    bool reported(uint32_t id) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(unsent.begin(), unsent.end(), id) != unsent.end();
    }
    bool has_client(const std::string& name) {
        Client c;
        return console.model.get_client(name, c);
    }
    bool told_cancelled() { return std::find(prompt.shown.begin(), prompt.shown.end(), kCancelled) != prompt.shown.end(); }
    // "取消超管" on the admin client: a restore point is asked for, named in the real dialog and
    // set; whether the dialog closed.
    bool cancel_admin_naming(const std::string& name, const QString& screenshot) {
        bool closed = false;
        const bool shown = WithModal([&] { commands.CancelAdmin({{kAdmin, "admin", "192.168.1.11"}}); },
                                     [&](QWidget& window) {
                                         auto* dialog = dynamic_cast<DlgSetSnapshot*>(&window);
                                         ASSERT_NE(dialog, nullptr);
                                         dialog->nameBox().SetWindowText(name);
                                         dialog->accept();
                                         QApplication::processEvents();
                                         closed = !dialog->isVisible();
                                         if (!closed) {
                                             EXPECT_EQ(dialog->nameBox().GetWindowText(), name);
                                             SaveScreenshot(*dialog, screenshot);
                                         }
                                     });
        EXPECT_TRUE(shown);
        return closed;
    }

    static constexpr uint32_t kAdmin = ip(192, 168, 1, 11);
    static constexpr uint32_t kPlain = ip(192, 168, 1, 12);
    peers::BarServerStandin bar;
    ConsoleCore console;  // not started: the link is down until a test starts it
    TcppktmgrClientRequests requests{console.manager};
    ScriptedPrompt prompt;  // answers every question with yes
    RecordedBus bus;
    QtRestorePointDialogs dialogs{console.model, prompt, nullptr, [] { return int64_t{0}; }};
    FakeViewers viewers;
    ClientCommands commands{console.model, requests, prompt, bus, dialogs, viewers};
    std::mutex lock;
    std::vector<uint32_t> unsent;  // guarded by lock
};

// With the link down "设置" keeps the dialog and the typed name and does not say the mode was
// lifted; "删除" keeps the client. Once the link is up both leave, and only then the dialog
// closes and the client goes from the list.
TEST_F(ClientLinkBack, cancel_admin_and_delete_change_the_page_only_once_sent) {
    EXPECT_FALSE(cancel_admin_naming("装好驱动", QStringLiteral("link_down_set_snapshot")));
    EXPECT_FALSE(told_cancelled());
    EXPECT_TRUE(reported(kCancelAdmin));

    commands.Delete({{kPlain, "plain", "192.168.1.12"}});
    EXPECT_TRUE(has_client("plain"));
    EXPECT_TRUE(std::find(bus.ids.begin(), bus.ids.end(), cy::msg::kNotifyClientList) == bus.ids.end());
    EXPECT_TRUE(reported(kDeleteClients));

    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));

    EXPECT_TRUE(cancel_admin_naming("装好驱动", QStringLiteral("link_back_set_snapshot")));
    EXPECT_FALSE(told_cancelled());  // told on the server's answer
    ASSERT_TRUE(bar.wait_request(kCancelAdmin));
    EXPECT_EQ(bar.requests().back().second, kAdmin);

    commands.Delete({{kPlain, "plain", "192.168.1.12"}});
    ASSERT_TRUE(bar.wait_request(kDeleteClients));
    EXPECT_FALSE(has_client("plain"));
    EXPECT_TRUE(std::find(bus.ids.begin(), bus.ids.end(), cy::msg::kNotifyClientList) != bus.ids.end());
}

// "取消超管" named in the real dialog, through the console's connection: the operator is told the
// mode is lifted when the server's answer says so, never when the request leaves nor on a
// refusal, which the main window names. The answer reaches the commands as the client page
// hands it in.
TEST_F(ClientLinkBack, admin_lifted_is_told_on_the_servers_answer) {
    struct Answers : cy::msg::Notifier {
        std::mutex lock;
        std::vector<int32_t> results;  // of 25656, guarded by lock
        void notify(uint32_t id, uint32_t, int32_t lparam, cy::msg::Payload) override {
            std::lock_guard<std::mutex> guard(lock);
            if (id == cy::msg::kNotifyCancelClientAdmin) results.push_back(lparam);
        }
        int32_t at(size_t i) {
            std::lock_guard<std::mutex> guard(lock);
            return results.at(i);
        }
    } answers;
    console.notes.forward = &answers;
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
    const struct {
        uint32_t code;
        const char* text;
        bool told;
    } cases[] = {{7, "还原点失败", false}, {0, "", true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].code);
        bar.answer(kCancelAdmin, {peers::ConsoleStandin::packet(kCancelAdmin | bsbv::kAckBit,
                                                                peers::ConsoleBody().u32(cases[i].code).text(cases[i].text))});
        EXPECT_TRUE(cancel_admin_naming("装好驱动" + std::to_string(i), QStringLiteral("admin_lifted_on_answer")));
        EXPECT_FALSE(told_cancelled());  // left, not yet answered
        ASSERT_TRUE(bar.wait_request(kCancelAdmin, i + 1));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyCancelClientAdmin, i + 1));
        commands.OnCancelAdminAnswer(answers.at(i));
        EXPECT_EQ(told_cancelled(), cases[i].told);
    }
    console.notes.forward = nullptr;
}

}  // namespace
