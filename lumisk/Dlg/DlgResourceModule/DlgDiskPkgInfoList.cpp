/*
 * Shows the packages one server is syncing, with that server's sync log underneath, and keeps both
 * current from bus notifications. Choosing a server empties the package list, loads its log and
 * runs a progress pass, which adds, moves, refreshes or removes rows from the stored progress
 * records. While the search box holds text the progress pass stands back: the worker filters the
 * rows captured when the search began, and progress reports rerun the search instead. Rows are
 * matched by the package id kept as item data, because row numbers shift with inserts, deletes and
 * sorting. Menu and button commands go through commands_, which returns the ids whose rows must
 * go. Connections to servers that vanish or return are logged too, for whichever server is
 * affected.
 */
#include "Dlg/DlgResourceModule/DlgDiskPkgInfoList.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <list>
#include <map>
#include <set>

#include "Dlg/DlgResourceModule/DiskPkgSyncCfgDlg.h"
#include "Dlg/DlgResourceModule/DlgViewAllSyncPkgInfo.h"
#include "Dlg/DlgResourceModule/LogListMenu.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/KeyedMerge.h"
#include "controls/ListSearchWorker.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "ustd/clock.h"

namespace lumisk::resource {

using controls::gbk::toQString;
using C = SyncListCommands;

namespace {

constexpr uint32_t kNotifyParams = 25604;
constexpr uint32_t kNotifySyncProgress = 25608;
constexpr uint32_t kNotifySyncState = 25634;
constexpr uint32_t kNotifyEvent = 25670;
constexpr uint32_t kNotifySyncLogCleared = 25673;
constexpr uint32_t kNotifyServers = 25621;
// Both the filter for incoming events and the kind stamped on the entries written here, so the two
// must agree.
constexpr uint32_t kSyncLogKind = 1;
constexpr uint32_t kStatisticsPage = 14;
// Row limits passed to the log writer: user actions and the initial load use 1000, package events
// and server connection lines use 100.
constexpr size_t kLogRows = 1000;
constexpr size_t kEventRows = 100;
// Image indexes for packages moved by hand; fillFromProgress shows them while the package is still
// waiting.
constexpr int kImageMovedBottom = 8, kImageMovedTop = 9;

// Bytes as megabytes with two decimals: 1572864 gives "1.50". The value passes through a float, so
// the decimals of very large sizes are approximate.
std::string mb_text(uint64_t bytes) {
    return base::format_to_string("%.2f", static_cast<double>(static_cast<float>(bytes) * (1.0f / 1048576.0f)));
}

}  // namespace

// commands_ is built from the member context_, since the parameter has been moved from by then.
// This relies on context_ being declared before commands_ in the class.
DlgDiskPkgInfoList::DlgDiskPkgInfoList(ResourceContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)),
      commands_(*context_.model, *context_.progress, *context_.requests, *context_.bus, context_.ui),
      sync_list_(new controls::CXListCtrl(this)), log_list_(new controls::CXListCtrl(this)),
      search_(new controls::CPromptEdit(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    // captions[i] becomes buttons_[i], so this order must match the kButton constants used as
    // indexes below.
    const char* captions[kButtons] = {"开始同步", "暂停同步", "删除游戏", "设置同步路径", "游戏同步配置", "查看全部游戏"};
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    for (int i = 0; i < kButtons; ++i) {
        auto* button = new controls::CSkinButton(this);
        button->LoadImageFile(skin);
        button->setText(toQString(captions[i]));
        button->setFixedSize(100, 26);
        buttons_.push_back(button);
        top->addWidget(button);
    }
    buttons_[kButtonPath]->hide();  // kept for its rules; never shown
    top->addStretch(1);
    search_->SetBorderColor(0xFFFFFF);
    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    search_->setFixedWidth(220);
    top->addWidget(search_);
    layout->addLayout(top);
    layout->addWidget(sync_list_, 1);
    log_list_->setFixedHeight(127);
    layout->addWidget(log_list_);

    sync_list_->SetImageList(
        controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/LVResourceStatus.bmp"), 20));
    struct Def {
        const char* caption;
        int width;
        Qt::Alignment align;
    };
    // The position in this table is the column number, so the order must follow the kCol
    // constants.
    const Def defs[kColumns] = {{"编号", 120, Qt::AlignLeft},        {"名称", 120, Qt::AlignLeft},
                                {"进度", 120, Qt::AlignLeft},        {"状态", 100, Qt::AlignHCenter},
                                {"需同步(MB)", 100, Qt::AlignLeft},  {"剩余(MB)", 100, Qt::AlignLeft},
                                {"同步速度(KB/S)", 100, Qt::AlignHCenter}, {"存放路径", 200, Qt::AlignLeft},
                                {"操作时间", 150, Qt::AlignHCenter}, {"信息", 100, Qt::AlignLeft}};
    for (int column = 0; column < kColumns; ++column)
        sync_list_->InsertColumn(column, defs[column].caption, defs[column].align, defs[column].width);
    sync_list_->items().SetColumnSortType(kColId, 2);
    for (int column : {kColNeed, kColLeft, kColSpeed}) sync_list_->items().SetColumnSortType(column, 3);
    log_list_->SetRowHeight(15);
    log_list_->InsertColumn(0, "时间", Qt::AlignLeft, 150);
    log_list_->InsertColumn(1, "信息", Qt::AlignLeft, 700);

    sync_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sync_list_, &QWidget::customContextMenuRequested, this, [this]() { contextMenu()->popup(QCursor::pos()); });
    // The connection belongs to the selection model the list has at this moment. Giving the list
    // another model would replace the selection model and leave the buttons without updates.
    connect(sync_list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { onSelectionChanged(); });
    // A double click passes no row on: it starts whatever is selected, like the start button.
    connect(sync_list_, &QAbstractItemView::doubleClicked, this, [this]() { onCommand(C::kCmdStart); });
    connect(buttons_[kButtonStart], &QAbstractButton::clicked, this, [this]() { onCommand(C::kCmdStart); });
    connect(buttons_[kButtonPause], &QAbstractButton::clicked, this, [this]() { onCommand(C::kCmdPause); });
    connect(buttons_[kButtonRemove], &QAbstractButton::clicked, this, [this]() { onCommand(C::kCmdRemove); });
    connect(buttons_[kButtonPath], &QAbstractButton::clicked, this, [this]() { onCommand(C::kCmdSetPath); });
    connect(buttons_[kButtonConfig], &QAbstractButton::clicked, this, [this]() { openSyncConfig(); });
    connect(buttons_[kButtonAll], &QAbstractButton::clicked, this, [this]() {
        if (server_ == 0) return;
        DlgViewAllSyncPkgInfo dialog(context_, server_);
        dialog.exec();
    });
    connect(search_, &QLineEdit::textChanged, this, [this]() { startSearch(); });
    log_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_list_, &QWidget::customContextMenuRequested, this, [this]() { logMenu()->popup(QCursor::pos()); });

    // The result callback uses this object and its lists, which is why the destructor ends the
    // worker before the lists are destroyed.
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        applySearch(kept);
    });
    // Nothing is selected yet; onSelectionChanged turns these on according to the chosen packages.
    for (int button : {kButtonStart, kButtonPause, kButtonRemove}) buttons_[button]->setEnabled(false);
    updateButtonsForServer();
    serversChanged();  // the list as it is: nothing to log yet
    // Subscribing comes last because a notification may touch the lists, the buttons and the
    // worker. The destructor must unsubscribe the same ids.
    for (uint32_t id : {kNotifySyncProgress, kNotifySyncState, kNotifyParams, kNotifyEvent, kNotifySyncLogCleared,
                        kNotifyUserAction, kNotifyServers})
        context_.bus->subscribe(id, this);
}

