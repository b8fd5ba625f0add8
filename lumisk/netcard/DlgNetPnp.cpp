/*
 * Shows the known network cards in a table and opens the details, deletion, settings and driver
 * import for the selected ones. The presenter holds the rows and their stores; the table is a copy
 * that RefreshRows brings up to date after a merge, a deletion or an import. Table and presenter
 * are linked by row key, not by position, since sorting and merging move rows. While an import
 * runs, its worker has the store, so MergeClientPnpList holds back and is repeated when the import
 * ends.
 */
#include "netcard/DlgNetPnp.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/WindowTimers.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/KeyedMerge.h"
#include "netcard/CDlgPnpImport.h"
#include "netcard/DlgNetPnpSet.h"

namespace netcard {

using lumisk::controls::gbk::toQString;

DlgNetPnp::DlgNetPnp(std::string base_folder, NetPnpRequests& requests, std::function<std::vector<NetPnpCard>()> cards,
                     lumisk::app::WindowTimers& timers, NetPnpPageHooks hooks, QWidget* parent)
    : QDialog(parent), presenter_(std::move(base_folder), requests), requests_(requests), cards_(std::move(cards)),
      timers_(timers), hooks_(std::move(hooks)) {
    setWindowTitle(toQString("网卡PNP设置"));
    auto* group = new QGroupBox(toQString("本地已有网卡"), this);
    group->setStyleSheet(QStringLiteral("QGroupBox { color: rgb(0,150,150); } QWidget { background: white; }"));
    list_ = new lumisk::controls::CXListCtrl(group);
    list_->InsertColumn(0, "网卡名称", Qt::AlignLeft, 250);
    list_->InsertColumn(1, "驱动版本", Qt::AlignLeft, 200);
    list_->InsertColumn(2, "操作系统", Qt::AlignLeft, 150);
    list_->InsertColumn(3, "最近使用的IP", Qt::AlignRight, 120);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setShowGrid(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(list_);
    const char* captions[4] = {"查看详细信息", "删除网卡", "高级设置", "手动导入网卡驱动"};
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < 4; ++i) {
        // Nothing is selected yet; UpdateButtons enables them as the selection changes.
        buttons_[i] = new QPushButton(toQString(captions[i]), this);
        buttons_[i]->setFixedSize(i == 3 ? 120 : 100, 26);
        buttons_[i]->setEnabled(false);
        row->addWidget(buttons_[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(row);
    resize(760, 460);

    connect(buttons_[0], &QPushButton::clicked, this, &DlgNetPnp::OnViewDetails);
    connect(buttons_[1], &QPushButton::clicked, this, &DlgNetPnp::OnDelete);
    connect(buttons_[2], &QPushButton::clicked, this, &DlgNetPnp::OnAdvancedSettings);
    connect(buttons_[3], &QPushButton::clicked, this, &DlgNetPnp::OnImport);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { OnViewDetails(); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu = BuildContextMenu();
        // The requested position is in viewport coordinates, hence the mapping through the
        // viewport. exec gives null when the menu is dismissed; otherwise the id that
        // BuildContextMenu stored in the action picks the same handler as the button.
        QAction* chosen = menu->exec(list_->viewport()->mapToGlobal(at));
        if (!chosen) return;
        switch (chosen->data().toInt()) {
            case 1354: OnViewDetails(); break;
            case 1355: OnDelete(); break;
            case 1356: OnAdvancedSettings(); break;
            case 1357: OnImport(); break;
            default: break;
        }
    });

    // The stores are loaded before the first merge, which may already need them for a new card. A
    // constructor cannot refuse to open the page, so the result is kept and exec returns Rejected
    // without showing it.
    stores_loaded_ = presenter_.LoadStores();
    if (!stores_loaded_ && hooks_.show_box)
        hooks_.show_box(this, "提示",
                        "当前控制台所在目录不正确，无法正常使用“网卡PNP设置”功能！\r\n\r\n请按照安装的默认目录结构放置！",
                        kNetPnpInformation);
    MergeClientPnpList();
    // The callback captures this, so the destructor has to stop the timer.
    timers_.start(kPollTimerId, kPollPeriodMs, [this] { presenter_.OnTimer(); });
}

DlgNetPnp::~DlgNetPnp() {
    timers_.stop(kPollTimerId);
}

int DlgNetPnp::exec() {
    if (!stores_loaded_) return QDialog::Rejected;
    return QDialog::exec();
}

// QDialog itself would reject on Escape and press the default button on Enter, so these keys are
// taken before it sees them.
void DlgNetPnp::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter do not close the page.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::vector<int> DlgNetPnp::SelectedRows() const {
    // The list may be sorted by any column: each row names its card by its own key.
    std::vector<int> rows;
    // Goes from the shown position to the row's tag, which is its key, and from there to the
    // presenter's index. With the table sorted by IP, shown row 0 may be presenter row 3, and 3 is
    // returned. A key the presenter no longer knows gives a negative index and is left out.
    for (int shown : list_->GetSelectedRows()) {
        const int row = presenter_.RowOfKey(list_->items().GetItemTag(shown));
        if (row >= 0) rows.push_back(row);
    }
    return rows;
}

void DlgNetPnp::UpdateButtons() {
    // Details and advanced settings show one card; deleting takes every selected row and the
    // import the first, as their menu twins do.
    const size_t selected = SelectedRows().size();
    buttons_[0]->setEnabled(selected == 1);
    buttons_[1]->setEnabled(selected >= 1);
    buttons_[2]->setEnabled(selected == 1);
    buttons_[3]->setEnabled(selected >= 1);
}

void DlgNetPnp::RefreshRows() {
    std::vector<lumisk::controls::MergeRow> rows;
    // The cells must stay in the order of the columns set up in the constructor: name, version,
    // system, IP.
    for (const NetPnpRow& row : presenter_.Rows())
        rows.push_back({NetPnpPresenter::RowKey(row), {row.name, row.version, row.os_text, row.ip}});
    lumisk::controls::MergeRows(list_->items(), lumisk::controls::kTagKey, rows);
    // Selected rows may have gone with the merge, so the buttons are worked out again.
    UpdateButtons();
}

void DlgNetPnp::MergeClientPnpList() {
    if (!cards_) return;
    // The import worker owns the stores while it runs; the merge (which reloads a store for a
    // new card) waits for its end.
    if (import_ && import_->Running()) {
        // One flag is enough however often this is called: three calls during an import lead to a
        // single merge afterwards, which fetches the card list as it is then.
        merge_held_ = true;
        return;
    }
    const std::vector<NetPnpCard> cards = cards_();
    // An empty answer leaves the present rows standing instead of clearing the table.
    if (cards.empty()) return;
    presenter_.Merge(cards);
    RefreshRows();
}

// The ids 1354 to 1357 must match the switch in the constructor, and the conditions those in
// UpdateButtons. With three rows selected, deletion and import are enabled, details and advanced
// settings are not.
std::unique_ptr<QMenu> DlgNetPnp::BuildContextMenu() {
    const size_t selected = SelectedRows().size();
    auto menu = std::make_unique<QMenu>();  // owned by the caller alone
    auto add = [&](int id, const char* text, bool enabled) {
        QAction* a = menu->addAction(toQString(text));
        a->setData(id);
        a->setEnabled(enabled);
    };
    add(1354, "查看详细信息", selected == 1);
    add(1355, "删除网卡驱动", selected >= 1);
    menu->addSeparator();
    add(1356, "高级设置", selected == 1);
    menu->addSeparator();
    add(1357, "手动导入网卡驱动", selected >= 1);  // imports for the first selected card
    return menu;
}

// The callers pass a dialog on their own stack, so run_dialog, when set, must be done with it by
// the time it returns.
void DlgNetPnp::Run(QDialog& dialog) {
    if (run_dialog)
        run_dialog(dialog);
    else
        dialog.exec();
}

// tab is the page the settings open on: 1 for the details, 0 for the advanced settings. A double
// click gets here without the buttons' check for a single row, so the first selected row is used.
void DlgNetPnp::OpenSettings(int tab) {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    DlgNetPnpSet settings(presenter_.StoreOfRow(rows.front()), presenter_.HwIdOfRow(rows.front()), requests_, hooks_, tab,
                          this);
    Run(settings);
}

void DlgNetPnp::OnViewDetails() {
    OpenSettings(1);
}

void DlgNetPnp::OnAdvancedSettings() {
    OpenSettings(0);
}

void DlgNetPnp::OnDelete() {
    const std::vector<int> rows = SelectedRows();  // one snapshot of the selection
    if (rows.empty()) return;
    // Without an ask hook the deletion goes ahead unasked.
    if (hooks_.ask && !hooks_.ask(this, "提示", "确定删除选中的网卡PNP信息？")) return;
    // rows is already a copy, so clearing the selection loses nothing.
    list_->clearSelection();
    const std::string refusal = presenter_.DeleteRows(rows);
    // Done with or without a refusal, and before its box, so the table behind the box shows the
    // presenter's current rows.
    RefreshRows();
    if (!refusal.empty() && hooks_.show_box) hooks_.show_box(this, "提示", refusal, kNetPnpError);
}

void DlgNetPnp::OnImport() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    PnpIndexStore* store = presenter_.StoreOfRow(rows.front());
    if (!store) {
        if (hooks_.show_box) hooks_.show_box(this, "提示", "初始化变量失败，请重试！", kNetPnpInformation);
        return;
    }
    // The import works directly on this store, so one that was not read whole is turned down
    // before the dialog opens.
    if (!store->LoadedWhole()) {
        if (hooks_.show_box) hooks_.show_box(this, "提示", NetPnpPresenter::NotReadWholeText(*store), kNetPnpError);
        return;
    }
    // The key is kept instead of the index because a held merge can change the rows before
    // importDone arrives; RowOfKey then finds the card's current place.
    const std::string key = NetPnpPresenter::RowKey(presenter_.Rows()[static_cast<size_t>(rows.front())]);
    CDlgPnpImport import(store, presenter_.HwIdOfRow(rows.front()), hooks_, this);
    // Lets MergeClientPnpList see that an import is running.
    import_ = &import;
    connect(&import, &CDlgPnpImport::importEnded, this, [this] {
        // The flag is cleared before the merge, so a merge that has to be held again can set it
        // anew. Without a held merge there is nothing to catch up on.
        if (!std::exchange(merge_held_, false)) return;
        MergeClientPnpList();
    });
    connect(&import, &CDlgPnpImport::importDone, this, [this, &import, key] {
        presenter_.OnImportDone(presenter_.RowOfKey(key), import.TakeLastImportedCardName());
        RefreshRows();
    });
    Run(import);
    // Reset while the dialog still exists; it is a local, and the pointer would dangle after the
    // return.
    import_ = nullptr;
}

}  // namespace netcard
