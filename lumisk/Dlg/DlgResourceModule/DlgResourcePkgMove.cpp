/*
 * Shows the packages of one run in a table and turns the operator's clicks into calls on a
 * PkgMoveModel, which holds the rows, the texts and the running state. The start button both
 * begins and stops the run through press_start(). Reports arrive over the notification bus in
 * handle_notify(), go to the model first, and the widgets are then refreshed from it. Each list
 * row carries its package id as item data, which ties it to a model row. Closing while the model
 * is running takes a confirmed cancel.
 */
#include "Dlg/DlgResourceModule/DlgResourcePkgMove.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/CColorStatic.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::resource {

using controls::gbk::toQString;

DlgResourcePkgMove::DlgResourcePkgMove(cy::bv::DataMgr& model, ResourceRequests& requests, cy::msg::NotifyMgr& bus,
                                       CommandUi ui, PkgMoveModel::Setup setup, PkgMoveModel::LocalDrives local,
                                       QWidget* parent)
    : QDialog(parent), model_(model, requests, std::move(setup), std::move(local)), bus_(bus), ui_(std::move(ui)),
      list_(new controls::CXListCtrl(this)), drives_(new QComboBox(this)), start_(new QPushButton(this)),
      prompt_(new controls::CColorStatic(this)), space_(new controls::CColorStatic(this)),
      progress_(new controls::CColorStatic(this)) {
    setWindowTitle(toQString(model_.caption()));
    resize(900, 420);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    prompt_->SetWindowText(model_.drive_prompt());
    prompt_->setMinimumWidth(220);
    top->addWidget(prompt_);
    top->addWidget(drives_);
    space_->SetWindowText(model_.space_line());
    space_->setMinimumWidth(260);
    top->addWidget(space_, 1);
    start_->setText(toQString("开始"));
    top->addWidget(start_);
    layout->addLayout(top);
    progress_->SetTextColor(controls::RGBRef(255, 0, 0));
    progress_->setMinimumHeight(20);
    layout->addWidget(progress_);
    layout->addWidget(list_, 1);

    for (char letter : model_.drives()) drives_->addItem(QString(QChar(letter)), static_cast<int>(letter));
    // QComboBox selects the first item added to it by itself, so this puts it back to no choice.
    // The signal is connected further down, so filling the box does not reach
    // OnCbnSelchangeDisk().
    drives_->setCurrentIndex(-1);
    const std::vector<std::string> captions = PkgMoveModel::column_captions(model_.setup().move);
    // Indexed by column up to kColumns, so a new column needs a width here as well as a caption
    // from column_captions().
    const int widths[] = {60, 90, 70, 60, 60, 80, 140, 140, 120, 120};
    list_->SetRowHeight(20);
    for (int column = 0; column < PkgMoveModel::kColumns; ++column)
        list_->InsertColumn(column, captions[column], Qt::AlignLeft, widths[column]);
    for (int column : {PkgMoveModel::kColId, PkgMoveModel::kColGlobalDp, PkgMoveModel::kColLocalDp,
                       PkgMoveModel::kColProgress})
        list_->items().SetColumnSortType(column, 2);
    list_->items().SetColumnSortType(PkgMoveModel::kColSize, 3);
    for (const PkgMoveModel::Row& row : model_.rows()) {
        const int index = list_->items().InsertItem(list_->items().GetItemCount(), row.cells[0]);
        // The id must be stored before showRow(), which uses it to find the model row.
        list_->items().SetItemData(index, row.pkg_id);
        showRow(index);
    }
    progress_->SetWindowText(model_.progress_line());

    connect(drives_, &QComboBox::currentIndexChanged, this, [this]() { OnCbnSelchangeDisk(); });
    connect(start_, &QPushButton::clicked, this, [this]() { OnBnClickedStart(); });
    bus_.subscribe(cy::msg::kNotifyPkgMove, this);
    bus_.subscribe(cy::msg::kNotifyPkgMoveEnd, this);
}

DlgResourcePkgMove::~DlgResourcePkgMove() {
    bus_.unsubscribe(cy::msg::kNotifyPkgMove, this);
    bus_.unsubscribe(cy::msg::kNotifyPkgMoveEnd, this);
}

// Returns 0 while no drive is chosen. OnBnClickedStart() passes that 0 on, and the model answers
// it.
char DlgResourcePkgMove::chosenLetter() const {
    return drives_->currentIndex() < 0 ? 0 : static_cast<char>(drives_->currentData().toInt());
}

