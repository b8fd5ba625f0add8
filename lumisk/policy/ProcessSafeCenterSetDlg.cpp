/*
 * Shows the four safety rule kinds, each with an on/off pair and a button that opens its list in a
 * second dialog. That list dialog works on its own editor object, and the result is handed to the
 * centre when it closes. Saving gathers the switches from the radio buttons and passes them to the
 * centre, which also holds the edited lists. Refusals come back from the editor as text, where an
 * empty string means success.
 */
#include "policy/ProcessSafeCenterSetDlg.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"

namespace lumisk::policy {

using controls::gbk::toQString;

namespace {
// The order must match kSafetyKinds: the same index picks the caption here and the switch bit
// there.
const char* const kGroups[] = {"进程保护", "进程阻止", "窗口阻止", "网站阻止"};
}  // namespace

// The entries are moved into editor_, so adding and deleting work on this dialog's own list until
// the opener takes the editor back.
SafeCenterInfoSetDlg::SafeCenterInfoSetDlg(uint32_t kind, std::vector<std::string> entries, client::ClientPrompt& prompt,
                                           QWidget* parent)
    : QDialog(parent), editor_(kind, std::move(entries)), prompt_(prompt), list_(new QListWidget(this)),
      entry_(new controls::GbkLineEdit(this)) {
    const SafetyKindTexts& texts = SafetyTexts(kind);
    setWindowTitle(toQString(texts.window_title));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(toQString(texts.list_title), this));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list_);
    auto* hint = new QLabel(toQString(texts.hint), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    entry_->setBoxName(texts.entry_box);
    layout->addWidget(entry_);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(toQString("添加"), this);
    auto* remove = new QPushButton(toQString("删除"), this);
    auto* close = new QPushButton(toQString("关闭"), this);
    // Enter in the box reaches the dialog, which presses its default button: that is the one
    // "添加" an Enter makes (the box's own returnPressed would make a second).
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, &SafeCenterInfoSetDlg::OnAdd);
    connect(remove, &QPushButton::clicked, this, &SafeCenterInfoSetDlg::OnDelete);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    for (QPushButton* b : {add, remove, close}) buttons->addWidget(b);
    layout->addLayout(buttons);
    fill();
    resize(420, 380);
}

// Rebuilds the whole list from the editor, so that row i is always entry i. OnDelete relies on
// this when it passes row numbers as entry positions.
void SafeCenterInfoSetDlg::fill() {
    list_->clear();
    for (const std::string& entry : editor_.entries()) list_->addItem(toQString(entry));
}

void SafeCenterInfoSetDlg::OnAdd() {
    const std::string refusal = editor_.Add(entry_->GetWindowText());
    if (!refusal.empty()) {
        // After a refusal the box keeps its text, so the user can correct it; it is cleared only
        // once the entry was taken.
        prompt_.show("提示", refusal, client::ClientPrompt::kInformation);
        return;
    }
    entry_->clear();
    fill();
}

void SafeCenterInfoSetDlg::OnDelete() {
    // All selected rows go to the editor in one call, since deleting them singly would shift the
    // positions of those that follow. They come in selection order, which Qt doesn't sort, and an
    // empty selection is passed on as well.
    std::vector<size_t> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) rows.push_back(static_cast<size_t>(index.row()));
    const std::string refusal = editor_.Delete(rows);
    if (!refusal.empty()) {
        prompt_.show("提示", refusal, client::ClientPrompt::kInformation);
        return;
    }
    fill();
}

ProcessSafeCenterSetDlg::ProcessSafeCenterSetDlg(cy::bv::DataMgr& model, PolicyRequests& requests,
                                                 client::ClientPrompt& prompt, QWidget* parent)
    : QDialog(parent), centre_(model, requests), prompt_(prompt) {
    setWindowTitle(toQString("安全中心设置"));
    auto* layout = new QGridLayout(this);
    for (size_t i = 0; i < 4; ++i) {
        auto* box = new QGroupBox(toQString(kGroups[i]), this);
        auto* row = new QHBoxLayout(box);
        on_[i] = new QRadioButton(toQString("启用"), box);
        off_[i] = new QRadioButton(toQString("关闭"), box);
        // Each pair has its own exclusive group, so choosing one button releases only its partner
        // and not the buttons of another kind.
        auto* group = new QButtonGroup(box);
        group->addButton(on_[i]);
        group->addButton(off_[i]);
        // Each kind is a bit in the switches value, and a set bit checks "启用". The click handler
        // copies kind, because the loop variable is gone by the time it runs.
        const uint32_t kind = kSafetyKinds[i];
        ((centre_.switches() & kind) ? on_[i] : off_[i])->setChecked(true);
        auto* view = new QPushButton(toQString("查看信息"), box);
        connect(view, &QPushButton::clicked, this, [this, kind]() { OnView(kind); });
        row->addWidget(on_[i]);
        row->addWidget(off_[i]);
        row->addWidget(view);
        // Fills a two by two grid: index 2 lands in row 1, column 0. Row 2 is left for the save
        // and quit buttons.
        layout->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    auto* save = new QPushButton(toQString("保存"), this);
    auto* quit = new QPushButton(toQString("退出"), this);
    connect(save, &QPushButton::clicked, this, &ProcessSafeCenterSetDlg::OnSave);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(save, 2, 0);
    layout->addWidget(quit, 2, 1);
}

void ProcessSafeCenterSetDlg::OnView(uint32_t kind) {
    SafeCenterInfoSetDlg editor(kind, centre_.List(kind), prompt_, this);
    run_editor(editor);
    // The edited list is handed over however the editor was closed, as its dialog result isn't
    // consulted.
    centre_.Edited(kind, editor.editor());
}

void ProcessSafeCenterSetDlg::OnSave() {
    // The value is built from zero, so a kind that is switched off loses its bit. With the first
    // and third on, it is kSafetyKinds[0] | kSafetyKinds[2].
    uint32_t switches = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (on_[i]->isChecked()) switches |= kSafetyKinds[i];
    }
    // A false from Save alone does not keep the dialog open; something must also remain unsaved.
    // With nothing left to save, the button just closes it.
    if (!centre_.Save(switches) && centre_.Unsaved(switches)) return;  // not sent (no link): the dialog stays
    accept();
}

}  // namespace lumisk::policy
