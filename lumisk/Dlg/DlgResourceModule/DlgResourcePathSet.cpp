/*
 * Offers the game disks of the main server in a combo and those of each secondary server in a list
 * cell, and turns the picks into choices when OK is clicked. The entries are plain texts that also
 * serve as values: a disk entry begins with its drive, such as "D:\", and later steps cut the
 * drive out of the text. A change in the combo rewrites the path column of the package list as a
 * preview. OnBnClickedOk stores the results before it accepts, and the getters read them
 * afterwards.
 */
#include "Dlg/DlgResourceModule/DlgResourcePathSet.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>

#include "base/net_util.h"
#include "base/path_util.h"
#include "common/formatters.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// These two are compared with the combo and cell texts to tell a fixed entry from a disk, so
// filling and reading must use the same constants.
constexpr const char* kNoConfig = "不配置";
constexpr const char* kAutoConfig = "自动配置";

// The result is three characters long ('D' gives "D:\"), which the substr calls below count on.
std::string drive_text(char letter) {
    return std::string(1, letter) + ":\\";
}

}  // namespace

// The model is held by reference and must outlive the dialog. The widgets are children of the
// dialog, which deletes them.
DlgResourcePathSet::DlgResourcePathSet(cy::bv::DataMgr& model, std::vector<uint32_t> pkg_ids, QWidget* parent)
    : QDialog(parent), model_(model), pkg_ids_(std::move(pkg_ids)), pkg_list_(new controls::CXListCtrl(this)),
      path_combo_(new QComboBox(this)), mode_combo_(new QComboBox(this)), server_list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("路径配置"));
    resize(560, 480);
    auto* layout = new QVBoxLayout(this);
    pkg_list_->SetRowHeight(20);
    pkg_list_->InsertColumn(0, "编号", Qt::AlignLeft, 120);
    pkg_list_->InsertColumn(1, "名称", Qt::AlignLeft, 120);
    pkg_list_->InsertColumn(2, "存放路径", Qt::AlignLeft, 250);
    layout->addWidget(pkg_list_, 2);
    auto* choices = new QHBoxLayout;
    choices->addWidget(new QLabel(toQString("游戏存放路径设置："), this));
    choices->addWidget(path_combo_, 1);
    choices->addWidget(new QLabel(toQString("更新方式:"), this));
    choices->addWidget(mode_combo_);
    layout->addLayout(choices);
    auto* group = new QGroupBox(toQString("配置到副服务器"), this);
    auto* group_layout = new QVBoxLayout(group);
    server_list_->SetRowHeight(20);
    server_list_->InsertColumn(0, "副服务器名字", Qt::AlignLeft, 180);
    server_list_->InsertColumn(1, "副服务器地址", Qt::AlignLeft, 120);
    server_list_->InsertColumn(2, "游戏盘", Qt::AlignLeft, 120);
    group_layout->addWidget(server_list_);
    layout->addWidget(group, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
    // Cancel skips OnBnClickedOk, so no choice of this run is stored.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The packages come first, because FillPathCombo ends by writing the planned paths into their
    // rows.
    FillPkgList();
    FillPathCombo();
    mode_combo_->addItem(toQString("自动更新"), 0);
    mode_combo_->addItem(toQString("手动更新"), 1);
    mode_combo_->setCurrentIndex(1);
    FillServerList();
    // Connected only after the combo is filled, so that adding entries and setting the index do
    // not run the slot on half-built data.
    connect(path_combo_, &QComboBox::currentIndexChanged, this, [this]() { OnCbnSelchangePath(); });
}

