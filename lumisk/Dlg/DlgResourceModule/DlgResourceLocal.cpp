/*
 * Fills four lists with packages, picks the shown one by kind_, and keeps its rows in step with
 * the data model and the progress table. Notifications either rebuild the whole list or reach
 * RefreshPkg, which tests one package against the view and refills, appends or deletes its row.
 * Cell texts come from rowTexts, states from rowStatus, and both read the model afresh on each
 * call. Menu, buttons and double-click end in onCommand, which hands the selected ids to
 * commands_.
 */
#include "Dlg/DlgResourceModule/DlgResourceLocal.h"

#include <QMenu>

#include "Dlg/DlgResourceModule/CDlgLocalSyncPathSet.h"
#include "Dlg/DlgResourceModule/DlgSecondServerPkgPathSet.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::resource {

namespace {

constexpr uint32_t kNotifyPkgList = 25605;
constexpr uint32_t kNotifyProgressTable = 25608;
constexpr uint32_t kNotifyProgressFinished = 25609;
// Sent by this page, not subscribed to: handle_notify raises it after a new package list or a
// finished progress.
constexpr uint32_t kNotifyLocalChanged = 25633;
constexpr uint32_t kNotifyMenuLinks = 25649;
// Statistics go out under this page number whichever list is shown, while postSelection picks a
// number per list.
constexpr uint32_t kStatisticsPage = 8;

// The entries must stand in the order of the Column enum, because rowTexts places its cells by
// those values. hot_index changes only the titles and widths (80 instead of 60) of the two DP
// columns, so one row layout serves all four lists.
std::vector<PackageListPage::ColumnDef> local_columns(bool hot_index) {
    return {{"编号", 80, Qt::AlignLeft, 2},
            {"名称", 130, Qt::AlignLeft, 0},
            {"更新方式", 60, Qt::AlignLeft, 0},
            {"状态", 100, Qt::AlignLeft, 0},
            {hot_index ? "全局热门指数" : "全局DP", hot_index ? 80 : 60, Qt::AlignRight, 2},
            {hot_index ? "本地热门指数" : "本地DP", hot_index ? 80 : 60, Qt::AlignRight, 2},
            {"分类", 80, Qt::AlignHCenter, 0},
            {"更新时间", 180, Qt::AlignHCenter, 0},
            {"大小(MB)", 80, Qt::AlignRight, 3},
            {"主程序", 200, Qt::AlignLeft, 0},
            {"游戏路径", 200, Qt::AlignLeft, 0},
            {"来源", 120, Qt::AlignHCenter, 0}};
}

// Read as signed, a version such as 0xFFFFFFFF becomes -1 and does not count as held. A stored
// path is enough on its own, even with version 0.
bool present(const pkt::bsbv::PkgInfoItem& pkg) {
    return static_cast<int32_t>(pkg.pkg_local_version) > 0 || !pkg.pkg_down_path.empty();
}

}  // namespace

DlgResourceLocal::DlgResourceLocal(const ResourceContext& context, QWidget* parent) : PackageListPage(context, parent) {
    // The lists stand in the order listIndexOfKind returns, the button texts in the order of the
    // Button enum. Each id in the last list has its case in handle_notify; a new one needs both.
    init({local_columns(false), local_columns(false), local_columns(true), local_columns(true)},
         {"添加本地游戏", "更新游戏", "打开目录"},
         {kNotifyPkgList, kNotifyLocalReload, kNotifyPkgRecordChanged, kNotifyProgressTable, kNotifyProgressFinished,
          kNotifyMenuLinks});
    list(0).SetRowHeight(18);
    // The package editor comes with the program's services; a page built without it offers no add.
    button(kButtonAdd).setEnabled(static_cast<bool>(context_.ui.edit_local_pkg));
    // Nothing is selected yet; onSelectionChanged turns these two on later.
    button(kButtonUpdate).setEnabled(false);
    button(kButtonOpen).setEnabled(false);
}

// Kinds 8 and 9 share the second list, so a switch between them changes the content but not the
// widget. The -1 for an unknown kind must stay negative, since postSelection tests for it before
// indexing its table.
int DlgResourceLocal::listIndexOfKind(int kind) const {
    switch (kind) {
    case 7: return 0;
    case 8:
    case 9: return 1;
    case 10: return 2;
    case 11: return 3;
    default: return -1;
    }
}

