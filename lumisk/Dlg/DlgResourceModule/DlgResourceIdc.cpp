/*
 * Fills the list page for the centre views with columns, cell texts and row states, on top of
 * PackageListPage. Bus messages either rebuild the whole list or touch single rows through
 * refreshRow and updateProgress, followed by a statistics post. Menu and button actions take the
 * selected package ids and pass them to commands_. The shown list, kind and class come from the
 * base page.
 */
#include "Dlg/DlgResourceModule/DlgResourceIdc.h"

#include <QMenu>

#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

namespace {

constexpr uint32_t kNotifyPkgList = 25605;
constexpr uint32_t kNotifyRebuildPlain = 25606;
constexpr uint32_t kNotifyProgressTable = 25608;
constexpr uint32_t kNotifyProgressFinished = 25609;
constexpr uint32_t kNotifyMenuLinks = 25649;

// The order must match the kCol indexes used in rowTexts. The last number of a column chooses its
// sorting: 0 sorts as text, and the id, DP and size columns use other values.
std::vector<PackageListPage::ColumnDef> centre_columns(bool text_sorted_local_dp) {
    return {{"编号", 80, Qt::AlignLeft, 2},      {"名称", 120, Qt::AlignLeft, 0},
            {"更新方式", 60, Qt::AlignLeft, 0},  {"状态", 80, Qt::AlignLeft, 0},
            {"全局DP", 60, Qt::AlignRight, 2},   {"本地DP", 60, Qt::AlignRight, text_sorted_local_dp ? 0 : 2},
            {"分类", 80, Qt::AlignHCenter, 0},   {"更新时间", 180, Qt::AlignHCenter, 0},
            {"大小(MB)", 80, Qt::AlignRight, 3}, {"主程序", 200, Qt::AlignLeft, 0},
            {"来源", 120, Qt::AlignHCenter, 0}};
}

}  // namespace

DlgResourceIdc::DlgResourceIdc(const ResourceContext& context, QWidget* parent) : PackageListPage(context, parent) {
    // In the recently added list the local DP column sorts as text.
    const auto normal = centre_columns(false);
    // The four column sets belong to list indexes 0 to 3 as listIndexOfKind returns them, so the
    // recently added list, kind 4, gets the last one. The captions follow the order of the button
    // indexes.
    init({normal, normal, normal, centre_columns(true)}, {"游戏导入", "下载", "打开目录"},
         {kNotifyPkgList, kNotifyRebuildPlain, kNotifyPkgRecordChanged, kNotifyProgressTable, kNotifyProgressFinished,
          kNotifyMenuLinks});
    button(kButtonOpen).setEnabled(false);
}

// Kinds 1 and 2 share a list, because a class node shows the same columns with a narrower filter.
// Kinds that belong to other pages give -1.
int DlgResourceIdc::listIndexOfKind(int kind) const {
    switch (kind) {
    case -1:
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
    }
}

bool DlgResourceIdc::inView(const pkt::bsbv::PkgInfoItem& pkg) {
    if (pkg.pkg_local_version == kDeletedVersion) return false;  // such rows are removed
    cy::bv::DataMgr* model = context_.model;
    auto in_class = [model](uint32_t class_id, uint32_t pkg_id) { return model->is_pkg_in_class(class_id, pkg_id); };
    return in_centre_view(kind_, class_id_, pkg, in_class, context_.now());
}

StatusCell DlgResourceIdc::rowStatus(const pkt::bsbv::PkgInfoItem& pkg) {
    return centre_status(pkg, context_.model->is_pkg_auto_update(pkg.pkg_id), progressOf(pkg.pkg_id));
}

// Cells are written by column index into a vector of full size, so a column left out here stays
// empty instead of shifting the others.
std::vector<std::string> DlgResourceIdc::rowTexts(const pkt::bsbv::PkgInfoItem& pkg) {
    std::vector<std::string> cells(kColumns);
    const bool automatic = context_.model->is_pkg_auto_update(pkg.pkg_id);
    cells[kColId] = pkg_id_text(pkg.pkg_id);
    cells[kColName] = pkg.pkg_name;
    cells[kColMode] = automatic ? "自动" : "手动";
    cells[kColStatus] = rowStatus(pkg).text;
    cells[kColGlobalDp] = std::to_string(static_cast<int>(pkg.pkg_globaldp));
    cells[kColLocalDp] = std::to_string(static_cast<int>(pkg.pkg_localdp));
    cells[kColClass] = context_.model->get_pkg_class_name(pkg);
    cells[kColTime] = cy::bv::format_time_text(pkg.change_time, "-", ":");
    // Divides by 1024 for the MB column: a pkg_size of 1536 shows as "1.50".
    cells[kColSize] = base::format_to_string("%.2f", static_cast<double>(static_cast<float>(pkg.pkg_size) / 1024.0f));
    cells[kColMainExe] = pkg.pkg_main_exe;
    cells[kColSource] = pkg.pkg_source;
    return cells;
}

