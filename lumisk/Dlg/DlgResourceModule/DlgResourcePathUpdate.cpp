/*
 * Lets the user type or pick a folder, checks it, and closes only once it was accepted. The folder
 * picker, the message box and the sending are functions supplied from outside, so the dialog
 * itself reaches no server. The edit holds Unicode while path_ and the callbacks use the system
 * code page, so each passage from the edit goes through a conversion that can fail.
 */
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "controls/GbkRefusal.h"
#include "controls/GbkText.h"

namespace lumisk::resource {

using controls::gbk::toQString;

DlgResourcePathUpdate::DlgResourcePathUpdate(std::string path,
                                             std::function<std::optional<std::string>(const std::string&)> browse,
                                             std::function<void(const std::string&, const std::string&)> inform,
                                             QWidget* parent)
    : QDialog(parent), path_(std::move(path)), browse_(std::move(browse)), inform_(std::move(inform)),
      edit_(new QLineEdit(this)) {
    setWindowTitle(toQString("游戏路径设置"));
    resize(420, 110);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(toQString("请选择路径:"), this));
    row->addWidget(edit_, 1);
    auto* browse_button = new QPushButton(QStringLiteral("..."), this);
    browse_button->setFixedWidth(30);
    row->addWidget(browse_button);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Reads path_, because the path parameter was already moved from.
    edit_->setText(toQString(path_));
    connect(browse_button, &QPushButton::clicked, this, [this]() { OnBnClickedBrowse(); });
    connect(ok, &QPushButton::clicked, this, [this]() { OnBnClickedOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DlgResourcePathUpdate::OnBnClickedBrowse() {
    if (!browse_) return;
    // A text that cannot be converted starts the picker with an empty folder. A cancelled picker
    // leaves the edit as it was.
    const std::string current = controls::gbk::fromQString(edit_->text()).value_or(std::string());
    if (const std::optional<std::string> picked = browse_(current)) edit_->setText(toQString(*picked));
}

void DlgResourcePathUpdate::OnBnClickedOk() {
    // A text the system's code page cannot hold is refused naming the character: it could never
    // name a folder of the server.
    const std::optional<std::string> text = controls::gbk::fromQString(edit_->text());
    // Stored before the check, so GetPath gives the last convertible text even after a refusal.
    if (text) path_ = *text;
    // The form is checked only if the conversion succeeded; an empty refusal means the folder
    // passed.
    const std::string refusal =
        text ? game_path_refusal(path_) : controls::gbk::unencodable_refusal("游戏路径", edit_->text());
    if (!refusal.empty()) {
        if (inform_) inform_("提示", refusal);
        return;
    }
    if (send && !send(path_)) return;  // not sent (no link): the folder stays in the edit
    accept();
}

}  // namespace lumisk::resource
