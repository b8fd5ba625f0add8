/*
 * Builds the two-tab settings dialog for one card: an editor for the driver's advanced parameters
 * and a view of the driver's files. Both tabs find the card's package through total_reg_path. In
 * the editor, shown_ is the value the current row was opened with and edited_ is the pending one.
 * Moving to another row checks the typed value and copies a difference into the model and changes_
 * before the new row is shown. Nothing reaches the disk before Save, which apply calls after a
 * last check and before it asks the server to reload.
 */
#include "netcard/DlgNetPnpSet.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "controls/GbkText.h"
#include "netcard/PeFileVersion.h"
#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"

namespace netcard {

using lumisk::controls::gbk::fromQString;
using lumisk::controls::gbk::toQString;

namespace {

// Native path of the package's first registry file (the total registry file).
std::string total_reg_path(PnpIndexStore* store, const std::string& hwid, PnpSecondEntry* package) {
    // The lookup fills package itself, so a caller can still use its file list when the returned
    // path is empty, as for a package without registry files.
    if (!store || hwid.empty() || !store->FindSecondFor(hwid, package) || package->reg_files.empty()) return {};
    std::string native, reason;
    return store->NativePath(package->reg_files.front(), &native, &reason) ? native : std::string();
}

}  // namespace

DlgNetPnpHighSet::DlgNetPnpHighSet(PnpIndexStore* store, std::string hwid, NetPnpRequests& requests,
                                   NetPnpPageHooks hooks, QWidget* parent)
    : TabPage(parent), requests_(requests), hooks_(std::move(hooks)) {
    auto* about = new QGroupBox(toQString("说明描述"), this);
    auto* about_text = new QLabel(toQString("1.此网卡可以使用下列属性;\r\n\r\n2.在左边单击您想改变的属性，然后在右边选择它的值。"), about);
    about_text->setWordWrap(true);
    (new QVBoxLayout(about))->addWidget(about_text);
    auto* group = new QGroupBox(toQString("网卡高级属性"), this);
    list_ = new QListWidget(group);
    edit_ = new QLineEdit(group);
    edit_->setValidator(new QIntValidator(edit_));
    up_ = new QPushButton(QStringLiteral("+"), group);
    down_ = new QPushButton(QStringLiteral("-"), group);
    // The value takes the room; the two buttons are a spin control's, a character wide.
    const QFontMetrics metrics = edit_->fontMetrics();
    edit_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000000")) + 16);
    for (QPushButton* b : {up_, down_}) b->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("+")) + 16);
    combo_ = new QComboBox(group);
    // The list and the value column share the width half and half whatever the value column
    // shows (a combo or the numeric edit), so the list does not jump as rows are clicked.
    auto* values = new QWidget(group);
    auto* right = new QVBoxLayout(values);
    right->setContentsMargins(0, 0, 0, 0);
    auto* spin = new QHBoxLayout;
    spin->addWidget(edit_, 1);
    spin->addWidget(up_);
    spin->addWidget(down_);
    right->addLayout(spin);
    right->addWidget(combo_);
    right->addStretch(1);
    // Ignored takes the width hints out of the calculation, so the equal stretch factors below
    // alone decide the split.
    for (QWidget* w : {static_cast<QWidget*>(list_), values})
        w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
    auto* inner = new QHBoxLayout(group);
    inner->addWidget(list_, 1);
    inner->addWidget(values, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addWidget(group, 1);
    edit_->hide();
    up_->hide();
    down_->hide();

    PnpSecondEntry package;
    reg_path_ = total_reg_path(store, hwid, &package);
    if (!reg_path_.empty()) model_.Load(reg_path_);
    std::vector<std::pair<std::string, std::string>> rows;  // ParamDesc, name
    for (const auto& [name, p] : model_.Params()) rows.emplace_back(p.desc, name);
    // Rows are ordered by the bytes of their description; equal descriptions keep the model's
    // order. The list and row_names_ are filled in one loop, so an index means the same parameter
    // in both and neither may be reordered alone.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [desc, name] : rows) {
        list_->addItem(toQString(desc));
        row_names_.push_back(name);
    }
    // The first row is shown before the signals are connected, so filling the widgets cannot count
    // as an edit.
    if (!row_names_.empty()) ShowRow(0);

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != row_) SelectRow(row);
    });
    connect(up_, &QPushButton::clicked, this, [this] { Spin(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { Spin(+1); });
    connect(combo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) edited_ = combo_->itemData(index).toInt();
    });
    connect(edit_, &QLineEdit::editingFinished, this, [this] {
        const int v = PnpAdvParams::ReadDecimal(fromQString(edit_->text()).value_or(""));
        // The comparison is unsigned, so a negative entry wraps to a large number: with a range of
        // 0 to 100, -1 becomes 4294967295 and is refused.
        const uint32_t u = static_cast<uint32_t>(v);
        if (u >= range_.min && u <= range_.max) {
            edited_ = v;
            return;
        }
        // The old value goes back before the box opens: the box takes the focus, which can finish
        // the edit a second time, and the refused text must be gone by then.
        edit_->setText(QString::number(shown_));
        edited_ = shown_;
        if (hooks_.show_box) hooks_.show_box(this, "提示", RangeMessage(range_), kNetPnpError);
    });
}

