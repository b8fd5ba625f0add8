/*
 * Builds the about box from version pairs and link addresses that the caller passes in.
 * ServerVersions and PersonalDiskVersions fetch two of the pairs from the data model beforehand,
 * so the dialog itself needs no access to the model. VersionsText joins the three pairs into one
 * GBK text, which the constructor converts and shows in a single label.
 */
#include "app/CDlgAbout.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "controls/CColorButton.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::app {

using controls::gbk::toQString;

namespace {

// The two parts are tested separately: "3.0" and "3.0.1" give "3.0   3.0.1", "3.0" alone gives
// just "3.0", and an empty first part with "3.0.1" gives "版本未知   3.0.1".
std::string line(const VersionPair& v) {
    std::string out = v.first.empty() ? std::string("版本未知") : v.first;
    if (!v.second.empty()) out += "   " + v.second;
    return out;
}

}  // namespace

// The model fills both strings by reference. They start empty, so a string it leaves untouched
// later reads as unknown.
VersionPair CDlgAbout::ServerVersions(cy::bv::DataMgr& model) {
    VersionPair versions;
    model.get_login_ack_info(versions.first, versions.second);
    return versions;
}

VersionPair CDlgAbout::PersonalDiskVersions(cy::bv::DataMgr& model) {
    VersionPair versions;
    model.get_pds_info(versions.first, versions.second);
    return versions;
}

std::string CDlgAbout::VersionsText(const VersionPair& server, const VersionPair& personal_disk,
                                    const VersionPair& console) {
    return std::string("三层更新服务程序版本：") + line(server) + "\r\n\r\n个人磁盘服务程序版本：" +
           line(personal_disk) + "\r\n\r\n当前的控制台程序版本：" + line(console);
}

CDlgAbout::CDlgAbout(VersionPair server, VersionPair personal_disk, VersionPair console, QString forum_url,
                     QString home_url, QWidget* parent)
    : QDialog(parent), versions_(new QLabel(this)) {
    setWindowTitle(toQString("关于岚桥下载器3.0"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QGroupBox(toQString("产品信息"), this);
    auto* product_layout = new QVBoxLayout(product);
    product_layout->addWidget(new QLabel(toQString("澄屿大师控制台"), product));
    auto* links = new QHBoxLayout();
    auto* forum = new controls::CColorButton(product);
    forum->setText(toQString("论坛"));
    auto* home = new controls::CColorButton(product);
    home->setText(toQString("官方网站"));
    links->addWidget(forum);
    links->addWidget(home);
    product_layout->addLayout(links);
    layout->addWidget(product);
    auto* version_box = new QGroupBox(toQString("版本信息"), this);
    auto* version_layout = new QVBoxLayout(version_box);
    QString text = toQString(VersionsText(server, personal_disk, console));
    // VersionsText separates its entries with CR LF pairs; the label needs only the line feeds, so
    // each pair becomes one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    versions_->setText(text);
    version_layout->addWidget(versions_);
    layout->addWidget(version_box);
    auto* buttons = new QDialogButtonBox(this);
    // The accept role is what makes the button box emit accepted, the signal that closes the
    // dialog below.
    buttons->addButton(toQString("确定"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // The address is captured by value because the constructor's parameter is gone by the time of
    // a click.
    connect(forum, &QAbstractButton::clicked, this, [forum_url]() { QDesktopServices::openUrl(QUrl(forum_url)); });
    connect(home, &QAbstractButton::clicked, this, [home_url]() { QDesktopServices::openUrl(QUrl(home_url)); });
}

QString CDlgAbout::versionsLabel() const {
    return versions_->text();
}

}  // namespace lumisk::app
