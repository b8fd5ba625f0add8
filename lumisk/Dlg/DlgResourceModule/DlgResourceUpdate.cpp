/*
 * Keeps two lists in step with the download progress store, the queue for kind 5 and the tasks in
 * state 7 for kind 6, and turns clicks and menu entries into server requests. Notifications, view
 * changes and typing in the search box lead to OnPkgProgress(). Without a search text it merges
 * the store into the visible list through syncQueue() or syncPaused(). With one it hands copied
 * rows to the search worker, whose answer comes back to applySearchResult(). The member kind_
 * selects the visible list, while top_ and bottom_ remember moved packages for their icons.
 */
#include "Dlg/DlgResourceModule/DlgResourceUpdate.h"

#include <QCursor>
#include <QMenu>

#include <algorithm>
#include <map>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/string_util.h"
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

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

constexpr uint32_t kNotifyProgressTable = 25608;
constexpr int kImageMovedBottom = 8;
constexpr int kImageMovedTop = 9;

// The columns stand in the order of the Column enum, because fillRow() writes both lists by those
// indexes. A change to one needs the same change to the other.
controls::CXListCtrl* make_queue_list(QWidget* parent, bool paused, const std::vector<QPixmap>& images) {
    auto* list = new controls::CXListCtrl(parent);
    list->SetImageList(images);
    struct Def {
        const char* caption;
        Qt::Alignment align;
        int width;
        int sort;
    };
    const Def defs[] = {{"编号", Qt::AlignLeft, 80, 0},        {"名称", Qt::AlignLeft, 120, 0},
                        {"全局DP", Qt::AlignLeft, 60, 2},      {"本地DP", Qt::AlignLeft, 60, 2},
                        {"进度", Qt::AlignLeft, 100, 3},       {"状态", Qt::AlignLeft, 180, 0},
                        {"需下载(MB)", Qt::AlignRight, 90, 3}, {"剩余(MB)", Qt::AlignRight, 90, 3},
                        {"下载速度(KB/S)", Qt::AlignRight, 100, 3}, {"估计剩余时间", Qt::AlignRight, 120, 0}};
    int column = 0;
    for (const Def& def : defs) {
        list->InsertColumn(column, def.caption, def.align, def.width);
        // On the paused list only the decimal columns sort as numbers.
        list->items().SetColumnSortType(column, paused && def.sort == 2 ? 0 : def.sort);
        ++column;
    }
    return list;
}

}  // namespace

DlgResourceUpdate::DlgResourceUpdate(const ResourceContext& context, QWidget* parent)
    : QWidget(parent), context_(context), search_(new controls::CPromptEdit(this)),
      start_button_(new controls::CSkinButton(this)), pause_button_(new controls::CSkinButton(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    const auto images = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/LVResourceStatus.bmp"), 20);
    queue_ = make_queue_list(this, false, images);
    paused_ = make_queue_list(this, true, images);
    // Both lists stay hidden until OnTreeSelect() shows one of them.
    queue_->hide();
    paused_->hide();
    for (auto* list : {queue_, paused_}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this]() {
            if (!selectedIds().empty()) contextMenu()->popup(QCursor::pos());
        });
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() {
            updateButtons();
            postSelection();
        });
    }
    connect(paused_, &QAbstractItemView::doubleClicked, this, [this]() { onCommand(kCmdStart); });
    connect(queue_, &QAbstractItemView::doubleClicked, this, [this]() { onQueueDoubleClick(); });
    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    connect(search_, &QLineEdit::textChanged, this, [this]() { OnPkgProgress(); });
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    for (const auto& [button, caption] : {std::pair{start_button_, "开始更新"}, std::pair{pause_button_, "暂停更新"}}) {
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->resize(100, 26);
        button->setEnabled(false);
    }
    connect(start_button_, &QAbstractButton::clicked, this, [this]() { onCommand(kCmdStart); });
    connect(pause_button_, &QAbstractButton::clicked, this, [this]() { onCommand(kCmdPause); });
    // The kept rows bring back only ids. applySearchResult() reads the current records for them,
    // so an answer does not show amounts from the time of the request.
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        applySearchResult(kept);
    });
    // Subscribed last, since a notification leads into OnPkgProgress(), which uses worker_ at
    // once.
    context_.bus->subscribe(kNotifyProgressTable, this);
    context_.bus->subscribe(kNotifyPkgRecordChanged, this);
}

