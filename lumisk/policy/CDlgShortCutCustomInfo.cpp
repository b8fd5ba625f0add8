/*
 * Edits a copy of one custom shortcut, row_, which the caller reads back through row(). The
 * constructor loads the boxes from it, OnKindChanged shows and labels those that fit the chosen
 * kind, and OnAccept gathers them into a CustomShortcutInput that goes to Check together with
 * row_. A refusal or a fault leaves the dialog open with its entries. A picked icon is written
 * into row_ at once, while the chosen kind is stored only after the check has passed.
 */
#include "policy/CDlgShortCutCustomInfo.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "controls/GbkRefusal.h"
#include "controls/GbkText.h"

namespace lumisk::policy {

using controls::gbk::fromQString;
using controls::gbk::toQString;

namespace {

// Used for the labels on screen and again in OnAccept's refusal, so that a message names a box by
// the words the operator sees.
struct BoxLabels {
    const char* name;
    const char* path;  // of the path box, or of the address box for a web page
};

// The labels of the name and path boxes for a kind (2 folder, 3 web page, else file).
BoxLabels box_labels(int kind) {
    if (kind == 2) return {"文件夹名称：", "文件夹路径："};
    if (kind == 3) return {"网页名称：", "网页地址："};
    // Kind 0, which OnAccept uses when nothing is selected, also ends here.
    return {"文件名称：", "文件路径："};
}

constexpr const char* kNote =
    "注：\r\n\r\n        1、自定义快捷方式，支持指定文件、指定文件夹、网页地址\r\n\r\n"
    "        2、指定文件或文件夹的目录为客户机出盘盘符的目录\r\n\r\n"
    "              文件格式，如：    D:\\文件\\xxx.xxx     d:\\文件\\影视资源\\xxx.xxx\r\n"
    "              文件夹格式，如：D:\\文件                      d:\\文件\\影视资源\r\n\r\n"
    "        3、若指定文件或文件夹路径不存在，则该快捷方式不进行创建";

}  // namespace

// The store is used only while the constructor runs. icons is kept as a reference and has to
// outlive the dialog.
CDlgShortCutCustomInfo::CDlgShortCutCustomInfo(const ShortcutIcons& icons, cy::bv::DeskTopShortCutStore& store,
                                               CustomShortcut row, bool adding, Ui ui, QWidget* parent)
    : QDialog(parent), icons_(icons), row_(std::move(row)), ui_(std::move(ui)) {
    kind_ = new QComboBox(this);
    // The data of each entry is its kind, and the entries stand in the order 1, 2, 3, so the index
    // is the kind minus one. Loading a stored row relies on this: a web page, kind 3, selects
    // index 2.
    kind_->addItem(toQString("执行文件"), 1);
    kind_->addItem(toQString("打开文件夹"), 2);
    kind_->addItem(toQString("网址链接"), 3);
    icon_ = new QLabel(this);
    icon_->setFixedSize(32, 32);
    auto* change = new QPushButton(toQString("修改图标..."), this);
    auto* note = new QLabel(toQString(kNote), this);
    note->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    name_label_ = new QLabel(this);
    path_label_ = new QLabel(this);
    args_label_ = new QLabel(this);
    name_ = new QLineEdit(this);
    path_ = new QLineEdit(this);
    prefix_ = new QComboBox(this);
    prefix_->addItem(QStringLiteral("http://"));
    prefix_->addItem(QStringLiteral("https://"));
    address_ = new QLineEdit(this);
    args_ = new QLineEdit(this);
    auto* ok = new QPushButton(toQString(adding ? "添加(A)" : "修改(M)"), this);
    auto* cancel = new QPushButton(toQString("取消(C)"), this);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(toQString("自定义类型："), this), 0, 0);
    grid->addWidget(kind_, 0, 1);
    grid->addWidget(icon_, 0, 2);
    grid->addWidget(change, 0, 3);
    grid->addWidget(name_label_, 1, 0);
    grid->addWidget(name_, 1, 1, 1, 3);
    grid->addWidget(path_label_, 2, 0);
    // The path box and the prefix with its address box share one grid cell; OnKindChanged shows
    // one or the other.
    auto* where = new QHBoxLayout;
    where->addWidget(path_, 1);
    where->addWidget(prefix_);
    where->addWidget(address_, 1);
    grid->addLayout(where, 2, 1, 1, 3);
    grid->addWidget(args_label_, 3, 0);
    grid->addWidget(args_, 3, 1, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(note);
    layout->addLayout(buttons);

    // The stored shortcut in the fields.
    if (adding) {
        kind_->setCurrentIndex(0);
        ShowIcon(icons_.default_icon_path(kTypeCustom, 1));
    } else {
        const CustomShortcutInput in = CustomShortcutInput::From(row_);
        kind_->setCurrentIndex(in.kind - 1);
        name_->setText(toQString(in.name));
        path_->setText(toQString(in.path));
        prefix_->setCurrentIndex(in.prefix == "https://" ? 1 : 0);
        address_->setText(toQString(in.address));
        args_->setText(toQString(in.args));
        std::error_code ec;
        const std::string own = CustomOwnIcon(icons_, store, row_);
        // An own icon pins the picture only if its file is there. A row whose file is gone shows
        // the default of its kind and goes on following the kind when that changes.
        if (!own.empty() && std::filesystem::is_regular_file(own, ec)) {
            ShowIcon(own);
            icon_follows_kind_ = false;
        } else {
            ShowIcon(icons_.default_icon_path(kTypeCustom, in.kind));
        }
    }
    // Called by hand because the signal is connected only below; for a new row, index 0 is current
    // already and would emit nothing anyway.
    OnKindChanged();
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] {
        OnKindChanged();
        if (icon_follows_kind_) ShowIcon(icons_.default_icon_path(kTypeCustom, kind_->currentData().toInt()));
    });
    connect(change, &QPushButton::clicked, this, [this] { OnChangeIcon(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// An empty path, a missing file or a null icon leaves the picture that is already shown. The
// error_code overload keeps a failing file query from throwing.
void CDlgShortCutCustomInfo::ShowIcon(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return;
    const QIcon icon(QString::fromStdString(path));
    if (!icon.isNull()) icon_->setPixmap(icon.pixmap(32, 32));
}

void CDlgShortCutCustomInfo::OnKindChanged() {
    const int kind = kind_->currentData().toInt();
    const bool web = kind == 3;
    const BoxLabels labels = box_labels(kind);
    name_label_->setText(toQString(labels.name));
    path_label_->setText(toQString(labels.path));
    args_label_->setText(toQString("运行参数："));
    // A hidden box keeps its text, so going from file to web page and back brings the typed path
    // up again. Run arguments are disabled for folders and web pages.
    path_->setVisible(!web);
    prefix_->setVisible(web);
    address_->setVisible(web);
    args_->setEnabled(kind != 2 && !web);
}

void CDlgShortCutCustomInfo::OnChangeIcon() {
    const std::string path = ui_.pick_icon ? ui_.pick_icon() : std::string();
    if (path.empty()) return;
    // An empty pick returned above with row_ untouched. From here on the picked icon stays when
    // the kind changes, as the flag below is cleared for good.
    row_.icon_file = path;
    ShowIcon(path);
    icon_follows_kind_ = false;
}

void CDlgShortCutCustomInfo::OnAccept() {
    CustomShortcutInput in;
    // Without a selection the kind is 0, which is left to Check to judge.
    in.kind = kind_->currentIndex() < 0 ? 0 : kind_->currentData().toInt();
    // Only the boxes the kind sends are read (a file: name, path, arguments; a folder: name and
    // path; a web page: name and address): what a disabled or hidden box holds is neither
    // judged nor sent. Each is stored as GBK: a character it has no form for is refused, naming
    // the box.
    const BoxLabels labels = box_labels(in.kind);
    const bool web = in.kind == 3;
    const bool with_args = in.kind == 1;
    const QString path_text = web ? QString() : path_->text();
    const QString address_text = web ? address_->text() : QString();
    const QString args_text = with_args ? args_->text() : QString();
    const std::string refusal = controls::gbk::first_unencodable_refusal(
        {{labels.name, name_->text()}, {labels.path, web ? address_text : path_text}, {"运行参数", args_text}});
    if (!refusal.empty()) {
        if (ui_.inform) ui_.inform("提示", refusal);
        return;
    }
    const auto name = fromQString(name_->text());
    const auto path = fromQString(path_text);
    const auto args = fromQString(args_text);
    const auto address = fromQString(address_text);
    if (!name || !path || !args || !address) return;  // refused above
    in.name = *name;
    in.path = *path;
    in.args = *args;
    in.address = *address;
    // Filled for each kind, though the address is empty unless the kind is a web page.
    in.prefix = prefix_->currentIndex() == 1 ? "https://" : "http://";
    const std::string fault = in.Check(row_);
    if (!fault.empty()) {
        if (ui_.inform) ui_.inform("提示", fault);
        return;
    }
    // Reached only when Check reported no fault, so a refused entry does not store its kind here.
    row_.kind = static_cast<uint32_t>(in.kind);
    accept();
}

}  // namespace lumisk::policy