// The class lookup is passed in as a function, so in_local_view can ask about classes without
// being handed the model. It captures the model pointer by value and needs nothing else of the
// page.
bool DlgResourceLocal::inView(const pkt::bsbv::PkgInfoItem& pkg) {
    cy::bv::DataMgr* model = context_.model;
    auto in_class = [model](uint32_t class_id, uint32_t pkg_id) { return model->is_pkg_in_class(class_id, pkg_id); };
    return in_local_view(kind_, class_id_, pkg, in_class, progressOf(pkg.pkg_id));
}

// Decides whether RefreshPkg keeps a row. In kind 10 special types 2 and 11 pass while 3 to 10
// fail, with neither the class nor the progress consulted; the other kinds go through inView.
bool DlgResourceLocal::matchesView(const pkt::bsbv::PkgInfoItem& pkg) {
    // A single change in the tools view tests the special type alone.
    if (kind_ == 10) return pkg.pkg_specialtype == 2 || pkg.pkg_specialtype > 10;
    return inView(pkg);
}

StatusCell DlgResourceLocal::rowStatus(const pkt::bsbv::PkgInfoItem& pkg) {
    return local_status(pkg, context_.model->is_pkg_auto_update(pkg.pkg_id), progressOf(pkg.pkg_id));
}

std::vector<std::string> DlgResourceLocal::rowTexts(const pkt::bsbv::PkgInfoItem& pkg) {
    // Sized by kColumns and filled by enum value, so the order of the assignments below is free,
    // but a new column needs its own line here or its cell stays empty.
    std::vector<std::string> cells(kColumns);
    cells[kColId] = pkg_id_text(pkg.pkg_id);
    cells[kColName] = pkg.pkg_name;
    cells[kColMainExe] = pkg.pkg_main_exe;
    cells[kColPath] = pkg.pkg_down_path;
    cells[kColSource] = pkg.pkg_source;
    // The heading says MB and the value is divided by 1024 once, so pkg_size counts kilobytes:
    // 1536 gives "1.50".
    cells[kColSize] = base::format_to_string("%.2f", static_cast<double>(static_cast<float>(pkg.pkg_size) * (1.0f / 1024.0f)));
    cells[kColMode] = context_.model->is_pkg_auto_update(pkg.pkg_id) ? "自动" : "手动";
    cells[kColLocalDp] = std::to_string(static_cast<int>(pkg.pkg_localdp));
    cells[kColGlobalDp] = std::to_string(static_cast<int>(pkg.pkg_globaldp));
    cells[kColClass] = context_.model->get_pkg_class_name(pkg);
    cells[kColTime] = cy::bv::format_time_text(pkg.change_time, "-", ":");
    cells[kColStatus] = rowStatus(pkg).text;
    return cells;
}

void DlgResourceLocal::RefreshPkg(uint32_t pkg_id) {
    if (!visibleList()) return;
    // With a search text the rows depend on more than this one package, so a single row cannot be
    // corrected in place.
    if (!searchEdit().text().isEmpty()) {
        rebuild();  // the search worker recomputes the view
        postStatistics();
        return;
    }
    pkt::bsbv::PkgInfoItem pkg;
    // An id the model does not know leaves the list and the statistics as they are.
    if (!context_.model->get_pkg_info(pkg_id, pkg)) return;
    const int row = rowOf(pkg_id);
    // A row already shown is refilled without asking present(); only a new row needs a local
    // version or a path. A package that left the view loses its row, except in kinds 10 and 11,
    // where the row stays.
    if (matchesView(pkg)) {
        if (row >= 0) fillRow(row, pkg);
        else if (present(pkg)) appendRow(pkg);
    } else if (row >= 0 && kind_ != 10 && kind_ != 11) {
        visibleList()->items().DeleteItem(row);
    }
    postStatistics();
}

void DlgResourceLocal::OpenLocalSyncPathSet() {
    CDlgLocalSyncPathSet dialog(context_, selectedIds());
    // The dialog lives on the stack, so run_modal has to finish with it before returning and must
    // not keep the reference. Without run_modal the dialog runs its own exec loop.
    if (context_.run_modal) context_.run_modal(dialog);
    else dialog.exec();
}

