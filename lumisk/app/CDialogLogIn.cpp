/*
 * Runs each log-in attempt as a cycle: automaticLogIn or logIn disables the inputs, hands an
 * address and password to the link and asks it to connect, and handle_notify later reads the
 * link's state. Success accepts the dialog; a failure enables the inputs again, either at once or
 * through the timer and resetAfterClose. Between the request and that notification the inputs stay
 * disabled. status_color_ is shared state that has to be set before setStatus, which paints the
 * label with it.
 */
#include "app/CDialogLogIn.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QUrl>

#include "controls/CColorButton.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "ustd/log.h"

namespace lumisk::app {

using controls::gbk::toQString;

namespace {
constexpr controls::ColorRef kRed = 0x0000FF;
constexpr controls::ColorRef kGreen = 0x009600;
constexpr const char* kLocalAddress = "127.0.0.1";
}  // namespace

CDialogLogIn::CDialogLogIn(ConsoleLink& link, WindowTimers& timers, CredentialStore& credentials, QString contact_url,
                           QWidget* parent)
    : QDialog(parent),
      link_(link),
      timers_(timers),
      credentials_(credentials),
      contact_url_(std::move(contact_url)),
      address_(new controls::GbkLineEdit(this)),
      password_(new controls::GbkLineEdit(this)),
      login_(new QPushButton(this)),
      status_(new QLabel(this)),
      help_(new controls::CColorButton(this)),
      contact_(new controls::CColorButton(this)),
      status_color_(kRed) {
    setWindowTitle(toQString("岚桥下载器3.0"));
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* grid = new QGridLayout(this);
    auto* banner = new QLabel(this);
    banner->setText(toQString("澄屿大师控制台"));
    banner->setAlignment(Qt::AlignCenter);
    banner->setStyleSheet(QStringLiteral("font-size: 20px; color: rgb(48, 120, 60); padding: 12px;"));
    grid->addWidget(banner, 0, 0, 1, 3);
    grid->addWidget(new QLabel(toQString("服务器地址:"), this), 1, 0);
    grid->addWidget(address_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(toQString("控制台密码:"), this), 2, 0);
    grid->addWidget(password_, 2, 1, 1, 2);
    status_->setAlignment(Qt::AlignCenter);
    grid->addWidget(status_, 3, 0, 1, 3);
    grid->addWidget(login_, 4, 0, 1, 3);
    grid->addWidget(help_, 5, 0);
    grid->addWidget(contact_, 5, 2);
    password_->setEchoMode(QLineEdit::Password);
    address_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,15}")), address_));
    address_->setText(QString::fromLatin1(kLocalAddress));
    for (auto* link_button : {help_, contact_}) {
        link_button->m_crText = controls::kLinkGreen;
        link_button->m_crBackground = controls::kWhite;
    }
    help_->setText(toQString("配置说明"));
    contact_->setText(toQString("联系我们"));
    login_->setText(toQString("登录"));
    login_->setDefault(true);
    connect(login_, &QPushButton::clicked, this, &CDialogLogIn::logIn);
    connect(help_, &QAbstractButton::clicked, this, &CDialogLogIn::showHelp);
    connect(contact_, &QAbstractButton::clicked, this, [this]() { QDesktopServices::openUrl(QUrl(contact_url_)); });
    resize(360, 260);
    // Comes last because the attempt already writes to the status label, the button and both
    // edits, which must exist with their starting texts by then.
    automaticLogIn();
}

QString CDialogLogIn::statusText() const {
    return status_->text();
}

QString CDialogLogIn::buttonText() const {
    return login_->text();
}

bool CDialogLogIn::inputsEnabled() const {
    return address_->isEnabled() && password_->isEnabled() && login_->isEnabled();
}

// Paints the text in status_color_ as it stands at the call, so a caller changes the colour first.
// An empty text clears the label and is not logged.
void CDialogLogIn::setStatus(const std::string& gbk) {
    if (!gbk.empty()) ustd::log::print(4, __FILE__, __LINE__, __func__, "log-in: %s", gbk.c_str());
    status_->setText(toQString(gbk));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(controls::toQColor(status_color_).name()));
}

