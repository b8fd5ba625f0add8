#include "app/CBarserverViewApp.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "app/CBarserverViewDlg.h"
#include "app/CDialogLogIn.h"
#include "app/CDlgAbout.h"
#include "app/CredentialStore.h"
#include "app/OfflineLink.h"
#include "app/StartCheck.h"
#include "base/file_util.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "controls/GbkText.h"
#include "platform/instance_lock.h"
#include "ustd/exception_dump.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace lumisk::app {

using controls::gbk::toQString;

namespace {

// The settings of the console beside the remembered address (INI, user's configuration folder).
struct ConsoleSettings {
    std::string update_folder;  // the server's installation ("三层更新" beside the console's folder)
    std::string fix_up_program;
    QString web_host;
    QString forum_host;
};

ConsoleSettings read_settings(const QString& file, const std::string& exe_dir) {
    QSettings settings(file, QSettings::IniFormat);
    ConsoleSettings s;
    const std::string parent = base::get_parent_dir(exe_dir);
    const std::string update = parent + "/" + reinterpret_cast<const char*>(u8"三层更新");
    s.update_folder = settings.value(QStringLiteral("Console/UpdateFolder"), QString::fromStdString(update)).toString().toStdString();
    s.fix_up_program = settings.value(QStringLiteral("Console/FixUpProgram"),
                                      QString::fromStdString(s.update_folder + "/ModifyIP.sh"))
                           .toString()
                           .toStdString();
    s.web_host = settings.value(QStringLiteral("Console/WebHost"), QStringLiteral("http://localhost")).toString();
    s.forum_host = settings.value(QStringLiteral("Console/ForumHost"), QStringLiteral("http://localhost")).toString();
    return s;
}

// A second console asks the first to come to the front; true when one answered.
bool raise_running_console(const std::string& lock_dir) {
    QLocalSocket socket;
    socket.connectToServer(CBarserverViewApp::raiseSocketName(lock_dir));
    if (!socket.waitForConnected(1000)) return false;
    socket.write("raise\n");
    socket.waitForBytesWritten(1000);
    return true;
}

}  // namespace

QString CBarserverViewApp::raiseSocketName(const std::string& lock_dir) {
    // One socket per lock: consoles that do not share a lock never raise each other.
    const size_t folder_hash = std::hash<std::string>{}(lock_dir);
    return QStringLiteral("lumisk-%1-%2").arg(::getuid()).arg(folder_hash, 0, 16);
}