void DlgResourceLocal::OpenSecondServerPkgPathSet(const std::string& address) {
    DlgSecondServerPkgPathSet dialog(context_, selectedIds(), address);
    if (context_.run_modal) context_.run_modal(dialog);
    else dialog.exec();
}

// Builds the menu for the current kind, then switches entries by the selection. The order matters:
// the general rules come first, the block for running packages overrides them, and the checks
// after both branches apply to either menu.
QMenu* DlgResourceLocal::contextMenu() {
    const std::vector<uint32_t> ids = selectedIds();
    const size_t n = ids.size();
    QMenu* popup = nullptr;
    if (kind_ == 11) {
        popup = menu({{"增加游戏", kCmdLocalAdd}, {"设置游戏路径", kCmdLocalSetPath}, {"修改游戏", kCmdLocalModify},
                      {"删除游戏(仅从列表中删除)", kCmdRemoveFromList}, {"删除游戏(同时删除磁盘文件)", kCmdRemoveWithFiles},
                      {nullptr, 0}, {"打开目录", kCmdLocalOpenFolder}, {nullptr, 0}, {"刷新资源列表", kCmdLocalRefresh}});
        enable(popup, kCmdLocalOpenFolder, n == 1);
        for (int command : {kCmdRemoveFromList, kCmdRemoveWithFiles}) enable(popup, command, n >= 1);
    } else {
        popup = menu({{"添加本地游戏", kCmdLocalAdd}, {"设置游戏路径", kCmdLocalSetPath}, {"删除游戏(仅从列表中删除)", kCmdRemoveFromList},
                      {"删除游戏(同时删除磁盘文件)", kCmdRemoveWithFiles}, {nullptr, 0}, {"更新游戏", kCmdLocalUpdate},
                      {"强制修复游戏(文件对比)", kCmdLocalRepair}, {nullptr, 0}, {"自动更新", kCmdAutoUpdate},
                      {"手动更新", kCmdManualUpdate}, {nullptr, 0}, {"移动游戏", kCmdLocalMove}, {"复制游戏", kCmdLocalCopy},
                      {nullptr, 0}, {"打开目录", kCmdLocalOpenFolder}, {nullptr, 0}, {"刷新资源列表", kCmdLocalRefresh}});
        pkt::bsbv::PkgInfoItem pkg;
        // The model is asked only for a single selection, so known is false for several packages
        // even if each one exists.
        const bool known = n == 1 && context_.model->get_pkg_info(ids[0], pkg);
        // Several packages are let through without a look at their ids; a single one must be known
        // to the model and have an id above kFirstCentrePkgId.
        enable(popup, kCmdLocalUpdate, n >= 1 && (n > 1 || (known && ids[0] > kFirstCentrePkgId)));
        for (int command : {kCmdRemoveFromList, kCmdRemoveWithFiles, kCmdLocalRepair, kCmdAutoUpdate, kCmdManualUpdate})
            enable(popup, command, n >= 1);
        enable(popup, kCmdLocalOpenFolder, known);
        for (int command : {kCmdLocalMove, kCmdLocalCopy}) enable(popup, command, n >= 1 && static_cast<bool>(context_.ui.move_packages));
        // One running package blocks these commands for the whole selection, hence the break at
        // the first hit. Update, the two update modes and the folder entry keep the state set
        // above.
        for (uint32_t id : ids) {
            const std::optional<uint32_t> state = progressOf(id);
            if (id >= kFirstCentrePkgId && state && is_running_state(*state)) {
                for (int command : {kCmdLocalSetPath, kCmdRemoveFromList, kCmdRemoveWithFiles, kCmdLocalRepair,
                                    kCmdLocalMove, kCmdLocalCopy})
                    enable(popup, command, false);
                break;
            }
        }
    }
    enable(popup, kCmdLocalAdd, static_cast<bool>(context_.ui.edit_local_pkg));
    // Only the kind 11 menu holds this entry, yet the call is made for both menus.
    enable(popup, kCmdLocalModify, n == 1 && ids[0] < kFirstCentrePkgId && static_cast<bool>(context_.ui.edit_local_pkg));
    // This only switches off. Enabling here for a single package would undo the block set above
    // for a running one.
    if (n != 1 || !context_.ui.edit_game_path) enable(popup, kCmdLocalSetPath, false);
    return popup;
}