// The pointer leads into the model itself, so StoreChange writes through it. A list without rows
// gives null, although row_ is then 0.
PnpAdvParam* DlgNetPnpHighSet::CurrentParam() {
    if (row_ < 0 || row_ >= static_cast<int>(row_names_.size())) return nullptr;
    auto it = model_.Params().find(row_names_[row_]);
    return it == model_.Params().end() ? nullptr : &it->second;
}

void DlgNetPnpHighSet::ShowRow(int row) {
    row_ = row;
    const QSignalBlocker block_list(list_);
    list_->setCurrentRow(row);
    PnpAdvParam* p = CurrentParam();
    if (!p) return;
    // The first item added to an empty combo becomes the current one; unblocked, that would run
    // the combo's slot and put the option's number into edited_.
    const QSignalBlocker block_combo(combo_);
    combo_->clear();
    if (!IsEnumeration(*p)) {
        combo_->hide();
        edit_->show();
        up_->show();
        down_->show();
        ApplyRangeOptions(*p, &range_);
        // With both equal, a row that is only looked at leaves nothing for StoreChange to record.
        edited_ = shown_ = p->value;
        edit_->setText(QString::number(p->value));
        return;
    }
    combo_->show();
    edit_->hide();
    up_->hide();
    down_->hide();
    for (const PnpAdvOption& o : p->options) {
        // An option's name is its value in decimal. It travels as item data, which the combo's
        // slot reads back; the text is for display.
        combo_->addItem(toQString(o.text), PnpAdvParams::ReadDecimal(o.name));
        if (PnpAdvParams::ReadDecimal(o.name) == p->value) {
            combo_->setCurrentIndex(combo_->count() - 1);
            edited_ = shown_ = p->value;
        }
    }
}

// Reads the edit's text and not edited_, because a typed value may not have been finished yet when
// OK arrives. Option rows and an empty list pass unchecked.
bool DlgNetPnpHighSet::ValidateCurrent() {
    PnpAdvParam* p = CurrentParam();
    if (!p || IsEnumeration(*p)) return true;
    std::string message;
    const std::optional<int> value = CheckNumericValue(fromQString(edit_->text()).value_or(""), range_, &message);
    if (!value) {
        if (hooks_.show_box) hooks_.show_box(this, "提示", message, kNetPnpError);
        return false;
    }
    edited_ = *value;
    return true;
}

// Updates the model, so that the row shows the new value when it is opened again, and changes_,
// which Save writes. A value moved from 5 to 7 and, on a later visit, back to 5 stays in changes_
// as 5, since the second visit started from 7.
void DlgNetPnpHighSet::StoreChange() {
    PnpAdvParam* p = CurrentParam();
    if (!p || edited_ == shown_) return;
    p->value = edited_;
    changes_[p->name] = edited_;
}

