// "开机启动任务" through the console's real connection: a task added while the link is down stays
// in the dialog when its close cannot send it, and stays again when the link returns and the
// log-in brings the server's list, which the operator is offered to overwrite with it at once.
// Offscreen; screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <map>

#include "bsbv/bsbv_packet_io.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "msg/notify_ids.h"
#include "peers/barserver_standin.h"
#include "peers/console_standin.h"
#include "policy/CDlgAutoRunTask.h"
#include "policy/PolicyRequests.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::policy {
namespace {

constexpr uint32_t kQueryTasks = bsbv::kQueryAutoRunTaskInfo;
constexpr uint32_t kUpdateTasks = bsbv::kUpdateAutoRunTaskInfo;
const char* const kOffer = "开机启动任务的修改尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";

// Yes: the kept task is sent at once and the dialog ends; no: it stays, and the close sends it.
TEST(BootTaskLinkBack, task_added_while_down_survives_the_log_in_reload) {
    for (const bool send_now : {false, true}) {
        SCOPED_TRACE(send_now ? "sent at the offer" : "sent at the close");
        peers::BarServerStandin bar;
        ASSERT_TRUE(bar.start());
        bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
        // The server's list, asked in the log-in burst: still empty, as the task never left.
        bar.answer(kQueryTasks,
                   {peers::ConsoleStandin::packet(kQueryTasks | bsbv::kAckBit, peers::ConsoleBody().u32(0))});
        lumisk_test::ConsoleCore console;  // not started: the link is down
        TcppktmgrPolicyRequests requests(console.manager);
        lumisk_test::ScriptedPrompt prompt;
        prompt.answers = {true, send_now};  // no client group is ticked: go on; then the offer
        CDlgAutoRunTask dialog(console.model, requests, prompt, nullptr);
        dialog.run_editor = [](CDlgAutoRunTaskInfo& editor) {
            editor.nameBox().SetWindowText("tool");
            editor.pathBox().SetWindowText("C:\\tools\\setup.exe");
            editor.accept();
            return editor.result();
        };
        dialog.show();
        dialog.OnAdd();
        dialog.close();
        ASSERT_TRUE(dialog.isVisible());

        ASSERT_TRUE(console.start(bar.port()));
        ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn));
        ASSERT_TRUE(console.notes.wait_count(cy::msg::kNotifyAutoRunTasks, 1));
        // The log-in's list reaches the open dialog as the bus hands it on.
        dialog.handle_notify(cy::msg::kNotifyAutoRunTasks, 0, 0, nullptr, 0);
        ASSERT_FALSE(prompt.shown.empty());
        EXPECT_EQ(prompt.shown.back(), kOffer);
        if (!send_now) {
            EXPECT_TRUE(dialog.isVisible());
            ASSERT_EQ(dialog.list().items().GetItemCount(), 1);
            EXPECT_EQ(dialog.list().items().GetItemText(0, 2), "tool");
            lumisk_test::SaveScreenshot(dialog, QStringLiteral("boot_tasks_kept_after_log_in"));
            dialog.close();
        }
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_TRUE(bar.wait_request(kUpdateTasks));
        std::map<uint32_t, pkt::bsbv::AutoRunTaskItem> stored;
        console.model.get_autorun_tasks(stored);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.begin()->second.auto_run_task_name, "tool");
    }
}

}  // namespace
}  // namespace lumisk::policy