DlgDiskPkgInfoList::~DlgDiskPkgInfoList() {
    // Unsubscribing comes first, so that no notification can request a search from a worker that
    // is already gone.
    for (uint32_t id : {kNotifySyncProgress, kNotifySyncState, kNotifyParams, kNotifyEvent, kNotifySyncLogCleared,
                        kNotifyUserAction, kNotifyServers})
        context_.bus->unsubscribe(id, this);
    worker_.reset();  // stopped and joined before the lists go
}

// The configuration button is on when universal_disk_enable is set, or when the chosen server is
// known and its type is not 1. With universal_disk_enable set it is on even without a chosen
// server; openSyncConfig then returns without opening anything.
void DlgDiskPkgInfoList::updateButtonsForServer() {
    uint32_t type = 0;
    const bool enabled = context_.model->get_bar_param_info().universal_disk_enable != 0 ||
                         (server_ != 0 && context_.model->get_server_value(server_, type) && type != 1);
    buttons_[kButtonConfig]->setEnabled(enabled);
}

// Switches the view to another server. Selecting the current one again changes nothing, so a
// running search and its text survive that.
void DlgDiskPkgInfoList::OnTreeItemSelect(uint32_t server) {
    if (server == server_) return;
    server_ = server;
    {
        // Unblocked, clearing the text would run startSearch and then showWholeList for the new
        // server while the old server's rows are still in the list.
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    // A pending search was asked for the previous server. Resetting search_active_ makes the next
    // search capture its candidates from the new rows.
    worker_->Cancel();
    searching_ = search_active_ = false;
    sync_list_->items().DeleteAllItems();
    buttons_[kButtonConfig]->setEnabled(false);
    loadLog();
    updateButtonsForServer();
    // The rows of the new server come with its next progress report; what is stored now shows
    // at once.
    progressPass();
}

// Ids of the selected rows from top to bottom. Callers hold ids rather than row numbers, so they
// may delete or move rows while working through the result.
std::vector<uint32_t> DlgDiskPkgInfoList::selectedIds() const {
    std::vector<uint32_t> ids;
    if (!sync_list_->selectionModel()) return ids;
    for (int row = 0; row < sync_list_->items().GetItemCount(); ++row) {
        if (sync_list_->selectionModel()->isRowSelected(row, QModelIndex()))
            ids.push_back(sync_list_->items().GetItemData(row));
    }
    return ids;
}

// Linear search by item data; -1 means the package has no row. The number is valid until the next
// insert, delete or sort, so look it up again after any of these.
int DlgDiskPkgInfoList::rowOf(uint32_t pkg_id) const {
    for (int row = 0; row < sync_list_->items().GetItemCount(); ++row) {
        if (sync_list_->items().GetItemData(row) == pkg_id) return row;
    }
    return -1;
}

// Writes the cells a progress record determines; name and operation time are left to the callers.
// The percentage is whole and rounded down: 300 bytes needed with 100 left gives 200 * 100 / 300 =
// 66. Nothing left also gives 0 here, and the bar shows 100 only through state 5 below.
void DlgDiskPkgInfoList::fillFromProgress(int row, const cy::bv::PkgProgressInfo& record) {
    auto& rows = sync_list_->items();
    const uint64_t need = record.bytes_total, rest = record.bytes_left;
    // More left than needed (a restarted sync) shows 0, never a wrapped percentage.
    int percent = need != 0 && rest != 0 && rest <= need ? static_cast<int>((need - rest) * 100 / need) : 0;
    rows.SetItemText(row, kColNeed, mb_text(need));
    rows.SetItemText(row, kColLeft, mb_text(rest));
    // The record's speed is divided by 1024 for the KB/S column: 1536 shows as "1.50".
    rows.SetItemText(row, kColSpeed,
                     base::format_to_string("%.2f", static_cast<double>(static_cast<float>(record.speed) * (1.0f / 1024.0f))));
    // Filled by format_progress_state and used as the row's image index unless the package is
    // waiting.
    uint32_t display = 0;
    const std::string state = cy::bv::PkgProgressStore::format_progress_state(record, display, true);
    rows.SetItemText(row, kColState, state);
    int image = static_cast<int>(display);
    // Waiting is recognised by the displayed text, so this literal must stay equal to what
    // format_progress_state returns. progressPass compares the same wording when it counts running
    // rows.
    if (state == "等待同步") {
        const C::Mark mark = commands_.mark(server_, record.pkg_id);
        image = mark == C::Mark::kTop ? kImageMovedTop : mark == C::Mark::kBottom ? kImageMovedBottom : kImageWaiting;
    }
    rows.SetItemImage(row, image);
    // State 5 replaces the figures written above with dashes and fills the bar. progressPass
    // deletes such rows before it would call this method, so the branch matters for moveRows.
    if (record.state == 5) {
        for (int column : {kColNeed, kColLeft, kColSpeed}) rows.SetItemText(row, column, "--");
        percent = 100;
    }
    rows.SetProgress(row, kColProgress, percent);
    rows.SetItemText(row, kColMessage, record.reason);
    pkt::bsbv::PkgInfoItem synced;
    // Without a sync record the path cell keeps its present content.
    if (context_.model->get_sync_pkg(server_, record.pkg_id, synced))
        rows.SetItemText(row, kColPath, synced.pkg_down_path.empty() ? "--" : synced.pkg_down_path);
}

// Merges the server's stored progress records into the list. Rows without a record are left alone,
// and the pass does nothing while a search text is present, since it would bring back rows the
// search took away.
void DlgDiskPkgInfoList::progressPass() {
    if (server_ == 0 || !search_->text().isEmpty()) return;
    std::list<cy::bv::PkgProgressInfo> records;
    context_.progress->get_sync_progress_list(server_, records);
    if (records.empty()) return;
    auto& rows = sync_list_->items();
    const int running_slots = static_cast<int>(context_.model->get_bar_param_info().sync_task_count);
    sync_list_->setUpdatesEnabled(false);
    for (const cy::bv::PkgProgressInfo& record : records) {
        int row = rowOf(record.pkg_id);
        pkt::bsbv::PkgInfoItem pkg;
        const bool known = context_.model->get_pkg_info(record.pkg_id, pkg);
        // Packages of these special types have no place in the list, so a row that already exists
        // is removed as well.
        if (known && is_unsynced_special_type(pkg.pkg_specialtype)) {
            if (row >= 0) rows.DeleteItem(row);
            continue;
        }
        // A package gets a new row only if the server has a sync record for it whose status is not
        // 4. New rows go to the top, so a later record of the same pass lands above an earlier
        // one.
        if (row < 0) {
            pkt::bsbv::PkgInfoItem synced;
            if (!context_.model->get_sync_pkg(server_, record.pkg_id, synced) || synced.pkg_down_status == 4) continue;
            row = rows.InsertItem(0, base::format_to_string("%d", static_cast<int>(record.pkg_id)));
            rows.SetItemData(row, record.pkg_id);
            rows.SetItemText(row, kColName, known ? pkg.pkg_name : std::string());
        }
        if (record.state == 5) {
            rows.DeleteItem(row);
            continue;
        }
        // Counts the rows within the first sync_task_count places that are neither waiting nor
        // paused. A row inserted just now has no state text yet and therefore counts as running.
        int running = 0;
        for (int i = 0; i < running_slots && i < rows.GetItemCount(); ++i) {
            const std::string text = rows.GetItemText(i, kColState);
            if (text != "等待同步" && text != "暂停同步") ++running;
        }
        // Brings an active package up when it sits below the running places and one of them is
        // idle. With 3 places, 2 of them running, and the record at row 5: 5 >= 3 and 2 < 3, so
        // its row moves to the top. States 0, 6 and 7 stay where they are.
        if (record.state != 0 && record.state != 6 && record.state != 7 && row >= running_slots &&
            running < running_slots) {
            // The move is a delete and a fresh insert, so the id must be stored again; the calls
            // after this block refill the cells.
            rows.DeleteItem(row);
            row = rows.InsertItem(0, base::format_to_string("%d", static_cast<int>(record.pkg_id)));
            rows.SetItemData(row, record.pkg_id);
        }
        fillFromProgress(row, record);
        // Fills the name again after a move and picks up a renamed package, writing the cell only
        // when the text differs.
        if (known && rows.GetItemText(row, kColName) != pkg.pkg_name) rows.SetItemText(row, kColName, pkg.pkg_name);
    }
    sync_list_->setUpdatesEnabled(true);
    if (context_.post_statistics) context_.post_statistics(kStatisticsPage);
}

// Reacts to a changed sync state by removing packages whose status has become 4. Other states
// change nothing here, as progress reports update those rows. get_server_value serves as a check
// that the server is known; the type itself is not used.
void DlgDiskPkgInfoList::stateChange(uint32_t pkg_id) {
    pkt::bsbv::PkgInfoItem synced, pkg;
    if (!context_.model->get_sync_pkg(server_, pkg_id, synced)) return;
    if (synced.pkg_down_status == 0 && synced.pkg_down_path.empty()) return;
    uint32_t type = 0;
    const int row = rowOf(pkg_id);
    if (context_.model->get_pkg_info(pkg_id, pkg) && context_.model->get_server_value(server_, type) && row >= 0 &&
        synced.pkg_down_status == 4) {
        // Taken out of the server's list: the row goes, and so does the console's sync record,
        // which no later progress report would clear.
        sync_list_->items().DeleteItem(row);
        context_.model->delete_sync_pkg(server_, pkg_id);
    }
}

// Fills a row from the sync record and returns whether the row may stay; on false the caller
// deletes it. Outside a search this can also delete the sync record from the model, so it is more
// than a display helper.
bool DlgDiskPkgInfoList::fillFromRecord(int row, uint32_t pkg_id, bool searching) {
    auto& rows = sync_list_->items();
    pkt::bsbv::PkgInfoItem synced, pkg;
    if (!context_.model->get_sync_pkg(server_, pkg_id, synced)) return false;
    context_.model->get_pkg_info(pkg_id, pkg);
    rows.SetItemText(row, kColId, std::to_string(pkg_id));
    rows.SetItemText(row, kColName, pkg.pkg_name);
    // A search must not alter the model, so this returns before the deletion below. A status 0
    // package stays only on a server of type 1, with just its id and name filled in; status 4
    // goes.
    if (searching && (synced.pkg_down_status == 0 || synced.pkg_down_status == 4)) {
        uint32_t type = 0;
        return synced.pkg_down_status == 0 && context_.model->get_server_value(server_, type) && type == 1;
    }
    if (synced.pkg_down_status == 0 || synced.pkg_down_status == 4) {
        // Gone from the server's list: so is the console's copy of its sync record.
        context_.model->delete_sync_pkg(server_, pkg_id);
        return false;
    }
    uint32_t state = 0;
    // The live state is passed along only if the progress store has one. An empty result means
    // that the package gets no row.
    const std::optional<SyncRecordCell> cell = sync_record_cell(
        synced, context_.progress->get_sync_state(server_, pkg_id, state) ? std::optional<uint32_t>(state) : std::nullopt);
    if (!cell) return false;
    if (cell->progress_owned) return true;  // the progress pass writes the rest
    const std::string& text = cell->cell.text;
    const int image = cell->cell.image;
    rows.SetItemText(row, kColState, text);
    rows.SetItemImage(row, image);
    // Without live progress there is nothing between the ends: equal versions show 100, different
    // ones 0.
    rows.SetProgress(row, kColProgress, synced.pkg_idc_version == synced.pkg_local_version ? 100 : 0);
    for (int column : {kColNeed, kColLeft, kColSpeed, kColMessage}) rows.SetItemText(row, column, "--");
    rows.SetItemText(row, kColPath, synced.pkg_down_path.empty() ? "--" : synced.pkg_down_path);
    rows.SetItemText(row, kColTime,
                     synced.change_time == 0 ? "--" : cy::bv::format_time_text(synced.change_time, "-", ":"));
    return true;
}

// Runs on each text change and again when progress or state notifications arrive during a search.
// An empty text ends the search and restores the whole list.
void DlgDiskPkgInfoList::startSearch() {
    const std::string text = search_->GetWindowText();
    if (text.empty()) {
        worker_->Cancel();
        searching_ = search_active_ = false;
        showWholeList();
        return;
    }
    if (!search_active_) {
        // The candidate set is captured once per search. It stays until the text is emptied or
        // another server is chosen, so further typing does not shrink it.
        search_active_ = true;
        search_base_.clear();
        for (int row = 0; row < sync_list_->items().GetItemCount(); ++row)
            search_base_.insert(sync_list_->items().GetItemData(row));
    }
    // The rows shown when the text was typed are the candidates, so a wider search brings rows
    // back that a narrower one took away, and no package gets a row while a text is present.
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> synced;
    context_.model->get_sync_pkg_map(server_, synced);
    std::vector<controls::ListSearchWorker::Row> rows;
    for (const auto& [id, record] : synced) {
        if (!search_base_.count(id)) continue;
        pkt::bsbv::PkgInfoItem pkg;
        // Name and alias come from the package record, so a package without one cannot be found.
        if (!context_.model->get_pkg_info(id, pkg)) continue;
        // The id as text is the key by which applySearch recognises the result, so it must remain
        // a plain decimal number.
        rows.push_back({controls::MergeRow{std::to_string(id), {}}, pkg.pkg_name, pkg.pkg_alias, std::to_string(id), true});
    }
    // Set before the request, so that even an immediate result finds the flag to clear.
    searching_ = true;
    worker_->Request(std::move(rows), text);
}

// Brings the list in line with the search result: rows that no longer match go, the others are
// refreshed, and matches without a row are added.
void DlgDiskPkgInfoList::applySearch(const std::vector<controls::MergeRow>& kept) {
    if (search_->text().isEmpty()) return;  // cleared meanwhile: the whole list is shown
    auto& rows = sync_list_->items();
    std::set<uint32_t> wanted;
    for (const auto& row : kept) wanted.insert(static_cast<uint32_t>(std::stoul(row.key)));
    sync_list_->setUpdatesEnabled(false);
    // Goes from the bottom up, so that deleting a row does not shift those still to be visited.
    for (int row = rows.GetItemCount() - 1; row >= 0; --row) {
        const uint32_t id = rows.GetItemData(row);
        if (!wanted.count(id) || !fillFromRecord(row, id, true)) rows.DeleteItem(row);
        // Erased even if the row was just deleted, so a package refused by fillFromRecord is not
        // tried again below. What remains are matches without a row.
        wanted.erase(id);
    }
    for (uint32_t id : wanted) {
        const int row = rows.InsertItem(rows.GetItemCount(), std::to_string(id));
        rows.SetItemData(row, id);
        if (!fillFromRecord(row, id, true)) rows.DeleteItem(row);
    }
    sync_list_->setUpdatesEnabled(true);
    // Added rows were appended at the end, so an active sort order has to be applied again.
    if (rows.NeedSort()) rows.SortItems();
}

// Restores the list after a search: drops rows whose sync record is gone and adds the missing
// packages. Rows already present are not refilled from their records; the progress pass at the end
// updates those that have progress.
void DlgDiskPkgInfoList::showWholeList() {
    if (server_ == 0) return;
    auto& rows = sync_list_->items();
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> synced;
    context_.model->get_sync_pkg_map(server_, synced);
    sync_list_->setUpdatesEnabled(false);
    for (int row = rows.GetItemCount() - 1; row >= 0; --row) {
        const uint32_t id = rows.GetItemData(row);
        if (!synced.count(id)) rows.DeleteItem(row);
    }
    for (const auto& [id, record] : synced) {
        pkt::bsbv::PkgInfoItem pkg;
        if (rowOf(id) >= 0 || (context_.model->get_pkg_info(id, pkg) && is_unsynced_special_type(pkg.pkg_specialtype))) continue;
        const int row = rows.InsertItem(rows.GetItemCount(), std::to_string(id));
        rows.SetItemData(row, id);
        // fillFromRecord may delete the record from the model. The loop runs over the local map,
        // so its iteration is not disturbed.
        if (!fillFromRecord(row, id)) rows.DeleteItem(row);
    }
    sync_list_->setUpdatesEnabled(true);
    // Also completes the rows for which fillFromRecord left the remaining cells to progress. It
    // can run here because the search text is already empty.
    progressPass();
}

// Builds a new menu on each call, so the entries reflect the present selection. The previous menu
// is deleted, which makes a pointer from an earlier call invalid.
QMenu* DlgDiskPkgInfoList::contextMenu() {
    delete menu_;
    menu_ = new QMenu(this);
    const std::vector<std::pair<const char*, int>> entries = {
        {"开始同步", C::kCmdStart}, {"暂停同步", C::kCmdPause}, {"立即同步", C::kCmdNow},
        {"强制修复游戏(文件对比)", C::kCmdRepair}, {nullptr, 0}, {"任务置顶", C::kCmdTop}, {"任务置底", C::kCmdBottom},
        {nullptr, 0}, {"移动游戏", C::kCmdMove}, {"复制游戏", C::kCmdCopy}, {"删除游戏(仅从列表中删除)", C::kCmdRemove},
        {"删除游戏(同时删除磁盘文件)", C::kCmdRemoveFiles}, {nullptr, 0}, {"设置路径", C::kCmdSetPath}};
    const C::MenuState state = commands_.menu_state(server_, selectedIds());
    // Each command in entries needs a counterpart here: at() below throws for a missing one. Null
    // texts are separators and are not looked up.
    const std::map<int, bool> enabled = {
        {C::kCmdStart, state.start},   {C::kCmdPause, state.pause},   {C::kCmdNow, state.now},
        {C::kCmdRepair, state.repair}, {C::kCmdTop, state.top},       {C::kCmdBottom, state.bottom},
        {C::kCmdMove, state.move},     {C::kCmdCopy, state.copy},     {C::kCmdRemove, state.remove},
        {C::kCmdRemoveFiles, state.remove_files}, {C::kCmdSetPath, state.set_path}};
    for (const auto& [text, command] : entries) {
        if (!text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(toQString(text));
        action->setData(command);
        action->setEnabled(enabled.at(command));
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id]() { onCommand(id); });
    }
    return menu_;
}

