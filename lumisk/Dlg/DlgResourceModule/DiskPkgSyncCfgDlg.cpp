/*
 * Maps the main server's source disks to the target server's disks and sends a sync request for
 * each ticked package. The disk list holds the mapping, and package rows take their target path
 * from it when they are inserted or when a mapping changes; the package menu can then set a target
 * on selected rows. Cell texts and row data are the working state: saving reads the ticks and
 * target cells. A change of ticks or rows is followed by UpdateSummary and then
 * UpdateNeededColumn, which uses the sums the first one made. Searching rebuilds the package list
 * from the cached candidates.
 */
#include "Dlg/DlgResourceModule/DiskPkgSyncCfgDlg.h"

#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include <cctype>
#include <set>

#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "common/formatters.h"
#include "controls/CColorStatic.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/ListSearchWorker.h"
#include "controls/KeyedMerge.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// Shown in the cells and also compared as a value: a target cell with this text is sent as an
// empty path.
constexpr const char* kAutomatic = "自动分配";
constexpr uint32_t kOptionSync = 3;
constexpr uint32_t kOptionLocalSync = 7;

std::string size_text(uint64_t bytes) {
    // The float rounds large sizes, which is enough for display; the sums themselves stay in
    // 64-bit integers.
    return cy::bv::format_size64(static_cast<float>(bytes));
}

// The source path moved to another drive: the letter, then the path from its second byte on.
std::string on_drive(char letter, const std::string& path) {
    // "D:\Games" moved to E gives "E:\Games"; an empty path gives just the letter, so writing the
    // first byte is valid.
    std::string moved = path.empty() ? std::string(1, letter) : path;
    moved[0] = letter;
    return moved;
}

// Drive letters are compared as the rest of the dialog compares them; anything but a letter
// (the ':' or '\' of the universal disk text) never matches.
bool same_letter(char a, char b) {
    return std::isalpha(static_cast<unsigned char>(a)) && a == b;
}

}  // namespace