// Updates or removes a row that is already listed. A package that newly fits the view gets no row
// here, and one that no longer fits keeps its row unless its version marks it deleted; both wait
// for rebuild().
void DlgResourceIdc::refreshRow(uint32_t pkg_id) {
    pkt::bsbv::PkgInfoItem pkg;
    if (!visibleList() || !context_.model->get_pkg_info(pkg_id, pkg)) return;
    const int row = rowOf(pkg_id);
    if (row >= 0) {
        if (pkg.pkg_local_version == kDeletedVersion) visibleList()->items().DeleteItem(row);
        else fillRow(row, pkg);
    }
    postStatistics();
}

// Writes only the status cell and the image of rows whose progress changed. States that are
// neither running nor 6 leave the row alone; the finished notification then refreshes it in full.
void DlgResourceIdc::updateProgress() {
    for (uint32_t id : changedProgress()) {
        const int row = rowOf(id);
        const std::optional<uint32_t> state = progressOf(id);
        if (row < 0 || !state) continue;
        auto& model = visibleList()->items();
        if (is_running_state(*state)) {
            model.SetItemText(row, kColStatus, "正在更新");
            model.SetItemImage(row, kImageRunning);
        } else if (*state == 6) {
            model.SetItemText(row, kColStatus, "更新失败");
            model.SetItemImage(row, kImageFailed);
        }
    }
    postStatistics();
}

QMenu* DlgResourceIdc::contextMenu() {
    QMenu* popup = menu({{"下载游戏(默认)", kCmdDownloadDefault}, {"下载游戏(指定)", kCmdDownloadChosen},
                         {"删除游戏(仅从列表中删除)", kCmdRemoveFromList}, {"删除游戏(同时删除磁盘文件)", kCmdRemoveWithFiles},
                         {nullptr, 0}, {"自动更新", kCmdAutoUpdate}, {"手动更新", kCmdManualUpdate}, {nullptr, 0},
                         {"打开目录", kCmdOpenFolder}, {nullptr, 0}, {"刷新资源列表", kCmdRefreshList}});
    std::vector<SelectedRow> rows;
    // The menu state is judged from the status text the rows show at this moment, so it depends on
    // the wording that rowTexts and updateProgress write.
    for (uint32_t id : selectedIds()) rows.push_back({id, visibleList()->items().GetItemText(rowOf(id), kColStatus)});
    const MenuState state = commands_->menu_state(rows);
    for (int command : {kCmdDownloadDefault, kCmdDownloadChosen}) enable(popup, command, state.download);
    for (int command : {kCmdRemoveFromList, kCmdRemoveWithFiles}) enable(popup, command, state.remove);
    enable(popup, kCmdOpenFolder, state.open_folder);
    return popup;
}

void DlgResourceIdc::onCommand(int command) {
    const std::vector<uint32_t> ids = selectedIds();
    if (command == kCmdAutoUpdate || command == kCmdManualUpdate) {
        // The rows show the mode only once it left.
        if (!commands_->set_update_mode(ids, command == kCmdAutoUpdate) || !visibleList()) return;
        const char* text = command == kCmdAutoUpdate ? "自动" : "手动";
        // Writes the mode cell directly, so the rows change without waiting for a rebuild.
        for (uint32_t id : ids) visibleList()->items().SetItemText(rowOf(id), kColMode, text);
        return;
    }
    commands_->run(command, ids);
}

// Download and open go through onCommand, so the buttons act on the same selection as the menu;
// import needs no selection.
void DlgResourceIdc::onButton(int index) {
    if (index == kButtonImport) commands_->import_tool();
    if (index == kButtonDownload) onCommand(kCmdDownloadChosen);
    if (index == kButtonOpen) onCommand(kCmdOpenFolder);
}

void DlgResourceIdc::onSelectionChanged() {
    button(kButtonOpen).setEnabled(!selectedIds().empty());
}

void DlgResourceIdc::postStatistics() {
    if (context_.post_statistics) context_.post_statistics(2);
}

void DlgResourceIdc::postSelection() {
    if (context_.post_selection) context_.post_selection(static_cast<uint32_t>(centre_page_id(kind_)), selectedIds());
}

void DlgResourceIdc::handle_notify(uint32_t id, uint32_t wparam, int32_t /*lparam*/, const cy::msg::Payload& /*payload*/,
                                   int32_t /*user*/) {
    switch (id) {
    case kNotifyPkgList:
    case kNotifyRebuildPlain:
    case kNotifyMenuLinks: rebuild(); break;
    case kNotifyProgressTable: updateProgress(); break;
    case kNotifyProgressFinished:
        // The progress entry has to go first: refreshRow computes the status from progressOf and
        // would otherwise show the finished update's last state.
        forgetProgress(wparam);
        refreshRow(wparam);
        break;
    case kNotifyPkgRecordChanged: refreshRow(wparam); break;
    default: break;
    }
}

}  // namespace lumisk::resource