// Runs a command on the selected packages. The ids are collected first because deleting rows
// changes the selection, and each row is looked up anew because earlier deletions shift the
// numbers.
void DlgDiskPkgInfoList::onCommand(int command) {
    const std::vector<uint32_t> ids = selectedIds();
    std::vector<uint32_t> left;
    const std::vector<uint32_t> dropped = commands_.run(command, server_, ids, &left);
    for (uint32_t id : dropped) {
        const int row = rowOf(id);
        if (row >= 0) sync_list_->items().DeleteItem(row);
    }
    // The rows move only after the command has run, and only for the ids it handed back in left.
    if (command == C::kCmdTop || command == C::kCmdBottom) moveRows(left, command == C::kCmdTop);
}

// Moves packages directly below the running places, or to the end, keeping the order of ids. With
// 2 places and 5 rows, two packages from the waiting part moved to the top land at rows 2 and 3.
void DlgDiskPkgInfoList::moveRows(const std::vector<uint32_t>& ids, bool top) {
    auto& rows = sync_list_->items();
    const int running_slots = static_cast<int>(context_.model->get_bar_param_info().sync_task_count);
    // If the list is no longer than the number of running places, there is no waiting part to move
    // a package ahead in.
    if (top && running_slots >= rows.GetItemCount()) return;
    int insert_at = running_slots;
    sync_list_->setUpdatesEnabled(false);
    for (uint32_t id : ids) {
        cy::bv::PkgProgressInfo record;
        if (!context_.progress->get_sync_progress(server_, id, record)) continue;
        rows.DeleteItem(rowOf(id));
        // The delete has shortened the list, so the index is capped. With 3 rows and 2 places, the
        // second package would ask for row 3 while 2 rows remain, and is placed at the end, row 2.
        const int row = rows.InsertItem(top ? std::min(insert_at, rows.GetItemCount()) : rows.GetItemCount(),
                                        std::to_string(id));
        rows.SetItemData(row, id);
        // The mark outlives this row, so later progress passes keep showing the moved image while
        // the package waits.
        commands_.set_mark(server_, id, top ? C::Mark::kTop : C::Mark::kBottom);
        fillFromProgress(row, record);
        // Shows the moved image at once whatever the state; the next refresh keeps it only for a
        // waiting package.
        rows.SetItemImage(row, top ? kImageMovedTop : kImageMovedBottom);
        ++insert_at;
    }
    sync_list_->setUpdatesEnabled(true);
}

