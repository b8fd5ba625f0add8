/*
 * Shows one server's synced packages in a list that follows the model while the dialog is open.
 * Notifications, the search box and the worker's answer lead to a fresh collect() whose records
 * applyRecords() merges into the existing rows, while progress notices touch single cells of rows
 * already there. Each row carries its package id as item data, which is how rows, selection and
 * commands find each other. While the search box holds text, list changes go through the search
 * again instead of showing the full list.
 */
#include "Dlg/DlgResourceModule/DlgViewAllSyncPkgInfo.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <list>
#include <tuple>

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CColorStatic.h"
#include "controls/CPromptEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/KeyedMerge.h"
#include "controls/ListSearchWorker.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;
using C = SyncListCommands;

namespace {

// The constructor subscribes to these four ids and the destructor unsubscribes from them, each
// with its own list; an id added to one must be added to the other.
constexpr uint32_t kNotifySyncListStored = 25632;
constexpr uint32_t kNotifyLocalChanged = 25633;
constexpr uint32_t kNotifySyncProgress = 25608;
constexpr uint32_t kNotifySyncState = 25634;
// Handed to post_selection together with the server id after progress or state cells have changed.
constexpr uint32_t kStatisticsPage = 13;

}  // namespace

// commands_ is built from the pointers inside the member context_, because the argument has been
// moved from by then. This works because the class declares context_ before commands_.
DlgViewAllSyncPkgInfo::DlgViewAllSyncPkgInfo(ResourceContext context, uint32_t server, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), server_(server),
      commands_(*context_.model, *context_.progress, *context_.requests, *context_.bus, context_.ui),
      list_(new controls::CXListCtrl(this)), search_(new controls::CPromptEdit(this)),
      summary_(new controls::CColorStatic(this)) {
    setWindowTitle(toQString("全部已同步的游戏信息"));
    resize(905, 600);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    summary_->SetTextColor(controls::RGBRef(255, 0, 0));
    summary_->SetWindowText("已选中0个游戏，共占用0G空间");
    summary_->setMinimumSize(300, 20);
    top->addWidget(summary_, 1);
    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    search_->setFixedWidth(220);
    top->addWidget(search_);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    struct Def {
        const char* caption;
        int width;
        Qt::Alignment align;
        int sort;
    };
    // The entries stand in the order of the Column enum, since the fill methods address cells by
    // those values. A sort of 0 leaves the column's sort type as the list set it.
    const Def defs[kColumns] = {{"编号", 120, Qt::AlignLeft, 2},     {"名称", 120, Qt::AlignLeft, 0},
                                {"状态", 100, Qt::AlignHCenter, 0},  {"全局DP", 50, Qt::AlignHCenter, 2},
                                {"本地DP", 50, Qt::AlignHCenter, 2}, {"大小(MB)", 100, Qt::AlignLeft, 3},
                                {"存放路径", 200, Qt::AlignLeft, 0}, {"操作时间", 150, Qt::AlignHCenter, 0},
                                {"信息", 100, Qt::AlignLeft, 0}};
    for (int column = 0; column < kColumns; ++column) {
        list_->InsertColumn(column, defs[column].caption, defs[column].align, defs[column].width);
        if (defs[column].sort) list_->items().SetColumnSortType(column, defs[column].sort);
    }
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this]() { contextMenu()->popup(QCursor::pos()); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { onSelectionChanged(); });
    connect(search_, &QLineEdit::textChanged, this, [this]() { startSearch(); });
    // The answer is used only for its keys. The records are collected again, so a package that
    // left the sync list while the worker ran is not found and gets no row.
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        if (search_->text().isEmpty()) return;  // cleared meanwhile: the full list is shown
        std::map<uint32_t, pkt::bsbv::PkgInfoItem> all;
        const uint32_t word = collect(all);
        std::map<uint32_t, pkt::bsbv::PkgInfoItem> records;
        for (const auto& row : kept) {
            // The key is the decimal text startSearch() made of the id, so std::stoul gives the id
            // back.
            const auto found = all.find(static_cast<uint32_t>(std::stoul(row.key)));
            if (found != all.end()) records.insert(*found);
        }
        applyRecords(std::move(records), word == 1);
    });
    // The first fill comes before subscribing, so notifications find a list that is already built.
    onSyncListChanged();
    for (uint32_t id : {kNotifySyncListStored, kNotifyLocalChanged, kNotifySyncProgress, kNotifySyncState})
        context_.bus->subscribe(id, this);
}

