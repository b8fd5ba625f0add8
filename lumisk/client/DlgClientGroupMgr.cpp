/*
 * Shows the client groups in a list and lets the user add, rename and delete them in a working set
 * held by the manager. An action asks the manager whether the change is allowed, takes the name or
 * the confirmation, applies the change to the manager and rebuilds the list from its rows. The
 * edits are committed when OK reaches accept(); cancelling closes the dialog without a commit.
 */
#include "client/DlgClientGroupMgr.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/DialogButtons.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"

namespace lumisk::client {

using controls::gbk::toQString;

namespace {
const char* const kTip = "提示";
const char* const kDiskless = "无盘";
}  // namespace

// The check is passed in, so one editor serves both adding and renaming; the rename flag picks
// just the title.
DlgClientGroupEdit::DlgClientGroupEdit(bool rename, const std::string& current, Check check, ClientPrompt& prompt,
                                       QWidget* parent)
    : QDialog(parent), check_(std::move(check)), prompt_(prompt), box_(new controls::GbkLineEdit(this)) {
    setWindowTitle(toQString(rename ? "修改分组" : "添加分组"));
    auto* form = new QFormLayout(this);
    box_->SetWindowText(current);
    form->addRow(toQString("分组名称:"), box_);
    auto* mode = new QComboBox(this);
    mode->addItem(toQString(kDiskless));
    // Has a single entry and is disabled: it shows the mode and is not read back.
    mode->setEnabled(false);
    form->addRow(toQString("游戏运行方式:"), mode);
    form->addRow(DialogButtons(this));
}

// Runs on OK through the button box. A refused name shows the message, then either ends the editor
// as cancelled or puts the focus back for another try. name_ is set just before the accepted
// close, so name() is meaningful only after an accepted result.
void DlgClientGroupEdit::accept() {
    const std::string name = box_->GetWindowText();
    const GroupManager::Check check = check_(name);
    if (!check.ok) {
        prompt_.show(kTip, check.message, ClientPrompt::kInformation);
        if (check.close) reject();
        else box_->setFocus();
        return;
    }
    name_ = name;
    QDialog::accept();
}

DlgClientGroupMgr::DlgClientGroupMgr(cy::bv::DataMgr& model, ClientRequests& requests, cy::msg::Notifier& bus,
                                     ClientPrompt& prompt, QWidget* parent)
    : QDialog(parent), manager_(model, requests, bus), prompt_(prompt), list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("分组管理"));
    auto* layout = new QVBoxLayout(this);
    auto* about = new QGroupBox(toQString("说明描述"), this);
    auto* about_layout = new QVBoxLayout(about);
    about_layout->addWidget(new QLabel(
        toQString("1.添加客户机分组，并指定分组内客户机的游戏运行方式\r\n2.删除客户机分组时，客户机会自动移到默认分组"), about));
    layout->addWidget(about);
    auto* box = new QGroupBox(toQString("分组管理"), this);
    auto* box_layout = new QHBoxLayout(box);
    list_->InsertColumn(0, "分组名称", Qt::AlignLeft, 100);
    list_->InsertColumn(1, "运行方式", Qt::AlignLeft, 100);
    box_layout->addWidget(list_);
    auto* side = new QVBoxLayout;
    const std::pair<const char*, void (DlgClientGroupMgr::*)()> actions[] = {
        {"添加", &DlgClientGroupMgr::OnAdd}, {"修改", &DlgClientGroupMgr::OnModify}, {"删除", &DlgClientGroupMgr::OnDelete}};
    for (const auto& [text, slot] : actions) {
        auto* button = new QPushButton(toQString(text), box);
        connect(button, &QPushButton::clicked, this, slot);
        side->addWidget(button);
    }
    side->addStretch();
    box_layout->addLayout(side);
    layout->addWidget(box);
    layout->addWidget(DialogButtons(this));
    // Needs both columns in place, as it writes a text into column 1.
    fill();
    resize(380, 360);
}

// Rebuilds the list after an edit because the stored indexes go stale: once row 1 of four is
// deleted, the old rows 2 and 3 become 1 and 2 in the manager.
void DlgClientGroupMgr::fill() {
    auto& items = list_->items();
    items.DeleteAllItems();
    for (size_t i = 0; i < manager_.rows().size(); ++i) {
        const int row = items.InsertItem(items.GetItemCount(), manager_.rows()[i]);
        items.SetItemData(row, static_cast<uint32_t>(i));  // the manager's own row, wherever a sort puts it
        items.SetItemText(row, 1, kDiskless);
    }
    items.KeepSorted();
}

// Translates the list position into the manager's index through the item data. Nothing selected,
// or an index past the manager's rows, gives no value, and the callers then do nothing.
std::optional<size_t> DlgClientGroupMgr::selectedGroup() const {
    const int row = list_->GetCurSel();
    if (row < 0) return std::nullopt;
    const size_t index = list_->items().GetItemData(row);
    if (index >= manager_.rows().size()) return std::nullopt;
    return index;
}

void DlgClientGroupMgr::OnAdd() {
    DlgClientGroupEdit editor(false, "", [this](const std::string& n) { return manager_.CheckAdd(n); }, prompt_, this);
    if (run_editor(editor) != QDialog::Accepted) return;
    manager_.Add(editor.name());
    fill();
}

// Names that may not be changed are refused before the editor opens. The check gets the old name
// along with the new one, captured as a copy.
void DlgClientGroupMgr::OnModify() {
    const std::optional<size_t> row = selectedGroup();
    if (!row) return;
    const std::string current = manager_.rows()[*row];
    const std::string refusal = GroupManager::RenameRefusal(current);
    if (!refusal.empty()) {
        prompt_.show(kTip, refusal, ClientPrompt::kInformation);
        return;
    }
    DlgClientGroupEdit editor(true, current, [this, current](const std::string& n) { return manager_.CheckRename(current, n); },
                              prompt_, this);
    if (run_editor(editor) != QDialog::Accepted) return;
    manager_.Rename(*row, editor.name());
    fill();
}

// The refusal comes before the question, so the user is not asked to confirm a deletion that would
// then be turned down.
void DlgClientGroupMgr::OnDelete() {
    const std::optional<size_t> row = selectedGroup();
    if (!row) return;
    const std::string refusal = GroupManager::DeleteRefusal(manager_.rows()[*row]);
    if (!refusal.empty()) {
        prompt_.show(kTip, refusal, ClientPrompt::kInformation);
        return;
    }
    if (!prompt_.confirm(kTip, "确定删除该分组信息？", ClientPrompt::kInformation)) return;
    manager_.Delete(*row);
    fill();
}

void DlgClientGroupMgr::accept() {
    if (!manager_.Commit()) return;  // not sent (no link): the edits stay in the dialog
    QDialog::accept();
}

}  // namespace lumisk::client