// Sets the buttons from the rules in commands_ for the whole selection, then passes the selected
// ids on through the context if a receiver is set.
void DlgDiskPkgInfoList::onSelectionChanged() {
    const std::vector<uint32_t> ids = selectedIds();
    const C::ButtonState state = commands_.button_state(server_, ids);
    buttons_[kButtonStart]->setEnabled(state.start);
    buttons_[kButtonPause]->setEnabled(state.pause);
    buttons_[kButtonRemove]->setEnabled(state.remove);
    buttons_[kButtonPath]->setEnabled(state.set_path);
    if (context_.post_sync_selection) context_.post_sync_selection(ids, server_);
}

// The button can be on without a chosen server, hence the check for 0. run_modal, when set, takes
// the place of exec.
void DlgDiskPkgInfoList::openSyncConfig() {
    if (server_ == 0 || !buttons_[kButtonConfig]->isEnabled()) return;
    DiskPkgSyncCfgDlg dialog(context_, server_);
    if (context_.run_modal) context_.run_modal(dialog);
    else dialog.exec();
}

QMenu* DlgDiskPkgInfoList::logMenu() {
    return log_list_menu(log_menu_, this, log_list_->items().GetItemCount() > 0,
                         [this](int command) { onLogCommand(command); });
}

// Commands other than clearing open the log viewer, with a flag that tells the error view from the
// full one.
void DlgDiskPkgInfoList::onLogCommand(int command) {
    if (server_ == 0) return;
    if (command != kLogClear) {
        open_log_viewer(context_, kSyncLogKind, server_, command == kLogViewErrors, this);
        return;
    }
    // Lines handed to the log writer before the clear must not come back after it.
    context_.model->flush_logs();
    log_list_->items().DeleteAllItems();
    context_.model->clear_sync_log(server_);
}

