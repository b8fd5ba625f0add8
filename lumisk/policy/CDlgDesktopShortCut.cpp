/*
 * Shows one group's desktop shortcuts and turns the operator's clicks into calls on page_, after
 * which the list is rebuilt from page_.Rows() instead of being patched in place. page_.key() names
 * the group on screen, so choosing a group calls SelectGroup first and redraws the template box
 * and the list after it. Edits leave through page_.Save(), called by the superadmin box, by the
 * offer in handle_notify and by closing the window, while the save timer hands its ticks to
 * page_.OnTimer. Esc takes the other way out and drops the edits.
 */
#include "policy/CDlgDesktopShortCut.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/GbkText.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "platform/gbk_scan.h"

namespace lumisk::policy {

using controls::gbk::fromQString;
using controls::gbk::toQString;

namespace {
const char* const kSendKeptEdits = "桌面快捷方式的修改尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";
}  // namespace

// save_timer_ has to be initialised before page_, as the header's member order ensures: with
// timers null, page_ gets this dialog as its timer interface, and start() and stop() use
// save_timer_ without a check.
CDlgDesktopShortCut::CDlgDesktopShortCut(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::NotifyMgr* bus,
                                         Ui ui, P2pTimers* timers, QWidget* parent)
    : QDialog(parent),
      model_(model),
      bus_(bus),
      ui_(std::move(ui)),
      save_timer_(new QTimer(this)),
      page_(model, requests, timers != nullptr ? *timers : static_cast<P2pTimers&>(*this)) {
    setWindowTitle(toQString("桌面快捷方式管理"));
    auto* hint = new QLabel(toQString("1、其他分组可以选择使用 “模板配置” 的配置， “模板配置” 不实际应用于客户机；\r\n\r\n"
                                      "2、“所有分组” 中的配置不为空，则所有客户机均显示 “所有分组” 中的配置。"),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    groups_ = new QComboBox(this);
    template_box_ = new QCheckBox(toQString("当前分组使用 \"模板配置\""), this);
    list_ = new QListWidget(this);
    list_->setViewMode(QListView::IconMode);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    set_ = new QPushButton(toQString("设置(S)"), this);
    list_->setIconSize(QSize(32, 32));
    remove_ = new QPushButton(toQString("移除(D)"), this);
    up_ = new QPushButton(toQString("前移(P)"), this);
    down_ = new QPushButton(toQString("后移(N)"), this);
    superadmin_ = new QCheckBox(toQString("客户机超管状态下显示桌面快捷方式"), this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(toQString("选择分组："), this));
    top->addWidget(groups_, 1);
    top->addWidget(template_box_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {set_, remove_, up_, down_}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(superadmin_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(620, 460);

    // Each combo row keeps the entry's text and its data, the two parts from which the selection
    // handler below rebuilds the entry to ask it for its key.
    for (const ShortcutGroupEntry& entry : shortcut_group_entries([&model] {
             std::vector<std::string> names;
             model.get_group_list(names);
             return names;
         }())) {
        groups_->addItem(toQString(entry.text), static_cast<uint>(entry.data));
    }
    groups_->setCurrentIndex(0);
    superadmin_->setChecked(page_.superadmin_show());
    // A repeating timer: one start() keeps ticking until stop(), the window's close or Esc halts
    // it.
    save_timer_->setSingleShot(false);
    connect(save_timer_, &QTimer::timeout, this, [this] { page_.OnTimer(DesktopShortcutPage::kSaveTimer); });
    connect(groups_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const ShortcutGroupEntry entry{fromQString(groups_->itemText(index)).value_or(""),
                                       groups_->itemData(index).toUInt()};
        page_.SelectGroup(entry.key());
        UpdateTemplateCheck();
        RefreshList(0);
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(set_, &QPushButton::clicked, this, [this] { OnSettings(); });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(up_, &QPushButton::clicked, this, [this] { OnMove(true); });
    connect(down_, &QPushButton::clicked, this, [this] { OnMove(false); });
    // clicked comes from the operator and not from setChecked(), so UpdateTemplateCheck can set
    // the box for a newly chosen group without starting a takeover.
    connect(template_box_, &QCheckBox::clicked, this, [this] { OnUseTemplate(); });
    connect(superadmin_, &QCheckBox::clicked, this, [this] {
        page_.set_superadmin_show(superadmin_->isChecked());
        // Not sent (no link): the box keeps the operator's choice, which the close, or the offer
        // when the link is back, sends.
        static_cast<void>(page_.Save());
    });
    page_.SelectGroup(kAllGroupsKey);
    UpdateTemplateCheck();
    RefreshList(0);
    // Subscribing comes last, because a note runs RefreshList, which needs the widgets and a
    // selected group.
    if (bus_) {
        bus_->subscribe(cy::msg::kNotifyShortcuts, this);
        bus_->subscribe(cy::msg::kNotifyShortcutsPage, this);
    }
}

// The bus was given a pointer to this dialog, so both subscriptions have to end before the object
// is gone.
CDlgDesktopShortCut::~CDlgDesktopShortCut() {
    if (bus_) {
        bus_->unsubscribe(cy::msg::kNotifyShortcuts, this);
        bus_->unsubscribe(cy::msg::kNotifyShortcutsPage, this);
    }
}

// The id is ignored because there is one timer, which always reports kSaveTimer. Starting a QTimer
// that already runs begins its period again, so each further call pushes the tick back by the full
// period_ms.
void CDlgDesktopShortCut::start(int, int period_ms) {
    save_timer_->start(period_ms);
}

void CDlgDesktopShortCut::stop(int) {
    save_timer_->stop();
}

// The box is hidden for the template itself and when no group is selected. The flag is looked up
// with find() so that merely viewing a group adds no entry for it; a group without one shows as
// unticked.
void CDlgDesktopShortCut::UpdateTemplateCheck() {
    const bool is_template = page_.key() == kTemplateKey;
    template_box_->setVisible(!page_.key().empty() && !is_template);
    const auto found = page_.template_flags().find(page_.key());
    template_box_->setChecked(found != page_.template_flags().end() && found->second != 0);
}

void CDlgDesktopShortCut::UpdateButtons() {
    const bool any = !list_->selectedItems().isEmpty();
    for (QPushButton* b : {remove_, up_, down_}) b->setEnabled(any);
}

// Clearing the list deletes its items and their selection, so a caller that wants a shortcut to
// stay selected passes its id; 0 selects nothing. After moving shortcut 7, RefreshList(7) finds it
// at its new place, and a second click moves the same one again.
void CDlgDesktopShortCut::RefreshList(uint32_t select_id) {
    page_.Refresh();
    list_->clear();
    for (const ShortcutRow& row : page_.Rows()) {
        auto* item = new QListWidgetItem(toQString(row.name), list_);
        ShortCutItem stored;
        if (ui_.icons != nullptr && model_.shortcut_store().get_item(row.id, stored)) {
            item->setIcon(QIcon(QString::fromStdString(PageIcon(model_, *ui_.icons, stored))));
        }
        item->setData(Qt::UserRole, static_cast<uint>(row.id));
        if (select_id != 0 && row.id == select_id) {
            item->setSelected(true);
            list_->setCurrentItem(item);
        }
    }
    UpdateButtons();
}

void CDlgDesktopShortCut::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    if (id != cy::msg::kNotifyShortcuts && id != cy::msg::kNotifyShortcutsPage) return;
    RefreshList(wparam);
    // The store tells whether a server's list was kept aside, whoever posted the note.
    if (offering_ || !page_.SendOffer()) return;
    offering_ = true;
    if (ui_.confirm && ui_.confirm("提示", kSendKeptEdits) && page_.Save()) RefreshList(0);
    offering_ = false;
}

void CDlgDesktopShortCut::reject() {
    // The timer stops first, so that no tick comes in while the edits are being dropped; the list
    // is redrawn afterwards to show what remains.
    save_timer_->stop();
    page_.DropEdits();
    RefreshList(0);
    QDialog::reject();
}

void CDlgDesktopShortCut::OnSettings() {
    if (model_.is_local_console() == 0) {
        if (ui_.inform) ui_.inform("提示", "您需要在运行了澄屿大师网吧服务端的机器上运行控制台程序，才能使用该功能!");
        return;
    }
    const std::string key = page_.key();
    if (key.empty()) return;
    // The map is keyed by position, so walking it below yields the memberships in display order.
    std::map<uint32_t, ShortCutGroupEntry> by_pos;
    model_.shortcut_store().get_group_items_by_pos(key, by_pos);
    if (platform::gbk::iequals(key, kAllGroupsKey) && by_pos.empty() && ui_.confirm &&
        !ui_.confirm("提示", "在“所有分组”中设置快捷方式，则所有客户机均会按照“所有分组”内设置的快捷方式信息来显示。"
                             "确认在“所有分组”中进行设置？"))
        return;
    std::vector<ShortCutGroupEntry> shown;
    for (const auto& entry : by_pos) shown.push_back(entry.second);
    if (ui_.settings) ui_.settings(key, shown);
}

void CDlgDesktopShortCut::OnRemove() {
    // The ids are copied out before the question and the removal, since a refresh during either
    // deletes the list items they come from.
    std::vector<uint32_t> ids;
    for (QListWidgetItem* item : list_->selectedItems()) ids.push_back(item->data(Qt::UserRole).toUInt());
    if (ids.empty() || page_.key().empty()) return;
    if (ui_.confirm && !ui_.confirm("提示", "确认要删除选中的快捷方式吗？")) return;
    page_.Remove(ids);
    RefreshList(0);
}

void CDlgDesktopShortCut::OnMove(bool up) {
    // Of several selected shortcuts only the topmost moves: with rows 2 and 4 selected, row 2
    // moves and is the one selected afterwards. Its id is read before RefreshList deletes the
    // item.
    QListWidgetItem* first = nullptr;
    for (int row = 0; row < list_->count() && first == nullptr; ++row) {
        if (list_->item(row)->isSelected()) first = list_->item(row);
    }
    if (first == nullptr) return;
    const uint32_t id = first->data(Qt::UserRole).toUInt();
    if (page_.Move(id, up)) RefreshList(id);
}

void CDlgDesktopShortCut::OnUseTemplate() {
    const std::string key = page_.key();
    if (key.empty()) return;
    const bool ticked = template_box_->isChecked();
    page_.template_flags()[key] = ticked ? 1 : 0;
    // Unticking changes the flag alone; the shortcuts in the list stay as they are.
    if (!ticked) return;
    if (key == kAllGroupsKey && page_.Rows().empty() && ui_.confirm &&
        !ui_.confirm("提示", "在“所有分组”中设置快捷方式，则所有客户机均会按照“所有分组”内的设置来显示！\r\n\r\n确认在“所有分组”中进行设置？"))
        return;
    const int choice = ui_.template_choice ? ui_.template_choice() : 2;
    if (choice != 0 && choice != 1) return;
    const auto how = choice == 0 ? DesktopShortcutPage::TemplateChoice::kKeep : DesktopShortcutPage::TemplateChoice::kOverwrite;
    // The first call passes false, and its refusal leads to the question about an empty template.
    // Agreement, or having no confirm callback, repeats the call with true.
    if (!page_.UseTemplate(how, false)) {
        if (ui_.confirm && !ui_.confirm("提示", "“模板设置”中的快捷方式个数为空！\r\n是否确定使用“模板配置”的快捷方式信息？"))
            return;
        page_.UseTemplate(how, true);
    }
    RefreshList(0);
}

void CDlgDesktopShortCut::closeEvent(QCloseEvent* event) {
    save_timer_->stop();
    if (!page_.Save()) {
        event->ignore();  // not sent (no link): the edits stay; Esc still leaves without sending
        return;
    }
    // QDialog's handler calls reject() on a visible dialog, which runs the override above and its
    // DropEdits. Save therefore has to come first, or the edits would be dropped unsent.
    QDialog::closeEvent(event);
}

}  // namespace lumisk::policy