DlgViewAllSyncPkgInfo::~DlgViewAllSyncPkgInfo() {
    // Unsubscribing comes first, so the bus no longer calls the dialog while its parts are taken
    // down.
    for (uint32_t id : {kNotifySyncListStored, kNotifyLocalChanged, kNotifySyncProgress, kNotifySyncState})
        context_.bus->unsubscribe(id, this);
    worker_.reset();  // stopped and joined before the list goes
}

// Searches by item data because sorting, inserting and deleting shift row numbers; a row number
// should not be kept across such a change. Returns -1 when the package has no row.
int DlgViewAllSyncPkgInfo::rowOf(uint32_t pkg_id) const {
    for (int row = 0; row < list_->items().GetItemCount(); ++row) {
        if (list_->items().GetItemData(row) == pkg_id) return row;
    }
    return -1;
}

std::vector<uint32_t> DlgViewAllSyncPkgInfo::selectedIds() const {
    std::vector<uint32_t> ids;
    if (!list_->selectionModel()) return ids;
    for (int row = 0; row < list_->items().GetItemCount(); ++row) {
        if (list_->selectionModel()->isRowSelected(row, QModelIndex())) ids.push_back(list_->items().GetItemData(row));
    }
    return ids;
}

uint32_t DlgViewAllSyncPkgInfo::collect(std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out) {
    out.clear();
    uint32_t word = 0;
    // A server whose value can't be read counts as 0, that is, as not the main server, and its
    // packages are then not filtered.
    if (!context_.model->get_server_value(server_, word)) word = 0;
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> synced;
    context_.model->get_sync_pkg_map(server_, synced);
    const bool universal = context_.model->get_bar_param_info().universal_disk_enable == 1;
    // The main server without the universal disk syncs only tools and the café's own menus.
    for (const auto& [id, record] : synced) {
        // With word 1 and the universal disk off, a package of special type 2 or 10 is kept and
        // one of type 0 is left out. With word 0, or with the universal disk on, all three are
        // kept.
        if (universal || word != 1 || record.pkg_specialtype == 2 || record.pkg_specialtype == 10) out[id] = record;
    }
    return word;
}

// Has three outcomes: the row is filled, only its id and name are written because progress owns
// the other cells, or the row is deleted. Since the row may go, a caller looping over rows must
// run from the last to the first and must not use the row after a false result.
bool DlgViewAllSyncPkgInfo::fillFromRecord(int row, const pkt::bsbv::PkgInfoItem& record) {
    auto& rows = list_->items();
    rows.SetItemText(row, kColId, std::to_string(record.pkg_id));
    rows.SetItemText(row, kColName, record.pkg_name);
    uint32_t state = 0;
    // An absent sync state is passed as nullopt, which keeps it distinct from a stored state of 0.
    const std::optional<SyncRecordCell> cell = sync_record_cell(
        record, context_.progress->get_sync_state(server_, record.pkg_id, state) ? std::optional<uint32_t>(state)
                                                                                 : std::nullopt);
    // No cell means the record has no place in the list, so it leaves the model's sync list too;
    // otherwise the next collect() would bring it back.
    if (!cell) {
        rows.DeleteItem(row);
        context_.model->delete_sync_pkg(server_, record.pkg_id);
        return false;
    }
    if (cell->progress_owned) return true;
    rows.SetItemText(row, kColState, cell->cell.text);
    rows.SetItemText(row, kColGlobalDp, std::to_string(static_cast<int>(record.pkg_globaldp)));
    rows.SetItemText(row, kColLocalDp, std::to_string(static_cast<int>(record.pkg_localdp)));
    // pkg_size is in KB and the column in MB: 1536 gives "1.50".
    rows.SetItemText(row, kColSize,
                     base::format_to_string("%.2f", static_cast<double>(static_cast<float>(record.pkg_size) / 1024.0f)));
    rows.SetItemText(row, kColPath, record.pkg_down_path.empty() ? "--" : record.pkg_down_path);
    rows.SetItemText(row, kColTime,
                     record.change_time == 0 ? "--" : cy::bv::format_time_text(record.change_time, "-", ":"));
    // The sync record carries no reason text, so a message left by earlier progress is reset here.
    rows.SetItemText(row, kColMessage, "--");
    return true;
}