// Empties the list before any check, so the previous server's lines disappear even if the new one
// has no readable log.
void DlgDiskPkgInfoList::loadLog() {
    log_list_->items().DeleteAllItems();
    std::list<cy::bv::DataMgr::Task> entries;
    if (server_ == 0 || !context_.model->read_sync_log(server_, entries)) return;
    // The newest lines, newest on top, as new lines arrive.
    const std::vector<cy::bv::DataMgr::Task> oldest_first(entries.begin(), entries.end());
    log_list_->setUpdatesEnabled(false);
    for (const auto& entry : newest_first(oldest_first, kLogRows)) {
        const int row = log_list_->items().InsertItem(log_list_->items().GetItemCount(),
                                                      cy::bv::format_time_text(entry.time, "-", ":"));
        log_list_->items().SetItemData(row, entry.time);
        log_list_->items().SetItemText(row, 1, entry.message);
    }
    log_list_->setUpdatesEnabled(true);
}

// Logs a line about a package for the chosen server; lines for packages unknown to the model are
// dropped.
void DlgDiskPkgInfoList::addLogLine(uint32_t pkg_id, const std::string& message, uint32_t error, size_t limit) {
    pkt::bsbv::PkgInfoItem pkg;
    if (!context_.model->get_pkg_info(pkg_id, pkg)) return;
    writeLogLine(server_, message, error, limit);
}