DlgResourceUpdate::~DlgResourceUpdate() {
    // Unsubscribing comes first, so no notification can reach OnPkgProgress() once worker_ is
    // gone.
    context_.bus->unsubscribe(kNotifyProgressTable, this);
    context_.bus->unsubscribe(kNotifyPkgRecordChanged, this);
    worker_.reset();  // stopped and joined before the lists go
}

QWidget& DlgResourceUpdate::startButton() {
    return *start_button_;
}

QWidget& DlgResourceUpdate::pauseButton() {
    return *pause_button_;
}

// Null until OnTreeSelect() has picked a view, so callers must check the result.
controls::CXListCtrl* DlgResourceUpdate::visibleList() const {
    return kind_ == 5 ? queue_ : kind_ == 6 ? paused_ : nullptr;
}

void DlgResourceUpdate::OnTreeSelect(int kind, int /*id*/) {
    if (kind != 5 && kind != 6) return;
    kind_ = kind;
    // Clearing a filled box fires textChanged, which already runs OnPkgProgress(). Clearing an
    // empty one fires nothing, so the refresh is then called by hand below. kind_ is set before
    // the clear so that this refresh fills the newly chosen list.
    const bool was_empty = search_->text().isEmpty();
    search_->clear();
    queue_->setVisible(kind == 5);
    paused_->setVisible(kind == 6);
    updateButtons();
    if (was_empty) OnPkgProgress();
}

// Writes every column but the id, which the caller sets when it inserts the row. If the model does
// not know the package, the name cell keeps its old text.
void DlgResourceUpdate::fillRow(controls::CXListCtrl& list, int row, const cy::bv::PkgProgressInfo& record) {
    auto& rows = list.items();
    pkt::bsbv::PkgInfoItem pkg;
    if (context_.model->get_pkg_info(record.pkg_id, pkg)) rows.SetItemText(row, kColName, pkg.pkg_name);
    // selectedIds(), statusOf() and both sync methods identify rows by this value, not by the text
    // in the id column.
    rows.SetItemData(row, record.pkg_id);
    rows.SetItemText(row, kColGlobalDp, std::to_string(pkg.pkg_globaldp));
    rows.SetItemText(row, kColLocalDp, std::to_string(pkg.pkg_localdp));
    rows.SetProgress(row, kColProgress, static_cast<int>(queue_progress(record.state, record.bytes_total, record.bytes_left)));
    uint32_t display = 0;
    const std::string state = cy::bv::PkgProgressStore::format_progress_state(record, display, false);
    rows.SetItemText(row, kColState, state);
    int image = static_cast<int>(display);
    // Only a waiting task shows the moved icons; any other state keeps the image chosen by
    // format_progress_state(). The state is recognised by its text, so this literal must match
    // what that function returns.
    if (state == "等待下载") image = top_.count(record.pkg_id) ? kImageMovedTop : bottom_.count(record.pkg_id) ? kImageMovedBottom : kImageWaiting;
    rows.SetItemImage(row, image);
    // Bytes to units of 1024 * 1024 with two decimals: 1572864 bytes give "1.50". The speed below
    // is divided by 1024 only, so 2560 gives "2.50".
    auto mb = [](uint64_t bytes) {
        return base::format_to_string("%.2f", static_cast<double>(static_cast<float>(bytes) * (1.0f / 1048576.0f)));
    };
    rows.SetItemText(row, kColTotal, mb(record.bytes_total));
    rows.SetItemText(row, kColLeft, mb(record.bytes_left));
    rows.SetItemText(row, kColSpeed, base::format_to_string("%.2f", static_cast<double>(static_cast<float>(record.speed) * (1.0f / 1024.0f))));
    rows.SetItemText(row, kColTimeLeft, time_left_text(record.bytes_left, record.speed));
}

