/*
 * Lays out the shared frame and keeps the disk choice and its texts in step. A derived dialog
 * fills the table with fillRows() and the combo box with setChoices(); a later change of the
 * choice reaches it through OnChoiceChanged(), and the OK button through OnOK(). An index in the
 * combo box is the same index in choices_, so both are changed only together, in setChoices().
 */
#include "Dlg/DlgResourceModule/SyncPathDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/path_util.h"
#include "base/string_util.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;

SyncPathDialog::SyncPathDialog(ResourceContext context, std::vector<uint32_t> pkg_ids, const char* title,
                               const char* label, const char* path_caption, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), pkg_ids_(std::move(pkg_ids)), list_(new controls::CXListCtrl(this)),
      combo_(new QComboBox(this)), title_line_(new QLabel(this)) {
    setWindowTitle(toQString(title));
    resize(800, 420);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_line_);
    title_line_->hide();
    list_->SetRowHeight(20);
    list_->InsertColumn(kColId, "编号", Qt::AlignLeft, 120);
    list_->InsertColumn(kColName, "名称", Qt::AlignLeft, 120);
    list_->InsertColumn(kColGlobalDp, "全局DP", Qt::AlignLeft, 60);
    list_->InsertColumn(kColPath, path_caption, Qt::AlignLeft, 453);
    layout->addWidget(list_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(toQString(label), this));
    combo_->setMinimumWidth(160);
    bottom->addWidget(combo_);
    bottom->addStretch(1);
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    // Both lambdas call pure virtual methods, which works because they run on a later signal, when
    // the derived object is complete. The combo box is still empty here, so nothing fires during
    // construction.
    connect(ok, &QPushButton::clicked, this, [this]() { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(combo_, &QComboBox::currentIndexChanged, this, [this]() { OnChoiceChanged(); });
}

void SyncPathDialog::fillRows() {
    auto& rows = list_->items();
    for (uint32_t id : pkg_ids_) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!context_.model->get_pkg_info(id, pkg)) continue;  // unknown packages get no row
        const int row = rows.InsertItem(rows.GetItemCount(), base::format_to_string("%u", id));
        // The path cell stays empty here, since it depends on the chosen disk. The package id goes
        // into the row data because skipped packages make row numbers differ from positions in
        // pkg_ids_.
        rows.SetItemData(row, id);
        rows.SetItemText(row, kColName, pkg.pkg_name);
        rows.SetItemText(row, kColGlobalDp, base::format_to_string("%d", static_cast<int>(pkg.pkg_globaldp)));
    }
}

void SyncPathDialog::setChoices(std::vector<std::string> choices, int selected) {
    // Clearing and refilling would emit currentIndexChanged with a half-built list. As the signal
    // is held back for the final selection too, OnChoiceChanged() does not run from here.
    const QSignalBlocker quiet(combo_);
    choices_ = std::move(choices);
    combo_->clear();
    for (const std::string& text : choices_) combo_->addItem(toQString(text));
    combo_->setCurrentIndex(selected);
}

std::string SyncPathDialog::choiceText() const {
    const int index = combo_->currentIndex();
    // An empty combo box has index -1 and gives an empty string.
    return index >= 0 && static_cast<size_t>(index) < choices_.size() ? choices_[static_cast<size_t>(index)]
                                                                      : std::string();
}

bool SyncPathDialog::choose(const std::string& text) {
    for (size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i] != text) continue;
        // Qt emits no change signal when the index stays the same, so the handler is called
        // directly. With duplicate texts the first one wins.
        if (combo_->currentIndex() == static_cast<int>(i)) OnChoiceChanged();
        else combo_->setCurrentIndex(static_cast<int>(i));
        return true;
    }
    return false;
}

std::string SyncPathDialog::joinedPath(const std::string& base, const pkt::bsbv::PkgInfoItem& pkg) {
    return base::path_join(base::path_join(base, context_.model->get_pkg_class_name(pkg)), pkg.pkg_name);
}

}  // namespace lumisk::resource