// Stores a log line for any server but shows it only if that server is the chosen one, so
// connection changes of other servers appear once their log is loaded.
void DlgDiskPkgInfoList::writeLogLine(uint32_t server, const std::string& message, uint32_t error, size_t limit) {
    auto& rows = log_list_->items();
    // The line's time, shown and stored: the calendar.
    const uint32_t now = static_cast<uint32_t>(context_.now ? context_.now() : ustd::Clock::wall_ms() / 1000);
    if (server == server_) {
        // Removes one line, the oldest at the bottom, for the one about to be added. At limit 100
        // a list of 100 stays at 100, and a loaded list of 1000 stays at 1000 instead of being cut
        // down.
        if (static_cast<size_t>(rows.GetItemCount()) >= limit) rows.DeleteItem(rows.GetItemCount() - 1);
        const int row = rows.InsertItem(0, cy::bv::format_time_text(now, "-", ":"));
        rows.SetItemData(row, now);
        rows.SetItemText(row, 1, message);
    }
    cy::bv::DataMgr::Task entry;
    entry.kind = kSyncLogKind;
    entry.server = server;
    entry.time = now;
    entry.error = error;
    entry.message = message;
    entry.row = rows.GetItemCount() - 1;
    context_.model->post_log_info(entry);
}

// Compares the current servers with those of the previous call and logs the differences. Without a
// previous set, as in the constructor, it writes nothing and just stores the starting point.
void DlgDiskPkgInfoList::serversChanged() {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    context_.model->get_diskless_server_map(servers);
    std::map<uint32_t, std::string> listed;
    for (const auto& [key, server] : servers) {
        uint32_t address = 0;
        // Servers whose key is not an IPv4 address are left out, since the log is kept by numeric
        // address.
        if (base::parse_ipv4(key, &address)) listed[address] = key;
    }
    for (const auto& [address, text] : listed_servers_) {
        if (listed.count(address)) continue;
        // Remembered so that a later return can be told from a server seen for the first time.
        lost_servers_.insert(address);
        writeLogLine(address, base::format_to_string("服务器[%s]与主服务器的连接已断开，同步中断。", text.c_str()), 1,
                     kEventRows);
    }
    for (const auto& [address, text] : listed) {
        // erase returns 0 for an address that was never reported lost, so a newly added server
        // gives no reconnect line. For a returning one it also clears the memory, ready for the
        // next loss.
        if (listed_servers_.count(address) || lost_servers_.erase(address) == 0) continue;
        writeLogLine(address, base::format_to_string("服务器[%s]已重新连接主服务器。", text.c_str()), 0, kEventRows);
    }
    // Replaced after both loops, because they need the previous set.
    listed_servers_ = std::move(listed);
}