// A disk the model does not know gives the bare drive, "E:\"; a known one adds its kind, total and
// free size, as in "D:\(SSD:1.00 TB|500.00 GB)". Both forms start with the drive, and callers rely
// on that.
std::string DlgResourcePathSet::DiskChoiceText(cy::bv::DataMgr& model, uint32_t server, char letter) {
    pkt::bsbv::DiskInfoItem disk;
    if (!model.get_server_disk_info_by_letter(server, letter, disk)) return drive_text(letter);
    const char* kind = model.is_disk_type(server, static_cast<unsigned char>(letter)) ? "SSD" : "普通盘";
    return drive_text(letter) + "(" + kind + ":" + cy::bv::format_size64(static_cast<float>(disk.total_bytes)) + "|" +
           cy::bv::format_size64(static_cast<float>(disk.free_bytes)) + ")";
}

void DlgResourcePathSet::FillPkgList() {
    for (uint32_t id : pkg_ids_) {
        pkt::bsbv::PkgInfoItem pkg;
        // Unknown ids get no row.
        if (!model_.get_pkg_info(id, pkg)) continue;
        const int row = pkg_list_->items().InsertItem(pkg_list_->items().GetItemCount(), std::to_string(id));
        // OnCbnSelchangePath finds the package again through this row data.
        pkg_list_->items().SetItemData(row, id);
        pkg_list_->items().SetItemText(row, 1, pkg.pkg_name);
        // The current path shows only until a choice is applied; it stays when FillPathCombo
        // returns early.
        pkg_list_->items().SetItemText(row, 2, pkg.pkg_down_path);
    }
}

void DlgResourcePathSet::FillPathCombo() {
    cy::bv::DataMgr::ServerItem main;
    // Without a main server or a game path the combo and path_texts_ both stay empty, and
    // comboText then gives an empty string.
    if (!model_.get_main_diskless_server(main) || main.game_path.empty()) return;
    uint32_t key = 0xFFFFFFFF;
    base::parse_ipv4(main.server_ip, &key);
    std::vector<std::string> entries;
    const std::string& text = main.game_path;
    // A path without a semicolon needs at least two characters to count. In a list, each non-empty
    // item counts by its first letter: "D:;E:;" gives entries for D and E, and the empty piece
    // after the last semicolon is skipped.
    if (text.find(';') == std::string::npos) {
        if (text.size() >= 2) entries.push_back(DiskChoiceText(model_, key, text[0]));
    } else {
        size_t start = 0;
        for (;;) {
            const size_t end = text.find(';', start);
            const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!item.empty()) entries.push_back(DiskChoiceText(model_, key, item[0]));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // path_texts_ must keep the order of the combo, since comboText looks the text up by the
    // combo's index.
    path_texts_ = {kNoConfig, kAutoConfig};
    path_texts_.insert(path_texts_.end(), entries.begin(), entries.end());
    for (const std::string& entry : path_texts_) path_combo_->addItem(toQString(entry));
    // Preselects the last disk: with D and E there are four entries and index 3 is E. With no disk
    // entry it falls on kAutoConfig.
    path_combo_->setCurrentIndex(path_combo_->count() - 1);
    // Called by hand, as the signal is not connected yet at this point.
    OnCbnSelchangePath();
}

void DlgResourcePathSet::FillServerList() {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model_.get_diskless_server_map(servers);
    for (const auto& [address, server] : servers) {
        uint32_t key = 0xFFFFFFFF;
        base::parse_ipv4(address, &key);
        uint32_t role = 0;
        // Either mark is enough to leave a server out: role 1 in the model's server values or type
        // 1 in its own record.
        if ((model_.get_server_value(key, role) && role == 1) || server.type == 1) continue;
        std::vector<cy::bv::GameDiskPair> pairs;
        model_.get_server_pkg_disks(key, pairs);
        std::vector<std::string> options;
        for (const auto& pair : pairs) {
            pkt::bsbv::DiskInfoItem disk;
            // A configured drive becomes an option only if the model has a record of that disk.
            if (model_.get_server_disk_info_by_letter(key, pair.server_drive[0], disk))
                options.push_back(DiskChoiceText(model_, key, pair.server_drive[0]));
        }
        // A server with no usable disk gets no row, and so no entry in GetServerChoices.
        if (options.empty()) continue;
        options.push_back(kAutoConfig);
        options.push_back(kNoConfig);
        auto& rows = server_list_->items();
        const int row = rows.InsertItem(rows.GetItemCount(), server.host_name);
        rows.SetItemText(row, 1, address);
        const int height = static_cast<int>(options.size());
        rows.SetComboBox(row, 2, options, height, 0);
        // The cell starts on the automatic choice, although the disks stand before it in the
        // options.
        rows.SetItemText(row, 2, kAutoConfig);
        rows.SetItemData(row, key);
    }
}

// Takes the text from path_texts_, not from the widget, which spares a conversion back from
// QString. No selection gives an empty string.
std::string DlgResourcePathSet::comboText() const {
    const int index = path_combo_->currentIndex();
    return index >= 0 && static_cast<size_t>(index) < path_texts_.size() ? path_texts_[static_cast<size_t>(index)]
                                                                         : std::string();
}

void DlgResourcePathSet::OnCbnSelchangePath() {
    const std::string text = comboText();
    auto& rows = pkg_list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        pkt::bsbv::PkgInfoItem pkg;
        // A disk entry is cut to its drive and joined with class and package name: "D:\(SSD:1.00
        // TB|500.00 GB)" leaves "D:\", then the class name, then the package name. For the two
        // fixed entries, or a package the model no longer has, the row shows the chosen text
        // itself.
        if (text != kNoConfig && text != kAutoConfig && model_.get_pkg_info(rows.GetItemData(row), pkg)) {
            const std::string planned =
                base::path_join(base::path_join(text.substr(0, 3), model_.get_pkg_class_name(pkg)), pkg.pkg_name);
            rows.SetItemText(row, 2, planned);
        } else {
            rows.SetItemText(row, 2, text);
        }
    }
}

