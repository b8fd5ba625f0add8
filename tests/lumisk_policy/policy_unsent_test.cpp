// The policy dialogs that send and close, with nothing leaving (the console's link down): they
// stay open with what the operator set, and the model keeps what the server has. Offscreen;
// screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

#include "datamgr/DataMgr.h"
#include "lumisk_client/client_fakes.h"
#include "lumisk_gui/gui_test_support.h"
#include "policy/DLgP2PNatSet.h"
#include "policy/ProcessSafeCenterSetDlg.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;

TEST(PolicyUnsent, DialogsStayOpenWithTheirSettings) {
    cy::bv::DataMgr model;
    lumisk_test::RecordedPolicyRequests requests;
    requests.link_up = false;
    lumisk_test::ScriptedPrompt prompt;
    {
        ProcessSafeCenterSetDlg dialog(model, requests, prompt);
        dialog.show();
        dialog.enableButton(1).setChecked(true);
        dialog.OnSave();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.enableButton(1).isChecked());
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_safety_centre"));
    }
    {
        DLgP2PNatSet dialog(model, requests, nullptr, [](const std::string&, const std::string&) {});
        dialog.show();
        dialog.enable().click();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.enable().isChecked());
        EXPECT_EQ(model.get_bar_param_info().p2p_enable, 0u);
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_policy_p2p_settings"));
    }
    EXPECT_TRUE(requests.safety.empty());
    EXPECT_TRUE(requests.bar_params.empty());
}

}  // namespace