// Sends each notification to the part it concerns. Progress, state and log notices for servers
// other than the chosen one are ignored; parameter and server list changes are handled regardless
// of the choice.
void DlgDiskPkgInfoList::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam,
                                       const cy::msg::Payload& payload, int32_t /*user*/) {
    switch (id) {
    case kNotifyParams: updateButtonsForServer(); break;
    case kNotifySyncProgress:
        if (wparam != server_) break;
        // Rerunning the search refreshes the matching rows from their records without letting
        // others in.
        if (!search_->text().isEmpty()) startSearch();
        else progressPass();
        break;
    case kNotifySyncState:
        if (wparam != server_) break;
        if (!search_->text().isEmpty()) startSearch();
        else stateChange(static_cast<uint32_t>(lparam));
        break;
    case kNotifyEvent: {
        const auto* event = cy::msg::payload_as<pkt::bsbv::NotifyPkgUpdateLogInfo>(payload);
        // value2 holds the log kind and value3 the server. The check for server 0 keeps events
        // from being logged while none is chosen.
        if (!event || event->value2 != kSyncLogKind || event->value3 != server_ || server_ == 0) break;
        pkt::bsbv::PkgInfoItem pkg;
        context_.model->get_pkg_info(event->pkg_id, pkg);  // an unknown package adds no line
        std::string message;
        uint32_t failed = 0;
        sync_event_message(*event, pkg.pkg_name, message, failed);
        addLogLine(event->pkg_id, message, failed, kEventRows);
        break;
    }
    case kNotifyUserAction: {
        const auto* item = cy::msg::payload_as<UserActionLogItem>(payload);
        // Actions with log_kind 0 are not meant for this log; the rest must name the chosen
        // server.
        if (!item || item->log_kind == 0 || item->server_key != server_ || server_ == 0) break;
        pkt::bsbv::PkgInfoItem pkg;
        context_.model->get_pkg_info(item->pkg_id, pkg);
        addLogLine(item->pkg_id, base::format_to_string("[%u:%s]%s", item->pkg_id, pkg.pkg_name.c_str(), item->text.c_str()),
                   0, kLogRows);
        break;
    }
    case kNotifySyncLogCleared:
        // Clears just the display. After a clear from this widget the list is already empty, so a
        // repeat does no harm.
        if (wparam == server_) log_list_->items().DeleteAllItems();
        break;
    case kNotifyServers: serversChanged(); break;
    default: break;
    }
}

}  // namespace lumisk::resource