// Rows of the list and of the model share their order: the list is never sorted before a run
// and rows are looked up by their package id.
void DlgResourcePkgMove::showRow(int index) {
    const uint32_t pkg_id = list_->items().GetItemData(index);
    for (const PkgMoveModel::Row& row : model_.rows()) {
        if (row.pkg_id != pkg_id) continue;
        // Column 0 was written when the row was inserted, and the progress column goes through
        // SetProgress() instead of a text.
        for (int column = 1; column < PkgMoveModel::kColumns; ++column) {
            if (column == PkgMoveModel::kColProgress) continue;
            if (list_->items().GetItemText(index, column) != row.cells[column])
                list_->items().SetItemText(index, column, row.cells[column]);
        }
        list_->items().SetProgress(index, PkgMoveModel::kColProgress, row.progress);
        return;
    }
}

void DlgResourcePkgMove::OnCbnSelchangeDisk() {
    const char letter = chosenLetter();
    if (letter == 0) return;
    model_.choose_drive(letter);
    space_->SetWindowText(model_.space_line());
    for (int index = 0; index < list_->items().GetItemCount(); ++index) showRow(index);
}

void DlgResourcePkgMove::OnBnClickedStart() {
    if (!model_.running()) {
        // Asked only before a start, never before a stop. Without a chosen drive the warning is
        // skipped and press_start() decides. With no confirm callback a warning counts as
        // declined.
        const std::string warning = chosenLetter() ? model_.space_warning() : std::string();
        if (!warning.empty() && !(ui_.confirm && ui_.confirm("提示", warning))) return;
    }
    // A non-empty answer is a refusal: it is shown, and the button and the drive box stay as they
    // were.
    const std::string refusal = model_.press_start(chosenLetter());
    if (!refusal.empty()) {
        if (ui_.inform) ui_.inform("提示", refusal);
        return;
    }
    start_->setText(toQString(model_.running() ? "停止" : "开始"));
    drives_->setEnabled(!model_.running());
}

void DlgResourcePkgMove::handle_notify(uint32_t id, uint32_t /*wparam*/, int32_t /*lparam*/,
                                       const cy::msg::Payload& payload, int32_t /*user*/) {
    if (id == cy::msg::kNotifyPkgMove) {
        const auto* report = cy::msg::payload_as<pkt::bsbv::PkgMoveInfoAck>(payload);
        if (!report) return;
        // This index is only tested for a match. The list row is found by package id below, so
        // list order does not matter here.
        const int row = model_.on_progress(*report);
        if (row < 0) return;
        for (int index = 0; index < list_->items().GetItemCount(); ++index) {
            if (list_->items().GetItemData(index) == report->pkg_id) showRow(index);
        }
        progress_->SetWindowText(model_.progress_line());
    } else if (id == cy::msg::kNotifyPkgMoveEnd) {
        const auto* report = cy::msg::payload_as<pkt::bsbv::PkgMoveOptionEnd>(payload);
        if (!report) return;
        std::string message;
        const PkgMoveModel::EndKind kind = model_.on_end(*report, message);
        if (kind == PkgMoveModel::EndKind::kIgnored) return;
        // The end is told, not asked about. A run with no failure is over once told, and the
        // dialog goes; after failures it stays for the operator to look at the rows.
        if (ui_.inform) ui_.inform("提示", message);
        start_->setText(toQString("开始"));
        drives_->setEnabled(true);
        // Queued, so the dialog closes from the event loop after this handler has returned to the
        // bus, not in the middle of a delivery. The close still passes through closeEvent().
        if (kind == PkgMoveModel::EndKind::kDone) QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
    }
}

void DlgResourcePkgMove::closeEvent(QCloseEvent* event) {
    // Nothing runs (never started, or ended): there is nothing to cancel and nothing to ask.
    if (!model_.running()) {
        event->accept();
        return;
    }
    // Closing cancels the run on the server.
    if (!(ui_.confirm && ui_.confirm("提示", "您当前的操作将会被取消，确定要关闭吗？"))) {
        // Reached also when no confirm callback is set: no answer counts as no, and the run goes
        // on.
        event->ignore();
        return;
    }
    if (!model_.close_confirmed()) {
        event->ignore();  // the cancel did not leave: the dialog stays with the run it shows
        return;
    }
    event->accept();
}

}  // namespace lumisk::resource