// Gives an empty string when the choice is kNoConfig or names the drive the universal disk already
// uses; letter case does not matter, so "d:" and "D:" match. Otherwise the whole entry text is
// returned, not just the drive. The casts to unsigned char are needed because the first byte may
// belong to a Chinese text and be negative as a char, which toupper does not accept.
std::string DlgResourcePathSet::GetUniversalPathChoice() const {
    if (universal_choice_ == kNoConfig) return {};
    const pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    if (params.universal_disk_enable == 1 && !universal_choice_.empty() && !params.universal_disk_path.empty() &&
        std::toupper(static_cast<unsigned char>(universal_choice_[0])) ==
            std::toupper(static_cast<unsigned char>(params.universal_disk_path[0])))
        return {};
    return universal_choice_;
}

void DlgResourcePathSet::OnBnClickedOk() {
    main_choice_ = comboText();
    // With the universal disk on, both choices hold the same text and kAutoConfig stays readable
    // in main_choice_. With it off, kAutoConfig becomes empty, while kNoConfig is kept as text.
    if (model_.get_bar_param_info().universal_disk_enable == 1) {
        universal_choice_ = main_choice_;
    } else if (main_choice_ == kAutoConfig) {
        main_choice_.clear();
    }
    // Cleared first, so a repeated call does not list a server twice.
    server_choices_.clear();
    auto& rows = server_list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        uint32_t key = 0xFFFFFFFF;
        // An address that does not parse is passed on as 0xFFFFFFFF.
        if (!base::parse_ipv4(rows.GetItemText(row, 1), &key)) key = 0xFFFFFFFF;
        const std::string text = rows.GetItemText(row, 2);
        // A server set to kNoConfig gets no entry at all, which differs from an entry with an
        // empty drive, the automatic choice.
        if (text == kNoConfig) continue;
        // "E:\(SSD:...)" is cut to "E:".
        server_choices_.emplace_back(key, text == kAutoConfig ? std::string() : text.substr(0, 2));
    }
    accept();
}

}  // namespace lumisk::resource