DiskPkgSyncCfgDlg::DiskPkgSyncCfgDlg(ResourceContext context, uint32_t server, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), server_(server), disk_list_(new controls::CXListCtrl(this)),
      pkg_list_(new controls::CXListCtrl(this)), search_(new controls::CPromptEdit(this)),
      summary_(new controls::CColorStatic(this)) {
    setWindowTitle(toQString("游戏同步配置"));
    resize(860, 660);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);

    cy::bv::DataMgr::ServerItem target;
    // Decided once, when the dialog opens, and used by OnSave to choose the option number. A
    // server the model does not know counts as not local.
    local_sync_ = context_.model->get_diskless_server(base::format_ipv4(server_), target) && target.type == 1;

    auto* layout = new QVBoxLayout(this);
    auto* disks = new QGroupBox(toQString("源盘与目的盘映射"), this);
    auto* disks_layout = new QVBoxLayout(disks);
    disks_layout->addWidget(disk_list_);
    layout->addWidget(disks, 1);
    auto* pkgs = new QGroupBox(toQString("游戏同步配置信息"), this);
    auto* pkgs_layout = new QVBoxLayout(pkgs);
    auto* tools = new QHBoxLayout;
    const QString skin = QString::fromStdString(context_.images_dir + "/btn3_bkg.bmp");
    auto make_button = [&](const char* caption) {
        auto* button = new controls::CSkinButton(this);
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->setFixedSize(80, 26);
        return button;
    };
    controls::CSkinButton* all = make_button("全选");
    controls::CSkinButton* invert = make_button("反选");
    tools->addWidget(all);
    tools->addWidget(invert);
    tools->addStretch(1);
    search_->SetBorderColor(0xFFFFFF);
    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    search_->setFixedWidth(220);
    tools->addWidget(search_);
    pkgs_layout->addLayout(tools);
    pkgs_layout->addWidget(pkg_list_);
    layout->addWidget(pkgs, 2);
    auto* bottom = new QHBoxLayout;
    summary_->SetTextColor(255);
    summary_->SetWindowText("共有0个游戏需要同步,可用空间0GB,需要空间0GB");
    summary_->setMinimumHeight(20);
    bottom->addWidget(summary_, 1);
    controls::CSkinButton* save = make_button("保存");
    controls::CSkinButton* quit = make_button("退出");
    bottom->addWidget(save);
    bottom->addWidget(quit);
    layout->addLayout(bottom);

    connect(all, &QAbstractButton::clicked, this, [this]() { OnSelectAll(); });
    connect(invert, &QAbstractButton::clicked, this, [this]() { OnInvertSelection(); });
    connect(save, &QAbstractButton::clicked, this, [this]() { OnSave(); });
    connect(quit, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(disk_list_, &controls::CXListCtrl::comboSelection, this,
            [this](int row, int column) { OnComboSelection(row, column); });
    connect(pkg_list_, &controls::CXListCtrl::checkboxClicked, this, [this]() { OnClickPackageList(); });
    pkg_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pkg_list_, &QWidget::customContextMenuRequested, this, [this]() { packageMenu()->popup(QCursor::pos()); });
    connect(search_, &QLineEdit::textChanged, this, [this]() { startSearch(); });
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        if (search_->text().isEmpty()) return;  // cleared meanwhile: every candidate is shown
        std::vector<uint32_t> shown;
        // The keys are the decimal package ids startSearch wrote, so stoul reads them back.
        for (const auto& row : kept) shown.push_back(static_cast<uint32_t>(std::stoul(row.key)));
        RebuildPackageList(shown);
    });

    // The order from here on matters: source rows need the target choices, package rows read their
    // targets from the source rows, and the closing summary needs the free space map and the
    // package rows.
    BuildTargetChoices();
    struct Def {
        const char* caption;
        int width;
        Qt::Alignment align;
    };
    const Def disk_defs[kDiskColumns] = {{"源盘符", 100, Qt::AlignLeft},   {"总空间", 120, Qt::AlignLeft},
                                         {"剩余空间", 120, Qt::AlignLeft}, {"目的盘符", 100, Qt::AlignLeft},
                                         {"总空间", 120, Qt::AlignLeft},   {"剩余空间", 120, Qt::AlignLeft},
                                         {"需要空间", 120, Qt::AlignLeft}};
    for (int column = 0; column < kDiskColumns; ++column)
        disk_list_->InsertColumn(column, disk_defs[column].caption, disk_defs[column].align, disk_defs[column].width);
    disk_list_->items().SetColumnSortType(kDiskTotal, 2);
    disk_list_->items().SetColumnSortType(kDiskFree, 2);
    disk_list_->m_bSelectAllEnabled = false;
    uint32_t main_key = 0;
    // On the main server's own page with the universal disk on, the sources are the universal
    // disks, to match IsCandidate, which accepts only packages kept on them there.
    if (mainServer(main_key) && main_key == server_ && context_.model->get_bar_param_info().universal_disk_enable == 1)
        FillUniversalSourceDisks();
    else
        FillSourceDisks();

    const Def pkg_defs[kPkgColumns] = {{"游戏ID", 60, Qt::AlignLeft},      {"选中", 30, Qt::AlignLeft},
                                       {"游戏名称", 90, Qt::AlignLeft},    {"全局DP", 50, Qt::AlignHCenter},
                                       {"本地DP", 50, Qt::AlignHCenter},   {"大小(MB)", 60, Qt::AlignLeft},
                                       {"源路径", 235, Qt::AlignLeft},     {"目的路径", 235, Qt::AlignLeft}};
    for (int column = 0; column < kPkgColumns; ++column)
        pkg_list_->InsertColumn(column, pkg_defs[column].caption, pkg_defs[column].align, pkg_defs[column].width);
    for (int column : {kPkgId, kPkgGlobalDp, kPkgLocalDp, kPkgSize}) pkg_list_->items().SetColumnSortType(column, 2);
    pkg_list_->m_bSelectAllEnabled = false;
    pkg_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FillPackages();

    BuildFreeSpaceMap();
    UpdateSummary();
    UpdateNeededColumn();
}

DiskPkgSyncCfgDlg::~DiskPkgSyncCfgDlg() {
    worker_.reset();  // stopped and joined before the lists go
}

const std::string& DiskPkgSyncCfgDlg::summary() const {
    return summary_->GetWindowText();
}

std::string DiskPkgSyncCfgDlg::diskText(uint32_t server, const pkt::bsbv::DiskInfoItem& disk) {
    const char letter = disk.drive.empty() ? '\0' : disk.drive[0];
    const bool ssd = context_.model->is_disk_type(server, static_cast<unsigned char>(letter));
    // The text starts with the drive, so its first character gives the letter back;
    // OnComboSelection and TargetForSourceLetter rely on that.
    return disk.drive + (ssd ? "(固态盘)" : "(普通盘)");
}

