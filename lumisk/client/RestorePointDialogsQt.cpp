/*
 * Provides the two restore point dialogs and the adapter that starts, through a launcher, the
 * queries and stops of remote viewers. One dialog lets the user pick a restore point from a list,
 * the other names a new one and sends the request itself. Both override accept() so that bad input
 * leaves them open, and the wrappers at the end run them modally and report whether they were
 * accepted.
 */
#include "client/RestorePointDialogsQt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dispatch/PktProcessHelper.h"
#include "base/net_util.h"
#include "client/DialogButtons.h"
#include "client/RestorePoints.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "ustd/log.h"

namespace lumisk::client {

using controls::gbk::toQString;


DlgAdminSet::DlgAdminSet(cy::bv::DataMgr& model, ClientPrompt& prompt, uint32_t key, QWidget* parent)
    : QDialog(parent), prompt_(prompt), key_(key), list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("设置超管"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(toQString("请选择还原点，开启超管："), this));
    list_->InsertColumn(0, "创建时间", Qt::AlignLeft, 170);
    list_->InsertColumn(1, "描述", Qt::AlignLeft, 215);
    list_->InsertColumn(2, "状态", Qt::AlignHCenter, 90);
    int selected = -1;
    auto& items = list_->items();
    // AdminSetRows also sets the row to preselect; it stays -1 if there is none. Rows are appended
    // in the order returned, so that index fits the list, and each row carries its restore point
    // key for accept().
    for (const RestorePointRow& r : AdminSetRows(model, key, selected)) {
        const int row = items.InsertItem(items.GetItemCount(), r.time);
        items.SetItemText(row, 1, r.description);
        items.SetItemText(row, 2, r.state);
        items.SetItemData(row, r.key);
    }
    if (selected >= 0) list_->selectRow(selected);
    layout->addWidget(list_);
    layout->addWidget(DialogButtons(this, "开启"));
    resize(500, 300);
}

// Without a selection the dialog stays open and key_ keeps the offered value; the base accept()
// runs only after key_ holds the chosen row's key.
void DlgAdminSet::accept() {
    const int row = list_->GetCurSel();
    if (row < 0) {
        prompt_.show("提示", "请先选择还原点！", ClientPrompt::kQuestion);
        return;
    }
    key_ = list_->items().GetItemData(row);
    QDialog::accept();
}

DlgSetSnapshot::DlgSetSnapshot(cy::bv::DataMgr& model, ClientPrompt& prompt, uint32_t key, int64_t now_ms,
                               RestorePointDialogs::SendCancel send, QWidget* parent)
    : QDialog(parent), model_(model), prompt_(prompt), key_(key), send_(std::move(send)),
      name_(new controls::GbkLineEdit(this)) {
    setWindowTitle(toQString("设置还原点"));
    cy::bv::SnapshotInfo snapshot;
    // Only remembered here, because a constructor cannot refuse to open the dialog; exec() reports
    // a failed lookup.
    found_ = model_.get_snapshot(key, snapshot);
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(toQString("退出超管，并将本次修改保存为还原点"), this));
    form->addRow(toQString("创建时间："), new QLabel(toQString(UtcTimeText(now_ms)), this));
    // The suggested name is made from the same moment as the creation time shown above it, so the
    // two agree until the user edits the name.
    name_->SetWindowText(UtcTimeText(now_ms));
    form->addRow(toQString("名称："), name_);
    form->addRow(DialogButtons(this, "设置"));
}

// A restore point that was not found ends in Rejected without the form being shown, so the caller
// sees it as a cancel.
int DlgSetSnapshot::exec() {
    if (!found_) {
        prompt_.show("错误", "还原点息获取失败，请确认后重试！", ClientPrompt::kError);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void DlgSetSnapshot::accept() {
    const std::string name = name_->GetWindowText();
    // An empty refusal means the name is accepted; otherwise its text is shown and the form stays
    // open with the typed name.
    const std::string refusal = CheckRestorePointName(model_, key_, name);
    if (!refusal.empty()) {
        prompt_.show("提示", refusal, ClientPrompt::kInformation);
        return;
    }
    result_ = {};
    result_.console_value = key_;
    result_.first_flag = 1;
    result_.second_flag = 1;
    result_.description = name;
    // Closed only once the request left; otherwise the unsent box speaks and the typed name
    // stays for a retry. That the mode is lifted is told on the server's answer.
    if (!send_ || !send_(result_)) return;
    QDialog::accept();
}

// On cancel, chosen is left untouched, so the caller must look at it only after true.
bool QtRestorePointDialogs::choose_restore_point(uint32_t offered, uint32_t& chosen) {
    DlgAdminSet dialog(model_, prompt_, offered, parent_);
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen = dialog.key();
    return true;
}

bool QtRestorePointDialogs::name_restore_point(uint32_t current, const SendCancel& send) {
    DlgSetSnapshot dialog(model_, prompt_, current, now_ms_ ? now_ms_() : 0, send, parent_);
    return dialog.exec() == QDialog::Accepted;
}

bool LauncherRemoteViewers::running(uint32_t client, uint32_t mode) {
    // The launcher tells viewers apart by dotted address and a flag that is true for mode 1 alone.
    // close() builds the same pair, so it stops the viewer this call asks about.
    return launcher_.running(base::format_ipv4(client), mode == 1);
}

void LauncherRemoteViewers::bring_to_front(uint32_t client, uint32_t mode) {
    // The viewer is a program of its own; its window manager decides about raising it.
    ustd::log::print(4, __FILE__, __LINE__, __func__, "remote viewer of %s already open (mode %u)",
                     base::format_ipv4(client).c_str(), mode);
}

void LauncherRemoteViewers::close(uint32_t client, uint32_t mode) {
    launcher_.stop(base::format_ipv4(client), mode == 1);
}

}  // namespace lumisk::client