// Writes only state, message and path; the other cells keep what fillFromRecord() gave them. The
// path is read from the sync record and stays as it was when there is none.
void DlgViewAllSyncPkgInfo::fillFromProgress(int row, const cy::bv::PkgProgressInfo& record) {
    uint32_t display = 0;
    list_->items().SetItemText(row, kColState, cy::bv::PkgProgressStore::format_progress_state(record, display, true));
    list_->items().SetItemText(row, kColMessage, record.reason.empty() ? "--" : record.reason);
    pkt::bsbv::PkgInfoItem synced;
    if (context_.model->get_sync_pkg(server_, record.pkg_id, synced))
        list_->items().SetItemText(row, kColPath, synced.pkg_down_path.empty() ? "--" : synced.pkg_down_path);
}

// Merges in two passes so that rows which remain keep their place. The map is taken by value
// because it serves as the work list: the first pass strikes out each record that met a row, and
// what is left is appended. With rows 5 and 7 and records 7 and 9, row 5 goes, 7 is refilled and 9
// is added.
void DlgViewAllSyncPkgInfo::applyRecords(std::map<uint32_t, pkt::bsbv::PkgInfoItem> records, bool main_server) {
    auto& rows = list_->items();
    if (records.empty()) {
        rows.DeleteAllItems();
        return;
    }
    // Painting is held back until both passes are done; a return added in between would leave the
    // list frozen.
    list_->setUpdatesEnabled(false);
    // Runs from the last row up, because deleting a row, here or inside fillFromRecord(), shifts
    // only the rows below it.
    for (int row = rows.GetItemCount() - 1; row >= 0; --row) {
        const auto found = records.find(rows.GetItemData(row));
        if (found == records.end() || (!main_server && found->second.pkg_down_status == 0)) {
            rows.DeleteItem(row);
        } else {
            fillFromRecord(row, found->second);
        }
        if (found != records.end()) records.erase(found);
    }
    for (const auto& [id, record] : records) {
        const int row = rows.InsertItem(rows.GetItemCount(), base::format_to_string("%d", static_cast<int>(id)));
        rows.SetItemData(row, id);
        fillFromRecord(row, record);
    }
    list_->setUpdatesEnabled(true);
    // New rows were put at the end, so an active sort order has to be applied again.
    if (rows.NeedSort()) rows.SortItems();
}

void DlgViewAllSyncPkgInfo::onSyncListChanged() {
    // Server 0 stands for no server, so the list is simply emptied.
    if (server_ == 0) {
        list_->items().DeleteAllItems();
        return;
    }
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> records;
    const uint32_t word = collect(records);
    applyRecords(std::move(records), word == 1);
}

// Runs for each change of the text and again when the data changes under a search. Empty text
// drops the pending request and restores the full list; other text sends the currently collected
// packages to the worker, and the rows change only when it answers.
void DlgViewAllSyncPkgInfo::startSearch() {
    const std::string text = search_->GetWindowText();
    if (text.empty()) {
        worker_->Cancel();
        searching_ = false;
        onSyncListChanged();
        return;
    }
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> records;
    collect(records);
    std::vector<controls::ListSearchWorker::Row> rows;
    // The cells of the merge row stay empty, since the answer is filled from records and not from
    // these rows.
    for (const auto& [id, record] : records)
        rows.push_back({controls::MergeRow{std::to_string(id), {}}, record.pkg_name, record.pkg_alias,
                        base::format_to_string("%d", static_cast<int>(id)), true});
    searching_ = true;
    worker_->Request(std::move(rows), text);
}

// Adds up the sizes in 64 bits, as the sum of several 32-bit KB values can pass 4 TB. A package
// the model doesn't know still counts in the number but adds no size. Two packages of 1048576 KB
// each are formatted from 2147483648 bytes.
void DlgViewAllSyncPkgInfo::onSelectionChanged() {
    const std::vector<uint32_t> ids = selectedIds();
    uint64_t kb = 0;
    for (uint32_t id : ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (context_.model->get_pkg_info(id, pkg)) kb += pkg.pkg_size;
    }
    summary_->SetWindowText(base::format_to_string("共选中%u个游戏, 占用%s空间", static_cast<uint32_t>(ids.size()),
                                                   cy::bv::format_size64(static_cast<float>(kb * 1024)).c_str()));
}