bool DiskPkgSyncCfgDlg::mainServer(uint32_t& key) {
    cy::bv::DataMgr::ServerItem main;
    if (!context_.model->get_main_diskless_server(main)) return false;
    key = 0xFFFFFFFF;
    // An address that does not parse still counts as a main server, with the key 0xFFFFFFFF; false
    // means the model has none.
    if (!base::parse_ipv4(main.server_ip, &key)) key = 0xFFFFFFFF;
    return true;
}

void DiskPkgSyncCfgDlg::BuildTargetChoices() {
    std::vector<cy::bv::GameDiskPair> pairs;
    // Without the server's disk list the choices stay empty, without even the automatic entry.
    if (!context_.model->get_server_pkg_disks(server_, pairs)) return;
    for (const auto& pair : pairs) {
        pkt::bsbv::DiskInfoItem disk;
        // A game disk with no disk information is left out, as there is no drive text to show for
        // it.
        if (context_.model->get_server_disk_info_by_letter(server_, pair.server_drive[0], disk))
            target_choices_.push_back(diskText(server_, disk));
    }
    target_choices_.push_back(kAutomatic);
}

void DiskPkgSyncCfgDlg::addSourceRow(uint32_t main_key, char letter, bool automatic_only) {
    pkt::bsbv::DiskInfoItem disk;
    // A source disk the model cannot describe gets no row, and packages kept on it then find no
    // target.
    if (!context_.model->get_server_disk_info_by_letter(main_key, letter, disk)) return;
    auto& rows = disk_list_->items();
    const int row = rows.InsertItem(rows.GetItemCount(), diskText(main_key, disk));
    // The row carries its source letter as a number. Package targets, retargeting and the
    // needed-space column all find the row's disk through it, so it must stay the same unsigned
    // value.
    rows.SetItemData(row, static_cast<unsigned char>(letter));
    rows.SetItemText(row, kDiskTotal, size_text(disk.total_bytes));
    rows.SetItemText(row, kDiskFree, size_text(disk.free_bytes));
    rows.SetComboBox(row, kDiskTarget, target_choices_, static_cast<int>(target_choices_.size()), 0);
    // For universal disks the target starts as automatic, and the target's total and free cells
    // stay blank because no disk is chosen yet.
    if (automatic_only) {
        rows.SetItemText(row, kDiskTarget, kAutomatic);
        return;
    }
    cy::bv::GameDiskPair pair;
    // A target server with no game disk of the same letter falls back to automatic.
    if (!context_.model->get_server_disk_by_letter(server_, letter, pair)) {
        rows.SetItemText(row, kDiskTarget, kAutomatic);
        return;
    }
    // By default a source disk goes to the target's disk with the same letter.
    pkt::bsbv::DiskInfoItem same;
    if (!context_.model->get_server_disk_info_by_letter(server_, letter, same)) return;
    rows.SetItemText(row, kDiskTarget, diskText(server_, same));
    rows.SetItemText(row, kDiskTargetTotal, size_text(same.total_bytes));
    rows.SetItemText(row, kDiskTargetFree, size_text(same.free_bytes));
}

void DiskPkgSyncCfgDlg::FillSourceDisks() {
    uint32_t main_key = 0;
    std::vector<cy::bv::GameDiskPair> pairs;
    if (!mainServer(main_key) || !context_.model->get_server_pkg_disks(main_key, pairs)) return;
    for (const auto& pair : pairs) addSourceRow(main_key, pair.server_drive[0], false);
}

void DiskPkgSyncCfgDlg::FillUniversalSourceDisks() {
    uint32_t main_key = 0;
    if (!mainServer(main_key)) return;
    std::vector<std::string> entries;
    base::split_string(context_.model->get_bar_param_info().universal_disk_path, ";", entries);
    for (const std::string& entry : entries) {
        // The first character of each entry is the drive letter: "F:\;G:\" gives rows for F and G.
        if (!entry.empty()) addSourceRow(main_key, entry[0], true);
    }
}

void DiskPkgSyncCfgDlg::BuildFreeSpaceMap() {
    std::vector<cy::bv::GameDiskPair> pairs;
    if (!context_.model->get_server_pkg_disks(server_, pairs)) return;
    for (const auto& pair : pairs) {
        pkt::bsbv::DiskInfoItem disk;
        const char letter = pair.server_drive[0];
        // Keyed by letter, so a disk listed twice is counted once in the available space.
        if (context_.model->get_server_disk_info_by_letter(server_, letter, disk))
            free_by_disk_[static_cast<unsigned char>(letter)] = disk.free_bytes;
    }
}