bool DlgNetPnpHighSet::CheckCurrent() {
    if (ValidateCurrent()) return true;
    edit_->setText(QString::number(shown_));
    edited_ = shown_;
    return false;
}

bool DlgNetPnpHighSet::SelectRow(int row) {
    if (!CheckCurrent()) {
        // The click has already moved the highlight, so it returns to the row still being edited,
        // with signals blocked to keep this from looking like another move.
        const QSignalBlocker block(list_);
        list_->setCurrentRow(row_);
        return false;
    }
    // Storing must come first: ShowRow overwrites row_, edited_ and shown_.
    StoreChange();
    ShowRow(row);
    return true;
}

void DlgNetPnpHighSet::Spin(int delta) {
    const int v = PnpAdvParams::ReadDecimal(fromQString(edit_->text()).value_or(""));
    // setText does not emit editingFinished, so edited_ is set here; otherwise a direct call of
    // Save would miss the spin.
    edited_ = SpinValue(v, delta, range_);
    edit_->setText(QString::number(edited_));
}

bool DlgNetPnpHighSet::Save() {
    StoreChange();
    // With no registry file there is nowhere to write, which is a failure only if a change is
    // waiting; an untouched page still lets OK through.
    if (reg_path_.empty()) return changes_.empty();
    return AppendParamLines(reg_path_, changes_);
}

bool DlgNetPnpHighSet::apply() {
    if (!CheckCurrent()) return false;
    if (!Save()) {
        // The changes stay in the dialog, so the operator can try again or cancel. The path is
        // a name on this machine's disk (UTF-8); the box shows console text (GBK).
        const std::string file = fromQString(QString::fromUtf8(reg_path_)).value_or(reg_path_);
        if (hooks_.show_box) hooks_.show_box(this, "提示", "无法写入网卡驱动文件" + file + "，修改未能保存！", kNetPnpError);
        return false;
    }
    // The request follows a successful write, so that the server can read the new lines. It goes
    // out even when no parameter was changed.
    static_cast<void>(requests_.ReloadDriverStore());  // the file is saved; an unsent reload is owed
    return true;
}

// Keeps the start of the path and its last two components, with "\..." between them. For an
// 80-byte path whose last two components take 20 bytes with their backslashes, the tail is 24
// bytes; the first 34 bytes are then cut back to their last backslash, giving at most 57. A tail
// of 58 bytes or more stands alone, uncut. The searches are GBK-aware because a backslash byte can
// be the second half of a character.
std::string ShortenPath(const std::string& path) {
    if (path.size() < 59) return path;
    const size_t last = platform::gbk::find_last_of(path, "\\");
    const size_t second_last = last == std::string::npos || last == 0
                                   ? std::string::npos
                                   : platform::gbk::find_last_of(std::string_view(path).substr(0, last), "\\");
    const std::string tail = "\\..." + (second_last == std::string::npos ? std::string() : path.substr(second_last));
    std::string head;
    if (tail.size() < 58) {
        const std::string first = path.substr(0, 58 - tail.size());
        const size_t cut = platform::gbk::find_last_of(first, "\\");
        if (cut != std::string::npos) head = first.substr(0, cut);
    }
    return head + tail;
}