int CBarserverViewApp::run(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string exe_dir = base::get_module_dir();

    static platform::InstanceLock instance_lock;
    std::string reason;
    const std::string lock_dir = qEnvironmentVariableIsSet("LUMISK_LOCK_DIR")
                                     ? qEnvironmentVariable("LUMISK_LOCK_DIR").toStdString()
                                     : platform::InstanceLock::default_folder(exe_dir);
    if (!instance_lock.acquire(lock_dir, kInstanceMutexName, &reason)) {
        if (!raise_running_console(lock_dir)) QMessageBox::information(nullptr, QString(), toQString("星澜澄屿大师控制台程序已经在运行"));
        return 0;
    }

    const std::string dump_dir = exe_dir + "/dump";
    QDir().mkpath(QString::fromStdString(dump_dir));
    ExceptionDump::instance().install_exception_filter(dump_dir.c_str(), nullptr);

    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s-%u-", "Lumisk", static_cast<unsigned>(::getpid()));
    const std::string log_dir = exe_dir + "/log/";
    QDir().mkpath(QString::fromStdString(log_dir));
    ustd::log::set_directory(log_dir.c_str());
    ustd::log::set_name(prefix);
    ustd::log::set_format(ustd::log::kFormatTime | ustd::log::kFormatThreadId);
    ustd::log::set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo | ustd::log::kWarning |
                        ustd::log::kError);
    ustd::log::set_outputs(ustd::log::kOutputConsole | ustd::log::kOutputFile);
    ustd::log::set_keep_days(7);
    ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback);

    if (!ustd::net::asio::udp_init() || !ustd::net::asio::tcp_init()) {
        ustd::log::print(32, __FILE__, __LINE__, __func__, "network pools did not start, the console ends");
        return 1;
    }

    const QString settings_file = qEnvironmentVariableIsSet("LUMISK_SETTINGS")
                                      ? qEnvironmentVariable("LUMISK_SETTINGS")
                                      : CredentialStore::default_file();
    const ConsoleSettings settings = read_settings(settings_file, exe_dir);
    std::vector<std::string> local_ips;
    base::get_local_ips(local_ips);
    local_ips.push_back("127.0.0.1");
    const StartCheckOutcome check = RunStartCheck(settings.update_folder, settings.fix_up_program, local_ips,
                                                  [](const std::string& why) {
                                                      QMessageBox::critical(nullptr, toQString("提示"), toQString(why));
                                                  });
    int status = 0;
    if (check.go_on) {
        QtWindowTimers timers;
        CredentialStore credentials(settings_file);
        CBarserverViewDlg* window_ptr = nullptr;
        CDialogLogIn* login_ptr = nullptr;
        // Notifications reach the windows on this thread, queued.
        auto notify = [&](int id, uint32_t wparam) {
            QTimer::singleShot(0, &app, [&, id, wparam]() {
                if (login_ptr) login_ptr->handle_notify(id, wparam);
                if (window_ptr) window_ptr->handle_notify(id, wparam);
            });
        };
        OfflineLink link(notify);
        MainWindowServices services;
        services.link = &link;
        services.is_local_console = [] { return true; };
        services.personal_disk_state = [] { return 0; };
        services.open_web_page = [&](const std::string& path) {
            const QString& host = path == "/forum.php" ? settings.forum_host : settings.web_host;
            QDesktopServices::openUrl(QUrl(host + QString::fromStdString(path)));
        };
        services.show_box = [&](const std::string& caption, const std::string& text, int icon) {
            if (icon == kBoxError) QMessageBox::critical(window_ptr, toQString(caption), toQString(text));
            else if (icon == kBoxWarning) QMessageBox::warning(window_ptr, toQString(caption), toQString(text));
            else QMessageBox::information(window_ptr, toQString(caption), toQString(text));
        };
        services.confirm_close = [&] {
            return QMessageBox::information(window_ptr, toQString("提示"), toQString("是否确定退出澄屿大师控制台？"),
                                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
        };
        services.end_console = [&](int code) {
            status = code;
            app.quit();
        };
        const QString images = QString::fromStdString(exe_dir + "/images");
        CBarserverViewDlg window(std::move(services), timers, images);
        window_ptr = &window;
        window.SetDialogOpener(CBarserverViewDlg::kCmdAbout, [&] {
            CDlgAbout about({}, {}, {ORV_PRODUCT_VERSION, ORV_FILE_VERSION}, settings.forum_host + QStringLiteral("/"),
                            settings.web_host + QStringLiteral("/"), &window);
            about.exec();
        });
        QLocalServer raise_server;
        QLocalServer::removeServer(raiseSocketName(lock_dir));
        raise_server.listen(raiseSocketName(lock_dir));
        QObject::connect(&raise_server, &QLocalServer::newConnection, &window, [&]() {
            while (QLocalSocket* peer = raise_server.nextPendingConnection()) peer->deleteLater();
            ustd::log::print(4, __FILE__, __LINE__, __func__, "another console was started: coming to the front");
            window.bringToFront();
        });
        window.show();
        {
            CDialogLogIn login(link, timers, credentials, settings.web_host + QStringLiteral("/join.jsp"), &window);
            login_ptr = &login;
            const int result = login.exec();
            login_ptr = nullptr;
            if (result == QDialog::Accepted) app.exec();
        }
        window_ptr = nullptr;
    }

    // Stop, in the reverse order of the start.
    instance_lock.release();
    ustd::net::asio::tcp_release();
    ustd::net::asio::udp_release();
    ustd::log::print(2, __FILE__, __LINE__, __func__, "console stopped, status %d", check.go_on ? status : check.exit_status);
    return check.go_on ? status : check.exit_status;
}

}  // namespace lumisk::app