void DiskPkgSyncCfgDlg::FillPackages() {
    uint32_t main_key = 0;
    // A zero key on either side leaves the list empty.
    if (!mainServer(main_key) || main_key == 0 || server_ == 0) return;
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    context_.model->get_pkg_info_map(pkgs);
    // Painting is held back while the rows go in, and turned on again after the loop.
    pkg_list_->setUpdatesEnabled(false);
    for (const auto& [id, pkg] : pkgs) {
        // Packages with a down status of 0 or no path are left out, since there is no source path
        // to sync from.
        if (pkg.pkg_down_status == 0 || pkg.pkg_down_path.empty()) continue;
        pkt::bsbv::PkgInfoItem synced, shown;
        // A package the target server already has a sync record for is not offered again.
        if (context_.model->get_sync_pkg(server_, id, synced)) continue;
        // IsCandidate fills shown, whose path can come from the main server's sync record instead
        // of pkg. The row and the cache both use shown, so a later search brings back the same
        // path.
        if (!IsCandidate(id, shown)) continue;
        InsertPackageRow(pkg_list_->items().GetItemCount(), shown, false);
        // The cache is what searching works on; it keeps the packages whose rows are later
        // filtered out or removed.
        candidates_[id] = shown;
    }
    pkg_list_->setUpdatesEnabled(true);
}

// Decides whether a package can be synced to this server and fills out with the record to show.
// For the main server itself the package must lie on a universal disk. For another server it must
// lie on one of the main server's game disks, by the main server's sync record if that applies, or
// else by the package's own path.
bool DiskPkgSyncCfgDlg::IsCandidate(uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out) {
    uint32_t main_key = 0;
    if (!mainServer(main_key)) return false;
    const pkt::bsbv::BarParamInfoAck params = context_.model->get_bar_param_info();
    const bool universal = params.universal_disk_enable == 1 && !params.universal_disk_path.empty();
    cy::bv::GameDiskPair pair;
    if (main_key == server_) {
        // The main server's own list takes only packages kept on its universal disk.
        if (!universal || !context_.model->get_pkg_info(pkg_id, out) || out.pkg_down_path.empty()) return false;
        std::vector<std::string> disks;
        base::split_string(params.universal_disk_path, ";", disks);
        for (const std::string& disk : disks) {
            // The letters are compared with their case, so "F:\" in the settings does not match a
            // path that starts with "f:".
            if (!disk.empty() && same_letter(disk[0], out.pkg_down_path[0])) return true;
        }
        return false;
    }
    // When the universal disk is on and the main server has a sync record with a path, that path
    // decides alone: if its disk is no game disk, the package is refused without trying its own
    // path.
    if (universal && context_.model->get_sync_pkg(main_key, pkg_id, out) && !out.pkg_down_path.empty())
        return context_.model->get_server_disk_by_letter(main_key, out.pkg_down_path[0], pair);
    return context_.model->get_pkg_info(pkg_id, out) && !out.pkg_down_path.empty() &&
           context_.model->get_server_disk_by_letter(main_key, out.pkg_down_path[0], pair);
}

void DiskPkgSyncCfgDlg::InsertPackageRow(int row, const pkt::bsbv::PkgInfoItem& pkg, bool ticked) {
    auto& rows = pkg_list_->items();
    // The list returns the row it really used, and the cells below must go to that one.
    row = rows.InsertItem(row, base::format_to_string("%u", pkg.pkg_id));
    rows.SetItemData(row, pkg.pkg_id);
    rows.SetCheckbox(row, kPkgTick, ticked ? 1 : 0);
    rows.SetItemText(row, kPkgName, pkg.pkg_name);
    rows.SetItemText(row, kPkgGlobalDp, base::format_to_string("%d", static_cast<int>(pkg.pkg_globaldp)));
    rows.SetItemText(row, kPkgLocalDp, base::format_to_string("%d", static_cast<int>(pkg.pkg_localdp)));
    // The size is kept in KB and shown in MB: 1536 gives "1.50".
    rows.SetItemText(row, kPkgSize,
                     base::format_to_string("%.2f", static_cast<double>(static_cast<float>(pkg.pkg_size) / 1024.0f)));
    rows.SetItemText(row, kPkgSource, pkg.pkg_down_path);
    const std::string target = pkg.pkg_down_path.empty() ? std::string() : TargetForSourceLetter(pkg.pkg_down_path[0]);
    // No target was found for the source disk: the cell stays blank, and OnSave passes over the
    // row unless a target is set from the menu.
    if (target.empty()) return;
    rows.SetItemText(row, kPkgTarget, target == kAutomatic ? target : on_drive(target[0], pkg.pkg_down_path));
}