// Builds the menu anew for each request so that enabling matches the selection of that moment. The
// previous menu is deleted, so a pointer returned earlier must not be kept.
QMenu* DlgViewAllSyncPkgInfo::contextMenu() {
    delete menu_;
    menu_ = new QMenu(this);
    const C::MenuState state = commands_.menu_state(server_, selectedIds(), true);
    const std::vector<std::tuple<const char*, int, bool>> entries = {
        {"开始同步", C::kCmdStart, state.start},
        {"暂停同步", C::kCmdPause, state.pause},
        {"立即同步", C::kCmdNow, state.now},
        {"强制修复游戏(文件对比)", C::kCmdRepair, state.repair},
        {nullptr, 0, false},
        {"移动游戏", C::kCmdMove, state.move},
        {"复制游戏", C::kCmdCopy, state.copy},
        {"删除游戏(仅从列表中删除)", C::kCmdRemove, state.remove},
        {"删除游戏(同时删除磁盘文件)", C::kCmdRemoveFiles, state.remove_files},
        {nullptr, 0, false},
        {"设置路径", C::kCmdSetPath, state.set_path}};
    for (const auto& [text, command, enabled] : entries) {
        if (!text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(toQString(text));
        action->setData(command);
        action->setEnabled(enabled);
        // A plain copy is needed because a lambda can't capture a structured binding directly
        // before C++20.
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id]() { onCommand(id); });
    }
    return menu_;
}

void DlgViewAllSyncPkgInfo::onCommand(int command) {
    // The list follows the server's answer (25632, 25634); the café's own packages removed
    // from the list are dropped from the console's copy at once by the commands.
    for (uint32_t id : commands_.run(command, server_, selectedIds())) {
        // Looked up again for each id, since the deletion before it may have moved the row.
        const int row = rowOf(id);
        if (row >= 0) list_->items().DeleteItem(row);
    }
}

void DlgViewAllSyncPkgInfo::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam,
                                          const cy::msg::Payload& /*payload*/, int32_t /*user*/) {
    // Asks the box and not searching_, which is false again once the worker has answered although
    // the filter still applies.
    const bool searching = !search_->text().isEmpty();
    switch (id) {
    case kNotifySyncListStored:
        if (searching) startSearch();
        else onSyncListChanged();
        break;
    case kNotifyLocalChanged: {
        uint32_t word = 0;
        // Without a search, a local change reloads the list only for the main server (word 1).
        if (server_ == 0) list_->items().DeleteAllItems();
        else if (searching) startSearch();
        else if (context_.model->get_server_value(server_, word) && word == 1) onSyncListChanged();
        break;
    }
    case kNotifySyncProgress: {
        // For progress and state notices wparam names the server; those of other servers are
        // ignored.
        if (server_ == 0 || wparam != server_) break;
        std::list<cy::bv::PkgProgressInfo> records;
        context_.progress->get_sync_progress_list(server_, records);
        if (records.empty()) break;
        list_->setUpdatesEnabled(false);
        for (const cy::bv::PkgProgressInfo& record : records) {
            pkt::bsbv::PkgInfoItem pkg;
            if (context_.model->get_pkg_info(record.pkg_id, pkg) && is_unsynced_special_type(pkg.pkg_specialtype)) continue;
            const int row = rowOf(record.pkg_id);
            // Progress adds no rows: a package that is filtered out or not listed yet is passed
            // over.
            if (row >= 0) fillFromProgress(row, record);
        }
        list_->setUpdatesEnabled(true);
        if (context_.post_selection) context_.post_selection(kStatisticsPage, {server_});
        break;
    }
    case kNotifySyncState: {
        if (server_ == 0 || wparam != server_) break;
        if (searching) {
            startSearch();
            break;
        }
        pkt::bsbv::PkgInfoItem synced, pkg;
        // Here lparam is the package id, so without a search one row is refreshed instead of the
        // whole list.
        const uint32_t pkg_id = static_cast<uint32_t>(lparam);
        if (!context_.model->get_sync_pkg(server_, pkg_id, synced)) break;
        // A record with status 0 and no path has nothing to show yet, so no row is made for it.
        if (synced.pkg_down_status == 0 && synced.pkg_down_path.empty()) break;
        uint32_t word = 0;
        if (!context_.model->get_pkg_info(pkg_id, pkg) || !context_.model->get_server_value(server_, word)) break;
        int row = rowOf(pkg_id);
        // The id must be set as item data at once, or rowOf() would miss the new row at the next
        // notice and add a second one.
        if (row < 0) {
            row = list_->items().InsertItem(list_->items().GetItemCount(), base::format_to_string("%d", static_cast<int>(pkg_id)));
            list_->items().SetItemData(row, pkg_id);
        }
        fillFromRecord(row, synced);
        if (context_.post_selection) context_.post_selection(kStatisticsPage, {server_});
        break;
    }
    default: break;
    }
}

}  // namespace lumisk::resource