void DlgResourceLocal::onCommand(int command) {
    const std::vector<uint32_t> ids = selectedIds();
    switch (command) {
    case kCmdLocalUpdate: commands_->update_packages(ids, false); break;
    case kCmdLocalRepair: commands_->update_packages(ids, true); break;
    case kCmdRemoveFromList:
    case kCmdRemoveWithFiles:
        // Both removal commands share this call and differ in the flag, which is true when the
        // disk files go too.
        commands_->remove_on_local_page(ids, command == kCmdRemoveWithFiles);
        rebuild();
        break;
    case kCmdAutoUpdate:
    case kCmdManualUpdate:
        // The rows show the mode only once it left.
        if (!commands_->set_update_mode(ids, command == kCmdAutoUpdate)) break;
        // Only the mode cell is written; rowTexts takes the mode from the model the next time it
        // builds the row.
        for (uint32_t id : ids) visibleList()->items().SetItemText(rowOf(id), kColMode, command == kCmdAutoUpdate ? "自动" : "手动");
        break;
    case kCmdLocalOpenFolder: commands_->open_folder(ids); break;
    case kCmdLocalRefresh: commands_->refresh(); break;
    // Id 0 asks for a new package, where kCmdLocalModify passes the id of an existing one.
    case kCmdLocalAdd: commands_->edit_local_pkg(0); break;
    case kCmdLocalSetPath:
        if (!ids.empty()) commands_->set_pkg_path(ids[0]);
        break;
    case kCmdLocalMove:
    case kCmdLocalCopy: commands_->move_packages(ids, command == kCmdLocalMove); break;
    case kCmdLocalModify:
        if (ids.size() == 1) commands_->edit_local_pkg(ids[0]);
        break;
    default: break;
    }
}

void DlgResourceLocal::onButton(int index) {
    if (index == kButtonAdd) onCommand(kCmdLocalAdd);
    if (index == kButtonUpdate) onCommand(kCmdLocalUpdate);
    if (index == kButtonOpen) onCommand(kCmdLocalOpenFolder);
}

// Kind 11 has no update entry in its menu and its update button stays off, so a double-click does
// nothing there either.
void DlgResourceLocal::onDoubleClick() {
    if (kind_ != 11) onCommand(kCmdLocalUpdate);
}

void DlgResourceLocal::onSelectionChanged() {
    const size_t n = selectedIds().size();
    button(kButtonOpen).setEnabled(n == 1);
    button(kButtonUpdate).setEnabled(n >= 1 && kind_ != 11);
}

void DlgResourceLocal::postStatistics() {
    if (context_.post_statistics) context_.post_statistics(kStatisticsPage);
}

void DlgResourceLocal::postSelection() {
    // Indexed by list, not by kind: kind 7 gives index 0 and page 8, kinds 8 and 9 both give page
    // 9, kind 10 gives 10 and kind 11 gives 11. A new list needs an entry here.
    static const int pages[] = {8, 9, 10, 11};
    const int index = listIndexOfKind(kind_);
    if (context_.post_selection && index >= 0)
        context_.post_selection(static_cast<uint32_t>(pages[index]), selectedIds());
}

void DlgResourceLocal::handle_notify(uint32_t id, uint32_t wparam, int32_t /*lparam*/, const cy::msg::Payload& /*payload*/,
                                     int32_t /*user*/) {
    switch (id) {
    case kNotifyPkgList:
        // The rows are rebuilt before others hear of the change.
        rebuild();
        context_.bus->notify(kNotifyLocalChanged, 0, 0);
        break;
    case kNotifyLocalReload:
    case kNotifyMenuLinks: rebuild(); break;
    case kNotifyProgressTable:
        // Progress redraws rows in kinds 7 and 10 only. The statistics are posted after the loop
        // for every kind, even when no package changed.
        for (uint32_t pkg_id : changedProgress()) {
            if (kind_ == 7 || kind_ == 10) RefreshPkg(pkg_id);
        }
        postStatistics();
        break;
    case kNotifyProgressFinished:
        // wparam is the package id. Its progress must go first, because inView and rowStatus read
        // progressOf and would still judge the row by the finished transfer.
        forgetProgress(wparam);
        RefreshPkg(wparam);
        context_.bus->notify(kNotifyLocalChanged, 0, 0);
        break;
    case kNotifyPkgRecordChanged: RefreshPkg(wparam); break;
    default: break;
    }
}

}  // namespace lumisk::resource