// Gives the target chosen for a source disk as one letter, as the automatic text, or as an empty
// string when the disk has no row or no choice. A cell starting with "E:" gives "E".
std::string DiskPkgSyncCfgDlg::TargetForSourceLetter(char letter) const {
    const auto& rows = disk_list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        if (rows.GetItemData(row) != static_cast<unsigned char>(letter)) continue;
        const std::string text = rows.GetItemText(row, kDiskTarget);
        if (text.empty() || text == kAutomatic) return text;
        return text.substr(0, 1);
    }
    return {};
}

// Applies a disk row's target to the listed packages that come from that disk. This also replaces
// a target set earlier from the package menu. Packages hidden by a search need nothing here: their
// rows take the current mapping when they are inserted again.
void DiskPkgSyncCfgDlg::RetargetPackages(int disk_row) {
    const auto& disks = disk_list_->items();
    const char letter = static_cast<char>(disks.GetItemData(disk_row));
    if (letter == 0) return;
    const std::string target = disks.GetItemText(disk_row, kDiskTarget);
    auto& rows = pkg_list_->items();
    pkg_list_->setUpdatesEnabled(false);
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        const std::string source = rows.GetItemText(row, kPkgSource);
        pkt::bsbv::PkgInfoItem pkg;
        if (source.empty() || source[0] != letter || !context_.model->get_pkg_info(rows.GetItemData(row), pkg)) continue;
        // The new path is built from the source cell, not from the old target, so repeated changes
        // do not add up. An empty target leaves the package's cell as it is.
        if (target == kAutomatic) rows.SetItemText(row, kPkgTarget, kAutomatic);
        else if (!target.empty()) rows.SetItemText(row, kPkgTarget, on_drive(target[0], source));
    }
    pkg_list_->setUpdatesEnabled(true);
}

void DiskPkgSyncCfgDlg::OnComboSelection(int row, int column) {
    RetargetPackages(row);
    auto& disks = disk_list_->items();
    const std::string text = disks.GetItemText(row, column);
    if (text.empty()) return;
    // The old disk's figures go first, so that automatic, or a disk the model does not know,
    // leaves blanks and not the numbers of the disk chosen before.
    disks.SetItemText(row, kDiskTargetTotal, "");
    disks.SetItemText(row, kDiskTargetFree, "");
    if (text == kAutomatic) return;
    pkt::bsbv::DiskInfoItem disk;
    if (!context_.model->get_server_disk_info_by_letter(server_, text[0], disk)) return;
    disks.SetItemText(row, kDiskTargetTotal, size_text(disk.total_bytes));
    disks.SetItemText(row, kDiskTargetFree, size_text(disk.free_bytes));
}

// Counts everything anew from the ticked rows, so it can be called after any change. Besides the
// summary text it leaves the need per source disk in needed_by_disk_ for UpdateNeededColumn.
void DiskPkgSyncCfgDlg::UpdateSummary() {
    uint64_t available = 0;
    for (const auto& [letter, bytes] : free_by_disk_) available += bytes;
    needed_kb_ = 0;
    unsigned ticked = 0;
    std::map<uint32_t, uint64_t> needed;
    const auto& rows = pkg_list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        if (rows.GetCheckbox(row, kPkgTick) != 1) continue;
        // Counted before the lookup: a ticked package missing from the model adds to the number
        // but not to the space.
        ++ticked;
        pkt::bsbv::PkgInfoItem pkg;
        if (!context_.model->get_pkg_info(rows.GetItemData(row), pkg)) continue;
        needed_kb_ += pkg.pkg_size;
        const std::string source = rows.GetItemText(row, kPkgSource);
        // The letter comes from the row's source cell, because the path shown can differ from the
        // one in the package record read above. A row with no source is summed under 0.
        needed[source.empty() ? 0u : static_cast<unsigned char>(source[0])] += pkg.pkg_size;
    }
    needed_by_disk_ = std::move(needed);
    // size_text takes bytes and the sums are in KB, hence the factor: 2048 KB is passed on as
    // 2097152. The first count is of listed rows, so it shrinks while a search filters them.
    summary_->SetWindowText(base::format_to_string("共%u个游戏,可用空间:%s,需要同步:%u个,需要空间:%s",
                                                   static_cast<unsigned>(rows.GetItemCount()), size_text(available).c_str(),
                                                   ticked, size_text(needed_kb_ * 1024).c_str()));
}