void DlgResourceUpdate::syncQueue(std::map<uint32_t, cy::bv::PkgProgressInfo> set) {
    auto& rows = queue_->items();
    if (set.empty()) {
        rows.DeleteAllItems();
        return;
    }
    std::vector<uint32_t> ids;
    for (int row = 0; row < rows.GetItemCount(); ++row) ids.push_back(rows.GetItemData(row));
    std::map<uint32_t, uint32_t> states;
    for (const auto& [id, record] : set) states[id] = record.state;
    // The plan is made from the row order as it is now, the new states and the number of running
    // slots. Its row numbers refer to this order, so refills and removals must be done before the
    // first insertion shifts the rows.
    const QueuePlan plan = plan_queue(ids, states, context_.model->get_bar_param_info().down_task_count);
    queue_->setUpdatesEnabled(false);
    for (const auto& [row, id] : plan.refill) fillRow(*queue_, row, set[id]);
    for (int row : plan.removals) {
        // A removed row whose package is still in the set may come back at another place, so its
        // move mark is kept. Marks are dropped only for packages that left the queue.
        if (!set.count(ids[static_cast<size_t>(row)])) {
            top_.erase(ids[static_cast<size_t>(row)]);
            bottom_.erase(ids[static_cast<size_t>(row)]);
        }
    }
    rows.DeleteItems(plan.removals);
    pkt::bsbv::PkgInfoItem pkg;
    // Each one goes in at row 0, so the last id ends up highest: 3 then 8 gives 8 above 3.
    for (uint32_t id : plan.insert_top) {
        if (!context_.model->get_pkg_info(id, pkg)) continue;
        fillRow(*queue_, rows.InsertItem(0, std::to_string(id)), set[id]);
    }
    for (uint32_t id : plan.append) {
        if (!context_.model->get_pkg_info(id, pkg)) continue;
        fillRow(*queue_, rows.InsertItem(rows.GetItemCount(), std::to_string(id)), set[id]);
    }
    queue_->setUpdatesEnabled(true);
}

// Rows with a record are refilled and their records taken out of the set, so what remains is new.
// With rows 4, 7, 9 and a set of 7, 9, 12, row 0 is deleted, the other two are refilled and 12 is
// appended.
void DlgResourceUpdate::syncPaused(std::map<uint32_t, cy::bv::PkgProgressInfo> set) {
    auto& rows = paused_->items();
    std::vector<int> gone;
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        auto found = set.find(rows.GetItemData(row));
        if (found == set.end()) {
            // Collected and deleted after the loop, because deleting here would shift the rows
            // still to be visited.
            gone.push_back(row);
        } else {
            fillRow(*paused_, row, found->second);
            set.erase(found);
        }
    }
    rows.DeleteItems(gone);
    for (const auto& [id, record] : set) {
        pkt::bsbv::PkgInfoItem pkg;
        // A package marked kDeletedVersion, or unknown to the model, gets no new row.
        if (!context_.model->get_pkg_info(id, pkg) || pkg.pkg_local_version == kDeletedVersion) continue;
        fillRow(*paused_, rows.InsertItem(rows.GetItemCount(), std::to_string(id)), record);
    }
}

void DlgResourceUpdate::OnPkgProgress() {
    // A new request, or the whole list below, replaces any answer still in flight.
    worker_->Cancel();
    searching_ = false;
    if (kind_ < 0) return;
    std::map<uint32_t, cy::bv::PkgProgressInfo> progress;
    context_.progress->get_download_progress_map(progress);
    const std::string text = search_->GetWindowText();
    if (!text.empty()) {
        std::vector<controls::ListSearchWorker::Row> rows;
        for (const auto& [id, record] : progress) {
            // Both sides are equal, and the record is skipped, for state 7 in view 5 and for any
            // other state in view 6.
            if ((kind_ == 5) == (record.state == 7)) continue;
            pkt::bsbv::PkgInfoItem pkg;
            if (!context_.model->get_pkg_info(id, pkg)) continue;
            rows.push_back({controls::MergeRow{std::to_string(id), {}}, pkg.pkg_name, pkg.pkg_alias, std::to_string(id), true});
        }
        searching_ = true;
        worker_->Request(std::move(rows), text);
        // Buttons and selection are brought up to date by applySearchResult() when the answer
        // comes.
        return;
    }
    std::map<uint32_t, cy::bv::PkgProgressInfo> queue, paused;
    for (const auto& [id, record] : progress) {
        pkt::bsbv::PkgInfoItem pkg;
        context_.model->get_pkg_info(id, pkg);
        // A package with down status 0 appears in neither list. A record in state 7 goes into both
        // maps, so paused tasks also have a row in the queue.
        if (pkg.pkg_down_status == 0) continue;
        queue[id] = record;
        if (record.state == 7) paused[id] = record;
    }
    if (kind_ == 5) syncQueue(std::move(queue));
    else syncPaused(std::move(paused));
    updateButtons();  // a selected row may have gone or changed its state
    postStatistics();
}