DlgNetPnpDriversInfo::DlgNetPnpDriversInfo(PnpIndexStore* store, const std::string& hwid, QWidget* parent)
    : TabPage(parent) {
    files_ = new QTableWidget(0, 2, this);
    files_->setHorizontalHeaderLabels({toQString("文件名称"), toQString("驱动版本")});
    files_->horizontalHeader()->setStretchLastSection(true);
    files_->setColumnWidth(0, 160);
    files_->setSelectionBehavior(QAbstractItemView::SelectRows);
    name_ = new QLabel(this);
    provider_ = new QLabel(this);
    date_ = new QLabel(this);
    missing_ = new QLabel(this);
    folder_ = new QPushButton(this);
    folder_->setStyleSheet(QStringLiteral("color: rgb(106,166,48); text-align: left;"));
    auto* form = new QVBoxLayout(this);
    for (auto [caption, label] : {std::pair{"网卡名称：", name_}, std::pair{"提供商：", provider_}, std::pair{"驱动日期：", date_}}) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(toQString(caption), this));
        line->addWidget(label, 1);
        form->addLayout(line);
    }
    form->addWidget(files_, 1);
    form->addWidget(missing_);
    form->addWidget(folder_);

    PnpSecondEntry package;
    if (!store || hwid.empty()) {
        folder_->hide();
        return;
    }
    const std::string total = total_reg_path(store, hwid, &package);
    const size_t slash = total.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : total.substr(0, slash);
    struct stat st;
    // The folder is looked up on disk, since the index may name one that is gone. The file table
    // below is filled either way.
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        folder_->setText(QString::fromStdString(ShortenPath(folder)));
        missing_->hide();
        // The folder is captured by copy, as the local is gone when the click comes.
        connect(folder_, &QPushButton::clicked, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))); });
    } else {
        missing_->setText(toQString("驱动文件不存在"));
        folder_->hide();
    }
    for (const std::string& file : package.files) {
        // Drops the first path component only: "a\b\c.sys" is listed as "b\c.sys".
        const size_t cut = platform::gbk::find_char(file, '\\');
        const std::string shown = cut == std::string::npos ? file : file.substr(cut + 1);
        std::string native, reason, version = "未知";
        if (store->NativePath(file, &native, &reason)) {
            const std::optional<std::string> v = FileVersionString(native, "FileVersion");
            // The "unknown" text stays when the path does not resolve, the file gives no version
            // or the version is empty.
            if (v && !v->empty()) version = *v;
        }
        const int row = files_->rowCount();
        files_->insertRow(row);
        files_->setItem(row, 0, new QTableWidgetItem(toQString(shown)));
        files_->setItem(row, 1, new QTableWidgetItem(toQString(version)));
    }
    PnpFirstEntry entry;
    if (store->FindFirst(hwid, &entry)) name_->setText(toQString(entry.name));
    std::string provider = "未知";
    std::string first_native, reason;
    if (!package.files.empty() && store->NativePath(package.files.front(), &first_native, &reason)) {
        const std::optional<std::string> company = FileVersionString(first_native, "CompanyName");
        // Only the first word of the company name is shown, taken from the package's first file:
        // "One Two Ltd" gives "One".
        if (company && !company->empty()) provider = company->substr(0, company->find(' '));
    }
    provider_->setText(toQString(provider));
    if (const std::optional<std::string> text = platform::read_file(total, 16u << 20)) {
        // The date comes from the registry file's first line, provided it contains a ';', without
        // its first byte: ";abc" shows "abc".
        const std::string first_line = text->substr(0, text->find_first_of("\r\n"));
        if (first_line.find(';') != std::string::npos && !first_line.empty()) date_->setText(toQString(first_line.substr(1)));
    }
}

// The base receives a closure with its own copy of hooks.ask, because the parameter no longer
// exists when the question is put. Without that hook it receives an empty function.
DlgNetPnpSet::DlgNetPnpSet(PnpIndexStore* store, const std::string& hwid, NetPnpRequests& requests, NetPnpPageHooks hooks,
                           int first_tab, QWidget* parent)
    : CTabConfigDlg(toQString("网卡设置"), 500, 600, parent,
                    hooks.ask ? std::function<bool()>([this, ask = hooks.ask] {
                        return ask(this, "提示", "退出前请确认所有改动已保存。是否马上退出?");
                    })
                              : std::function<bool()>()) {
    high_ = new DlgNetPnpHighSet(store, hwid, requests, hooks, &tabs());
    info_ = new DlgNetPnpDriversInfo(store, hwid, &tabs());
    AddPage(toQString("网卡高级设置"), high_);
    AddPage(toQString("网卡驱动信息"), info_);
    ShowFirstTab(first_tab);
}

}  // namespace netcard