void DiskPkgSyncCfgDlg::UpdateNeededColumn() {
    auto& disks = disk_list_->items();
    for (int row = 0; row < disks.GetItemCount(); ++row) {
        // The key is the source letter that addSourceRow stored, so the need stands beside the
        // disk the packages come from, not the one they go to.
        const auto found = needed_by_disk_.find(disks.GetItemData(row));
        // A disk whose last ticked package was unticked shows nothing again, not its old need.
        disks.SetItemText(row, kDiskNeeded, found == needed_by_disk_.end() ? std::string() : size_text(found->second * 1024));
    }
}

void DiskPkgSyncCfgDlg::OnClickPackageList() {
    UpdateSummary();
    UpdateNeededColumn();
}

// Selection and tick are separate states: the menu commands work on the selected rows returned
// here, while saving and the summary go by the ticks. Rows come in ascending order.
std::vector<int> DiskPkgSyncCfgDlg::selectedRows() const {
    std::vector<int> out;
    const auto* selection = pkg_list_->selectionModel();
    if (!selection) return out;
    for (int row = 0; row < pkg_list_->items().GetItemCount(); ++row) {
        if (selection->isRowSelected(row, QModelIndex())) out.push_back(row);
    }
    return out;
}

// Selects and ticks every listed row; packages filtered out by a search have no row and are not
// touched.
void DiskPkgSyncCfgDlg::OnSelectAll() {
    auto& rows = pkg_list_->items();
    pkg_list_->selectAll();
    for (int row = 0; row < rows.GetItemCount(); ++row) rows.SetCheckbox(row, kPkgTick, 1);
    pkg_list_->m_bSelectAllEnabled = true;
    UpdateSummary();
    UpdateNeededColumn();
}

void DiskPkgSyncCfgDlg::OnInvertSelection() {
    auto& rows = pkg_list_->items();
    // Has to be read before selectAll below, which would make every row count as selected before.
    const std::vector<int> before = selectedRows();
    pkg_list_->selectAll();
    for (int row = 0; row < rows.GetItemCount(); ++row) rows.SetCheckbox(row, kPkgTick, 1);
    auto* selection = pkg_list_->selectionModel();
    // Inverts the selection, not the ticks: with rows 0 to 3 and only row 1 selected, rows 0, 2
    // and 3 end up selected and ticked, whatever was ticked before. Without a selection model the
    // vector is empty, so the pointer is not used.
    for (int row : before) {
        selection->select(rows.index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        rows.SetCheckbox(row, kPkgTick, 0);
    }
    pkg_list_->m_bSelectAllEnabled = true;
    UpdateSummary();
    UpdateNeededColumn();
}

QMenu* DiskPkgSyncCfgDlg::packageMenu() {
    // popup() returns while the menu is still open, so the menu is kept in a member and goes when
    // the next one is built. Building it anew also picks up the server's present disks.
    delete menu_;
    menu_ = new QMenu(this);
    std::vector<cy::bv::GameDiskPair> pairs;
    if (!context_.model->get_server_pkg_disks(server_, pairs)) return menu_;
    auto add = [this](const std::string& text, int command) {
        QAction* action = menu_->addAction(toQString(text));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command]() { onCommand(command); });
    };
    for (const auto& pair : pairs) {
        const char letter = pair.server_drive[0];
        // The letter travels inside the command number: E is sent as kCmdLetterBase + 69, and
        // onCommand subtracts the base again.
        add(base::format_to_string("同步到%c盘", letter), kCmdLetterBase + static_cast<unsigned char>(letter));
    }
    add(kAutomatic, kCmdAuto);
    add("清除", kCmdClear);
    return menu_;
}

void DiskPkgSyncCfgDlg::onCommand(int command) {
    if (command == kCmdAuto) SetTargetAuto();
    else if (command == kCmdClear) RemoveSelectedRows();
    else if (command >= kCmdLetterBase && command < kCmdAuto) SetTargetLetter(static_cast<char>(command - kCmdLetterBase));
}