void DlgResourceUpdate::applySearchResult(const std::vector<controls::MergeRow>& kept) {
    controls::CXListCtrl* list = visibleList();
    if (!list) return;
    std::map<uint32_t, cy::bv::PkgProgressInfo> progress;
    context_.progress->get_download_progress_map(progress);
    // Merged by id rather than rebuilt, so the rows the operator selected stay selected across
    // the progress reports; a row that left the result leaves the selection with it.
    std::vector<controls::MergeRow> rows;
    // Packages that left the store while the search ran are dropped here. The same local copy
    // serves progress.at() below, which therefore finds every key.
    for (const auto& row : kept) {
        if (progress.count(static_cast<uint32_t>(std::stoul(row.key)))) rows.push_back({row.key, {row.key}});
    }
    controls::MergeRows(list->items(), kColId, rows, [&](controls::XListModel&, int row, const controls::MergeRow& merged) {
        fillRow(*list, row, progress.at(static_cast<uint32_t>(std::stoul(merged.key))));
    });
    updateButtons();
    postSelection();
}

// The ids come in row order from top to bottom, whatever order they were clicked in. kCmdNow
// relies on this: its front() is the topmost selected row.
std::vector<uint32_t> DlgResourceUpdate::selectedIds() const {
    std::vector<uint32_t> ids;
    controls::CXListCtrl* list = visibleList();
    if (!list || !list->selectionModel()) return ids;
    for (int row = 0; row < list->items().GetItemCount(); ++row) {
        if (list->selectionModel()->isRowSelected(row, QModelIndex())) ids.push_back(list->items().GetItemData(row));
    }
    return ids;
}

QMenu* DlgResourceUpdate::contextMenu() {
    // The menu is rebuilt on each call, so a pointer returned earlier is dead after this. Deleting
    // the null of the first call does nothing.
    delete menu_;
    menu_ = new QMenu(this);
    // A null text stands for a separator. Repair is offered only in the paused menu, the two moves
    // only in the queue menu.
    const std::vector<std::pair<const char*, int>> queue_entries = {
        {"暂停更新", kCmdPause}, {"开始更新", kCmdStart}, {"删除游戏(仅从列表中删除)", kCmdRemove},
        {"删除游戏(同时删除磁盘文件)", kCmdRemoveFiles}, {nullptr, 0}, {"任务置顶", kCmdTop}, {"任务置底", kCmdBottom},
        {nullptr, 0}, {"刷新资源列表", kCmdRefresh}, {"立即下载", kCmdNow}};
    const std::vector<std::pair<const char*, int>> paused_entries = {
        {"开始更新", kCmdStart}, {"暂停更新", kCmdPause}, {"强制修复游戏(文件对比)", kCmdRepair},
        {"删除游戏(仅从列表中删除)", kCmdRemove}, {"删除游戏(同时删除磁盘文件)", kCmdRemoveFiles}, {nullptr, 0},
        {"刷新资源列表", kCmdRefresh}, {"立即下载", kCmdNow}};
    for (const auto& [text, command] : kind_ == 6 ? paused_entries : queue_entries) {
        if (!text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(toQString(text));
        action->setData(command);
        // A plain copy, since capturing a structured binding in a lambda is not allowed before
        // C++20.
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id]() { onCommand(id); });
    }
    std::vector<QueueRowState> rows;
    if (controls::CXListCtrl* list = visibleList()) {
        for (uint32_t id : selectedIds()) {
            QueueRowState row{id, {}, false};
            for (int index = 0; index < list->items().GetItemCount(); ++index) {
                if (list->items().GetItemData(index) == id) row.status_text = list->items().GetItemText(index, kColState);
            }
            uint32_t state = 0;
            // A package the store does not know counts as not busy.
            row.busy = context_.progress->get_download_state(id, state) && is_running_state(state);
            rows.push_back(std::move(row));
        }
    }
    const QueueMenuState state = queue_menu_state(kind_ == 6 ? 6 : 5, rows);
    const std::map<int, bool> enabled = {{kCmdPause, state.pause}, {kCmdStart, state.start}, {kCmdRepair, state.repair},
                                         {kCmdTop, state.top}, {kCmdBottom, state.bottom}, {kCmdNow, state.now},
                                         {kCmdRemove, state.remove}, {kCmdRemoveFiles, state.remove}};
    // Entries without a rule in the map, such as the refresh, stay enabled. A separator has no
    // data, which reads as 0 and matches no command.
    for (QAction* action : menu_->actions()) {
        const auto it = enabled.find(action->data().toInt());
        if (it != enabled.end()) action->setEnabled(it->second);
    }
    return menu_;
}

