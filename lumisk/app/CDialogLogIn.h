#pragma once
// The log-in dialog: an automatic attempt to the server on this machine (127.0.0.1, empty
// password), then the operator's address and password. It only hands them to the connection,
// asks it to connect and follows its state through notification 25600; it ends with OK once
// logged in, and remembers the address (never the password). Enter anywhere logs in.
// UI thread only.
#include <QDialog>

#include <string>

#include "app/ConsoleLink.h"
#include "app/CredentialStore.h"
#include "app/WindowTimers.h"
#include "controls/ColorRef.h"

class QLabel;
class QPushButton;

namespace lumisk::controls {
class CColorButton;
class GbkLineEdit;
}  // namespace lumisk::controls

namespace lumisk::app {

class CDialogLogIn : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResetTimer = 1;
    static constexpr int kResetDelayMs = 500;

    // contact_url: the maker's "/join.jsp" page (a console setting).
    CDialogLogIn(ConsoleLink& link, WindowTimers& timers, CredentialStore& credentials, QString contact_url,
                 QWidget* parent = nullptr);

    // Notification 25600 (UI thread); manual_stop is the connection's manual-stop flag.
    void handle_notify(int id, uint32_t manual_stop);

    // For tests and the shell.
    QString statusText() const;
    controls::ColorRef statusColor() const { return status_color_; }
    QString buttonText() const;
    bool inputsEnabled() const;
    controls::GbkLineEdit& addressEdit() { return *address_; }
    controls::GbkLineEdit& passwordEdit() { return *password_; }
    void logIn();  // the log-in command

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStatus(const std::string& gbk);
    void enableInputs(bool enabled);
    void automaticLogIn();
    void resetAfterClose();
    void showHelp();

    ConsoleLink& link_;
    WindowTimers& timers_;
    CredentialStore& credentials_;
    QString contact_url_;
    controls::GbkLineEdit* address_;
    controls::GbkLineEdit* password_;
    QPushButton* login_;
    QLabel* status_;
    controls::CColorButton* help_;
    controls::CColorButton* contact_;
    controls::ColorRef status_color_;
};

}  // namespace lumisk::app