void DiskPkgSyncCfgDlg::SetTargetLetter(char letter) {
    if (letter == 0) return;
    auto& rows = pkg_list_->items();
    for (int row : selectedRows()) {
        const std::string source = rows.GetItemText(row, kPkgSource);
        // Sets the selected rows without touching the disk mapping. The choice lasts until that
        // source disk's mapping changes or the list is rebuilt. Rows with no source path are
        // passed over.
        if (!source.empty()) rows.SetItemText(row, kPkgTarget, on_drive(letter, source));
    }
}

void DiskPkgSyncCfgDlg::SetTargetAuto() {
    auto& rows = pkg_list_->items();
    for (int row : selectedRows()) rows.SetItemText(row, kPkgTarget, kAutomatic);
}

void DiskPkgSyncCfgDlg::RemoveSelectedRows() {
    auto& rows = pkg_list_->items();
    pkg_list_->setUpdatesEnabled(false);
    // Takes the rows out of the list but not out of candidates_, so a new or cleared search can
    // show the packages again. The rows go in one call, because removing them one by one would
    // shift the later indexes.
    rows.DeleteItems(selectedRows());
    pkg_list_->setUpdatesEnabled(true);
    // Removed rows may have been ticked, so the sums and the needed column are worked out again.
    UpdateSummary();
    UpdateNeededColumn();
}

void DiskPkgSyncCfgDlg::OnSave() {
    bool any_ticked = false;
    const auto& rows = pkg_list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        if (rows.GetCheckbox(row, kPkgTick) != 1) continue;
        // Set before the target is looked at: ticked rows that all lack a target still close the
        // dialog, without the message.
        any_ticked = true;
        const std::string target = rows.GetItemText(row, kPkgTarget);
        if (target.empty()) continue;  // its source disk has no row: nowhere to send it
        pkt::bsbv::UpdatePkgSyncOptionInfo request;
        request.server_ip = server_;
        request.pkg_id = rows.GetItemData(row);
        request.value = 0;
        request.operation = local_sync_ ? kOptionLocalSync : kOptionSync;
        // An empty path stands for the automatic choice; otherwise the full target path from the
        // cell is sent.
        request.path = target == kAutomatic ? std::string() : target;
        // Rows above this one were already sent, and saving again goes through all ticked rows
        // from the top.
        if (!context_.requests->sync_option(request)) return;  // not sent (no link): the ticks stay
    }
    if (any_ticked) {
        accept();
        return;
    }
    if (context_.ui.inform) context_.ui.inform("提示", "请您先选中需要配置的游戏。");
}

void DiskPkgSyncCfgDlg::startSearch() {
    const std::string text = search_->GetWindowText();
    if (text.empty()) {
        std::vector<uint32_t> all;
        for (const auto& [id, pkg] : candidates_) all.push_back(id);
        // Cancelled before the rebuild, so that a search for the text just cleared does not go on
        // working against the full list.
        worker_->Cancel();
        searching_ = false;
        RebuildPackageList(all);
        return;
    }
    std::vector<controls::ListSearchWorker::Row> rows;
    // The rows come from all candidates, not from those now listed, so shortening the text can
    // bring packages back.
    for (const auto& [id, pkg] : candidates_)
        rows.push_back({controls::MergeRow{std::to_string(id), {}}, pkg.pkg_name, pkg.pkg_alias, std::to_string(id), true});
    // Set before the request goes out, because the worker's callback is what clears it.
    searching_ = true;
    worker_->Request(std::move(rows), text);
}

void DiskPkgSyncCfgDlg::RebuildPackageList(const std::vector<uint32_t>& shown) {
    // The set puts the ids in ascending order, the order FillPackages inserts them in, and drops
    // duplicates.
    std::set<uint32_t> ordered(shown.begin(), shown.end());
    auto& rows = pkg_list_->items();
    rows.DeleteAllItems();
    pkg_list_->setUpdatesEnabled(false);
    for (uint32_t id : ordered) {
        const auto found = candidates_.find(id);
        // Rows come back unticked and with the target of the current disk mapping; ticks and menu
        // targets from before are not carried over, which is why the sums are redone below.
        if (found != candidates_.end()) InsertPackageRow(rows.GetItemCount(), found->second, false);
    }
    pkg_list_->setUpdatesEnabled(true);
    UpdateSummary();
    UpdateNeededColumn();
}

}  // namespace lumisk::resource