// Reads the cell as displayed in the visible list, so the answer is as fresh as the last
// fillRow(). A package without a row there gives an empty text.
std::string DlgResourceUpdate::statusOf(uint32_t pkg_id) const {
    controls::CXListCtrl* list = visibleList();
    if (!list) return {};
    const int row = list->items().FindItemByData(pkg_id);
    return row < 0 ? std::string() : list->items().GetItemText(row, kColState);
}

void DlgResourceUpdate::forgetMoves(uint32_t pkg_id) {
    top_.erase(pkg_id);
    bottom_.erase(pkg_id);
}

// Moves the rows at once instead of waiting for a report. With 3 running slots and ten rows,
// waiting packages from rows 6 and 8 moved to the top land in rows 3 and 4, in that order.
void DlgResourceUpdate::moveRows(const std::vector<uint32_t>& ids, bool top) {
    auto& rows = queue_->items();
    const uint32_t running_slots = context_.model->get_bar_param_info().down_task_count;
    // When every row fits into the running slots there is no place below them to move to.
    if (top && running_slots >= static_cast<uint32_t>(rows.GetItemCount())) return;
    queue_->setUpdatesEnabled(false);
    int moved = 0;
    for (uint32_t id : ids) {
        cy::bv::PkgProgressInfo record;
        if (!context_.progress->get_download_progress(id, record)) continue;
        rows.DeleteItem(rows.FindItemByData(id));
        // Clears both marks before the new one is set, so a package is never in top_ and bottom_
        // together.
        forgetMoves(id);
        (top ? top_ : bottom_).insert(id);
        // The row was just deleted, so the count is one lower; the minimum keeps the position from
        // going past the end.
        const int at = top ? std::min(static_cast<int>(running_slots) + moved++, rows.GetItemCount()) : rows.GetItemCount();
        const int row = rows.InsertItem(at, std::to_string(id));
        fillRow(*queue_, row, record);
        // Set after fillRow(), which shows the moved icon only for waiting tasks. The next refill
        // goes by the state again.
        rows.SetItemImage(row, top ? kImageMovedTop : kImageMovedBottom);
    }
    // The moved rows stay selected, so the operator can go on with them.
    for (uint32_t id : ids) {
        const int row = rows.FindItemByData(id);
        if (row >= 0) queue_->selectionModel()->select(rows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    queue_->setUpdatesEnabled(true);
}

void DlgResourceUpdate::onCommand(int command) {
    // Taken before anything is sent, since the commands below can change rows and selection.
    const std::vector<uint32_t> ids = selectedIds();
    auto log = [this](uint32_t id, const char* text) {
        context_.bus->notify(kNotifyUserAction, 0, 0, cy::msg::make_payload(UserActionLogItem{id, 0, 0, text}));
    };
    ResourceCommands commands(*context_.model, *context_.progress, *context_.requests, *context_.bus, context_.ui);
    // A package the model does not know is not treated as withdrawn.
    auto withdrawn = [this](uint32_t id) {
        pkt::bsbv::PkgInfoItem pkg;
        return context_.model->get_pkg_info(id, pkg) && pkg.pkg_local_version == kDeletedVersion;
    };
    // Each command changes the rows and the action log only for what left; with no link the rest
    // is not tried and the unsent box tells the operator.
    switch (command) {
    case kCmdPause: {
        bool any = false;
        for (uint32_t id : ids) {
            if (!context_.requests->download_option(id, 2, "")) break;
            any = true;
            forgetMoves(id);
            log(id, "用户已触发暂停游戏");
        }
        if (any) start_button_->setEnabled(true);
        break;
    }
    case kCmdStart: {
        // A failed disk check ends the command before any request is sent.
        if (!commands.check_download_disk()) return;
        bool any = false;
        for (uint32_t id : ids) {
            if (withdrawn(id)) continue;
            any = true;
            // In the queue only a paused task is started; a running or waiting one is left alone.
            if ((kind_ != 5 || statusOf(id) == "暂停更新") && !context_.requests->download_option(id, 3, "")) return;
            forgetMoves(id);
        }
        // Shown only if every selected package was withdrawn. In a mixed selection the withdrawn
        // ones are passed over without a message.
        if (!any && !ids.empty() && context_.ui.inform) context_.ui.inform("提示", "该游戏已下架，无法进行更新！");
        break;
    }
    case kCmdRepair:
        if (!commands.check_download_disk()) return;
        for (uint32_t id : ids) {
            if (!context_.requests->download_option(id, 5, "")) break;
            forgetMoves(id);
            log(id, "用户已触发强制修复游戏");
        }
        break;
    case kCmdNow:
        // Acts on one package only, the topmost selected; the rest of the selection is ignored.
        if (ids.empty() || !commands.check_download_disk()) return;
        if (!context_.requests->download_option(ids.front(), 6, "")) return;
        log(ids.front(), "用户已触发立即下载游戏");
        forgetMoves(ids.front());
        break;
    case kCmdTop:
    case kCmdBottom: {
        std::vector<uint32_t> moved;
        for (uint32_t id : ids) {
            if (!context_.requests->download_option(id, command == kCmdTop ? 7 : 8, "")) break;
            moved.push_back(id);
        }
        // Only packages whose request left are moved, and only in the queue view, because
        // moveRows() works on queue_ alone.
        if (kind_ == 5) moveRows(moved, command == kCmdTop);
        break;
    }
    case kCmdRemove:
    case kCmdRemoveFiles:
        // The queue's removals: a single local package stays in the model until the server's report.
        commands.remove(ids, command == kCmdRemoveFiles);
        for (uint32_t id : ids) forgetMoves(id);
        break;
    case kCmdRefresh: commands.refresh(); break;
    default: break;
    }
}

void DlgResourceUpdate::onQueueDoubleClick() {
    // The rows change on the server's progress reports; the rest is not tried once one did not leave.
    for (uint32_t id : selectedIds()) {
        if (!context_.requests->download_option(id, statusOf(id) == "暂停更新" ? 3 : 2, "")) return;
    }
}

// In the paused view any selection enables the start button. In the queue at least one selected
// task must be paused, while the pause button needs just a selection. Before a view is chosen both
// stay disabled.
void DlgResourceUpdate::updateButtons() {
    const std::vector<uint32_t> ids = selectedIds();
    bool paused_selected = false;
    for (uint32_t id : ids) paused_selected = paused_selected || statusOf(id) == "暂停更新";
    start_button_->setEnabled(kind_ == 6 ? !ids.empty() : kind_ == 5 && paused_selected);
    pause_button_->setEnabled(kind_ == 5 && !ids.empty());
}

void DlgResourceUpdate::postStatistics() {
    if (context_.post_statistics) context_.post_statistics(6);
    postSelection();
}

void DlgResourceUpdate::postSelection() {
    // The queue is page 6, the paused list page 7.
    if (context_.post_selection && visibleList()) context_.post_selection(kind_ == 5 ? 6 : 7, selectedIds());
}

void DlgResourceUpdate::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) {
    if (id == kNotifyProgressTable) OnPkgProgress();
    // The search matches names and aliases from the package records, so a changed record can alter
    // the result. Without a text there is no result to redo.
    if (id == kNotifyPkgRecordChanged && !search_->text().isEmpty()) OnPkgProgress();
}

void DlgResourceUpdate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Laid out by hand: the buttons are 100 wide, so these offsets leave 10 between them and 10 at
    // the right edge. They end at 32, above the lists at 42. Both lists get the same place, as
    // only one is shown at a time.
    const int w = width(), h = height();
    search_->setGeometry(8, 8, 220, 22);
    start_button_->move(w - 220, 6);
    pause_button_->move(w - 110, 6);
    for (auto* list : {queue_, paused_}) list->setGeometry(5, 42, w - 10, h - 42);
}

}  // namespace lumisk::resource