void CDialogLogIn::enableInputs(bool enabled) {
    address_->setEnabled(enabled);
    password_->setEnabled(enabled);
    login_->setEnabled(enabled);
}

// Passes the fixed local address and an empty password instead of reading the edits. Unlike logIn
// it closes no link first, as it runs from the constructor, before this dialog has asked for one.
void CDialogLogIn::automaticLogIn() {
    setStatus("");
    enableInputs(false);
    link_.set_server_address(kLocalAddress, "");
    login_->setText(toQString("正在初始化登录设置..."));
    link_.connect();
}

// The address and password are stored before connect because the next log-in uses the stored pair,
// and the current link is closed before a new one is requested. The outcome arrives later in
// handle_notify.
void CDialogLogIn::logIn() {
    setStatus("");
    enableInputs(false);
    link_.set_server_address(address_->GetWindowText(), password_->GetWindowText());
    login_->setText(toQString("正在登陆..."));
    link_.close_link();
    link_.connect();
}

void CDialogLogIn::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is consumed even while an attempt runs: the disabled button blocks a second
        // attempt, and the early return keeps the key from QDialog's own default-button handling.
        if (login_->isEnabled()) logIn();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDialogLogIn::handle_notify(int id, uint32_t manual_stop) {
    // Once accepted the dialog is done; a state change still queued behind the log-in is not its own.
    if (id != kNotifyLinkState || result() == QDialog::Accepted) return;
    // The notification carries no state, so a queued one sees the state at the time it is handled,
    // which may be newer than the change that raised it.
    const LinkState state = link_.state();
    status_color_ = kRed;
    if (state == LinkState::LoggedIn) {
        status_color_ = kGreen;
        setStatus("登陆成功！");
        // The edit was disabled during the attempt, so the user cannot have changed it since the
        // address was handed over; after the automatic attempt it holds 127.0.0.1.
        credentials_.save_address(address_->GetWindowText());
        accept();
        return;
    }
    if (state == LinkState::LoggingIn) {
        login_->setText(toQString("正在登录..."));
        return;
    }
    // With the flag set, a state other than the two handled above gives no failure text. The
    // inputs stay disabled until the reset, 500 ms later.
    if (manual_stop != 0) {
        timers_.start(kResetTimer, kResetDelayMs, [this]() { resetAfterClose(); });
        return;
    }
    switch (state) {
    case LinkState::NotConnected: setStatus("连接不到指定IP的服务器！"); break;
    case LinkState::WrongPassword: setStatus("登录失败：密码错误！"); break;
    case LinkState::NotMainServer: setStatus("登录失败：非主服务！"); break;
    case LinkState::NotSupported: setStatus("登录失败：不支持登录！"); break;
    // LoggingIn and LoggedIn have already returned, so only a value outside the enumeration gets
    // here; it still unlocks the inputs below.
    default: break;
    }
    login_->setText(toQString("登录"));
    enableInputs(true);
}

void CDialogLogIn::resetAfterClose() {
    // Stopped from its own callback, so that one start leads to one reset.
    timers_.stop(kResetTimer);
    setStatus("");
    // With no remembered address the edit keeps its text. The password edit is left alone in both
    // cases.
    if (auto remembered = credentials_.load_address()) address_->SetWindowText(*remembered);
    login_->setText(toQString("登录"));
    enableInputs(true);
}

void CDialogLogIn::showHelp() {
    const QString text = toQString("注意事项：  初次登录，必须在运行澄屿服务端的机器上登录") + QStringLiteral("\n\n") +
                         toQString("服务器地址：若在运行澄屿服务端的机器上登录，默认为127.0.0.1\r\n\r\n"
                                   "            否则请输入运行澄屿服务端的机器的局域网IP地址") +
                         QStringLiteral("\n\n") +
                         toQString("控制台密码：若在运行澄屿服务端的机器上登录，无需输入密码\r\n\r\n"
                                   "            初次登陆后请在 系统设置->安全设置->远程设置 中设置远程登录密码");
    QMessageBox::information(this, toQString("配置说明"), text);
}

}  // namespace lumisk::app
