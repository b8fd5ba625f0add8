/*
 * Runs the console process from the instance lock to the exit status. A second console only asks
 * the first to come forward and leaves. Otherwise run() sets up dumps, logs and network pools,
 * reads the settings, makes the start check, starts ConsoleCore, builds the main window with its
 * services and page openers, and holds the log-in before the main event loop. The callbacks share
 * run()'s locals, chiefly the exit status and the pointers to the window and the log-in dialog.
 * They must therefore be detached, and the core stopped, before those locals go out of scope.
 */
#include "app/CBarserverViewApp.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/CBarserverViewDlg.h"
#include "app/CDialogLogIn.h"
#include "app/CDlgAbout.h"
#include "app/ConsoleSettings.h"
#include "app/CoreConsoleLink.h"
#include "app/CredentialStore.h"
#include "app/DataMgrLogStore.h"
#include "app/OwedCloseQuestion.h"
#include "app/QtNotifyPoster.h"
#include "app/QtTranslations.h"
#include "app/StartCheck.h"
#include "app/WindowNotifyBridge.h"
#include "barserver/Tcppktmgr.h"
#include "base/file_util.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "client/ClientSection.h"
#include "client/DlgClientmgr.h"
#include "app/ShortcutIconCache.h"
#include "policy/PolicySection.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "netcard/NetPnpOpener.h"
#include "persiondiskserver/CDlgPersionDisk.h"
#include "persiondiskserver/TcpPersionDiskpktmgr.h"
#include "msg/NotifyMgr.h"
#include "mountmgr/VDSVolManager.h"
#include "platform/drive_map.h"
#include "platform/instance_lock.h"
#include "statistics/CStatisticationHelper.h"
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
    std::string remote_viewer;  // the remote viewer program (empty: remote view is refused)
    cy::bv::Tcppktmgr::Settings link;  // the server's console port and the local address to bind
    cy::bv::PdsEndpoint::Settings personal_disk;  // discovery target, local address and log-in token
};

// Reads each setting with a fallback, so an absent or empty INI file still gives a usable set.
// Fallbacks for the two links come from their default-constructed Settings, which is why s is
// filled in place.
ConsoleSettings read_settings(const QString& file, const std::string& exe_dir) {
    QSettings settings(file, QSettings::IniFormat);
    ConsoleSettings s;
    s.update_folder = ServerFolderSetting(settings, exe_dir);
    // The fallback is built from update_folder, so that has to be read first: a folder "/srv/a"
    // gives "/srv/a/ModifyIP.sh".
    s.fix_up_program = settings.value(QStringLiteral("Console/FixUpProgram"),
                                      QString::fromStdString(s.update_folder + "/ModifyIP.sh"))
                           .toString()
                           .toStdString();
    s.web_host = settings.value(QStringLiteral("Console/WebHost"), QStringLiteral("http://localhost")).toString();
    s.forum_host = settings.value(QStringLiteral("Console/ForumHost"), QStringLiteral("http://localhost")).toString();
    s.remote_viewer = settings.value(QStringLiteral("Console/RemoteViewer")).toString().toStdString();
    bool port_ok = false;
    const uint port = settings.value(QStringLiteral("Console/ServerPort"), s.link.port).toUInt(&port_ok);
    // Text that is not a number clears port_ok; 0 and values above 65535 are refused by range.
    // Without the range test 70000 would be cut to 4464 by the 16-bit cast. A refused value leaves
    // the default port in place and is logged.
    if (port_ok && port > 0 && port <= 65535) {
        s.link.port = static_cast<uint16_t>(port);
    } else {
        ustd::log::print(16, __FILE__, __LINE__, __func__, "setting Console/ServerPort is not a port: %u is used",
                         static_cast<unsigned>(s.link.port));
    }
    s.link.bind_address = settings.value(QStringLiteral("Console/BindAddress"), QString::fromStdString(s.link.bind_address))
                              .toString()
                              .toStdString();
    const QString broadcast = settings.value(QStringLiteral("PersonalDisk/BroadcastAddress"),
                                             QString::fromStdString(s.personal_disk.broadcast_address))
                                  .toString();
    s.personal_disk.broadcast_address = broadcast.toStdString();
    const uint udp_port = settings.value(QStringLiteral("PersonalDisk/UdpPort"), 0).toUInt(&port_ok);
    // Unlike the server port, 0 is accepted here, and it is also what an absent key gives. Only a
    // non-number or a value above 65535 leaves the default of the Settings struct.
    if (port_ok && udp_port <= 65535) s.personal_disk.udp_port = static_cast<uint16_t>(udp_port);
    // Both links bind the same local address; there is no separate key for the personal disk, so
    // this must follow the reading of Console/BindAddress.
    s.personal_disk.bind_address = s.link.bind_address;
    s.personal_disk.token = settings.value(QStringLiteral("PersonalDisk/Token"), QString::fromStdString(s.personal_disk.token))
                                .toString()
                                .toStdString();
    return s;
}

// A second console asks the first to come to the front; true when one answered. The first takes
// its lock before its window and socket exist, so a console started right after it waits a
// little for the socket.
bool raise_running_console(const std::string& lock_dir) {
    const QString name = CBarserverViewApp::raiseSocketName(lock_dir);
    QElapsedTimer waited;
    waited.start();
    QLocalSocket socket;
    // The time limit is tested only after a failed attempt, so at least one attempt is made. An
    // attempt that fails at 9.9 s is still followed by a pause and one more try, so the wait can
    // run about a second past the ten.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(1000)) break;
        // abort() puts the socket back to the unconnected state, which the next connectToServer()
        // needs.
        socket.abort();
        if (waited.elapsed() >= 10000) return false;
        // A connection to a socket that does not exist fails at once, so without this pause the
        // loop would spin.
        QThread::msleep(100);
    }
    // The connection itself is the request: the first console drops the peer without reading these
    // bytes. That is why a failed write does not change the result.
    socket.write("raise\n");
    socket.waitForBytesWritten(1000);
    return true;
}

// SIGTERM and SIGINT end the console as its Cancel and close do: the handler only writes a
// byte that the UI thread reads.
int g_stop_pipe[2] = {-1, -1};

// Runs in signal context, where logging, allocation and Qt calls are not allowed but write() is.
// The pipe is non-blocking, so a full pipe loses the byte instead of hanging the process; the
// bytes already waiting wake the UI thread just as well.
void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
}

// The console's core around the windows: data model, notification bus (deliveries queued to
// the UI thread), status counters and the server connection. Started and stopped in order.
class ConsoleCore {
public:
    // Each flag is set as soon as its step is done, so a false return leaves an exact record of
    // what runs. If the status counters fail, for instance, stop() ends the bus and the model and
    // skips both links. The caller has to call stop() after a failure too.
    bool start(QObject* ui_context, const cy::bv::Tcppktmgr::Settings& link,
               const cy::bv::PdsEndpoint::Settings& personal_disk) {
        if (!cy::bv::DataMgr::instance()->start()) return fail("data model");
        model_started_ = true;
        if (!cy::msg::NotifyMgr::instance().init()) return fail("notification bus");
        bus_started_ = true;
        cy::msg::NotifyMgr::instance().set_poster(std::make_shared<QtNotifyPoster>(ui_context));
        if (!cy::bv::CStatisticationHelper::instance().Init()) return fail("status counters");
        statistics_started_ = true;
        // The personal-disk link looks for its server on its own; a failure only leaves the
        // personal-disk page closed.
        cy::bv::PdsEndpoint::instance().set_settings(personal_disk);
        cy::bv::TcpPersionDiskpktmgr::instance()->start_module();
        // Set whatever start_module() returned, so stop() closes the proxy and releases the module
        // even when the personal-disk link did not come up.
        pds_started_ = true;
        cy::bv::Tcppktmgr::instance().set_settings(link);
        if (!cy::bv::Tcppktmgr::instance().start_module()) return fail("server connection");
        link_started_ = true;
        return true;
    }
    // In the reverse order; what did not start is skipped.
    void stop() {
        if (link_started_) cy::bv::Tcppktmgr::instance().stop_module();
        if (pds_started_) {
            cy::bv::TcpPersionDiskpktmgr::instance()->get_proxy().close();
            cy::bv::TcpPersionDiskpktmgr::release();
        }
        if (statistics_started_) cy::bv::CStatisticationHelper::instance().stop();
        if (bus_started_) {
            cy::msg::NotifyMgr::instance().set_poster(nullptr);
            cy::msg::NotifyMgr::instance().stop();
        }
        if (model_started_) cy::bv::DataMgr::instance()->stop();
        // Clearing the flags makes a second stop() do nothing. run() depends on this, as it calls
        // stop() once while the windows exist and again on the common way out.
        link_started_ = pds_started_ = statistics_started_ = bus_started_ = model_started_ = false;
    }

private:
    static bool fail(const char* what) {
        ustd::log::print(32, __FILE__, __LINE__, __func__, "%s did not start, the console ends", what);
        return false;
    }
    bool model_started_ = false;
    bool bus_started_ = false;
    bool statistics_started_ = false;
    bool link_started_ = false;
    bool pds_started_ = false;
};

}  // namespace

// Both consoles must arrive at the same name, so they have to pass the same lock folder text; "/a"
// and "/a/" are different inputs to the hash. User id 1000 and hash 0xab12 give
// "lumisk-1000-ab12". The user id keeps the sockets of different users apart.
QString CBarserverViewApp::raiseSocketName(const std::string& lock_dir) {
    // One socket per lock: consoles that do not share a lock never raise each other.
    const size_t folder_hash = std::hash<std::string>{}(lock_dir);
    return QStringLiteral("lumisk-%1-%2").arg(::getuid()).arg(folder_hash, 0, 16);
}

// Returns 0 for a second console, 1 when the network pools or the core do not start, the start
// check's own status when that refuses, and otherwise the status left by the callbacks.
int CBarserverViewApp::run(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string exe_dir = base::get_module_dir();

    static platform::InstanceLock instance_lock;
    std::string reason;
    // The folder decides which consoles exclude each other, and it also names the raise socket.
    // Setting LUMISK_LOCK_DIR to another folder therefore separates both at once.
    const std::string lock_dir = qEnvironmentVariableIsSet("LUMISK_LOCK_DIR")
                                     ? qEnvironmentVariable("LUMISK_LOCK_DIR").toStdString()
                                     : platform::InstanceLock::default_folder(exe_dir);
    // Comes before the dump and log set-up, so a second console leaves without creating folders or
    // log files. The message box appears only when the first console did not answer in time.
    if (!instance_lock.acquire(lock_dir, kInstanceMutexName, &reason)) {
        if (!raise_running_console(lock_dir)) QMessageBox::information(nullptr, QString(), toQString("星澜澄屿大师控制台程序已经在运行"));
        return 0;
    }

    const std::string dump_dir = exe_dir + "/dump";
    QDir().mkpath(QString::fromStdString(dump_dir));
    ExceptionDump::instance().install_exception_filter(dump_dir.c_str(), nullptr);

    char prefix[64];
    // The process id keeps the logs of separate runs apart: process 4321 gets the prefix
    // "Lumisk-4321-".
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

    InstallQtChinese(app);

    // The pools have to be up before the core opens its connections, and they are released only
    // after the core has stopped.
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
    // Added by hand so that the start check gets the loopback address even when no network address
    // was found.
    local_ips.push_back("127.0.0.1");
    const StartCheckOutcome check = RunStartCheck(settings.update_folder, settings.fix_up_program, local_ips,
                                                  [](const std::string& why) {
                                                      QMessageBox::critical(nullptr, toQString("提示"), toQString(why));
                                                  });
    // Shared exit status: the callbacks below write it, and it is read once at the very end. The
    // results of the event loops are not used for it.
    int status = 0;
    ConsoleCore core;
    bool core_started = false;
    if (check.go_on) {
        core_started = core.start(&app, settings.link, settings.personal_disk);
        if (!core_started) status = 1;
    }
    // Objects in this block are destroyed in reverse order of declaration. The window works with
    // the timers, the link and the log store by reference or pointer, so these are declared before
    // it and outlive it.
    if (check.go_on && core_started) {
        QtWindowTimers timers;
        CredentialStore credentials(settings_file);
        cy::bv::DataMgr& model = *cy::bv::DataMgr::instance();
        CoreConsoleLink link(model, cy::bv::Tcppktmgr::instance());
        DataMgrLogStore log_store(model);
        WindowNotifyBridge bridge(cy::msg::NotifyMgr::instance());
        // Both pointers are captured by reference, so a callback sees their value at the time it
        // runs. A box shown before the window exists simply has no parent, and a null login_ptr
        // means that no log-in dialog is open.
        CBarserverViewDlg* window_ptr = nullptr;
        CDialogLogIn* login_ptr = nullptr;
        MainWindowServices services;
        services.link = &link;
        services.logs = &log_store;
        // The virtual-disk driver: without it the console runs on and only mounting is missing.
        mountmgr::VDSVolManager& volumes = mountmgr::VDSVolManager::instance();
        volumes.set_cancel_sender([](uint32_t image, uint32_t keep, const std::string& text) {
            return cy::bv::Tcppktmgr::instance().send_cancel_mount_disk(image, keep, text);
        });
        // Only a driver that is present but fails to open is logged; a machine without the driver
        // passes silently.
        if (!volumes.OpenDevice(exe_dir + "/sys") && volumes.has_driver()) {
            ustd::log::print(32, __FILE__, __LINE__, __func__, "初始化挂载驱动失败。。。。error code：%u.",
                             volumes.last_error());
        }
        services.volumes = &volumes;
        services.is_local_console = [&model] { return model.is_local_console() != 0; };
        services.personal_disk_state = [&model] { return static_cast<int>(model.get_pds_link_state()); };
        services.set_status_page = [](int page_id) {
            cy::bv::CStatisticationHelper::instance().set_current_page(static_cast<uint32_t>(page_id));
        };
        services.status_texts = [](int page_id) {
            cy::bv::CStatisticationHelper::Texts texts;
            cy::bv::CStatisticationHelper::instance().get_status_text(static_cast<uint32_t>(page_id), texts);
            return texts;
        };
        services.open_web_page = [&](const std::string& path) {
            // Only this exact path goes to the forum host. Other paths, such as "/join.jsp", go to
            // the web host.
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
        services.ask_close_with_owed = [&](const std::string& text) { return AskCloseWithOwed(window_ptr, text); };
        // exit(), not quit(): quit() would first close the windows, and the main window asks
        // its close question. It also leaves the log-in dialog's loop when that runs.
        services.end_console = [&](int code) {
            // Set before the loop is told to end, because run() returns this variable and ignores
            // what app.exec() gives back.
            status = code;
            QCoreApplication::exit(code);
        };
        const QString images = QString::fromStdString(exe_dir + "/images");
        // The services are moved into the window, so each of them has to be set above this line;
        // later changes to the local struct would not reach it.
        CBarserverViewDlg window(std::move(services), timers, images);
        window_ptr = &window;
        cy::bv::Tcppktmgr::viewer().set_program(settings.remote_viewer);
        client::ClientSection clients(&window, images);
        window.SetPage(CBarserverViewDlg::kClientSection, clients.page());
        window.SetDialogOpener(CBarserverViewDlg::kCmdGroups, [&] { clients.OpenGroupManager(); });
        window.SetDialogOpener(CBarserverViewDlg::kCmdAddClients, [&] { clients.OpenBatchAdd(); });
        policy::PolicySection policies(&window, images);
        const ShortcutIconCache shortcut_icons(settings.update_folder);
        policies.set_shortcut_icons(&shortcut_icons);
        platform::DriveMap policy_drives(settings.update_folder, settings.update_folder + "/orvandel.ini");
        policies.set_server_drives(&policy_drives);
        window.SetDialogOpener(CBarserverViewDlg::kCmdSafetyCentre, [&] { policies.OpenSafetyCentre(); });
        window.SetDialogOpener(CBarserverViewDlg::kCmdBootTasks, [&] { policies.OpenBootTasks(); });
        window.SetDialogOpener(CBarserverViewDlg::kCmdShortcuts, [&] { policies.OpenShortcuts(); });
        window.SetSettingsOpener([&](int tab) { policies.OpenSystemSettings(tab); });
        bridge.set_main_window(&window);
        // The installers run in list order, after the main window exists and before the log-in
        // opens, so their pages are in place when the window is first shown.
        for (const PageInstaller& install : installers_) install(window);
        window.SetDialogOpener(CBarserverViewDlg::kCmdAbout, [&] {
            CDlgAbout about(CDlgAbout::ServerVersions(model), CDlgAbout::PersonalDiskVersions(model), {ORV_PRODUCT_VERSION, ORV_FILE_VERSION}, settings.forum_host + QStringLiteral("/"),
                            settings.web_host + QStringLiteral("/"), &window);
            about.exec();
        });
        window.SetDialogOpener(CBarserverViewDlg::kCmdPersonalDisk, [&] {
            // The page is built anew for each opening and destroyed when it closes.
            cy::bv::CDlgPersionDisk page(
                model, *cy::bv::TcpPersionDiskpktmgr::instance(),
                [&](const std::string& caption, const std::string& text) {
                    QMessageBox::warning(window_ptr, toQString(caption), toQString(text));
                },
                [&](const std::string& caption, const std::string& text) {
                    return QMessageBox::warning(window_ptr, toQString(caption), toQString(text),
                                                QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
                },
                &window);
            // "..." offers the server's folders in its drive-letter form.
            platform::DriveMap server_drives(settings.update_folder, settings.update_folder + "/orvandel.ini");
            // The page borrows the address of a local. This holds because exec() returns only when
            // the page closes, so the map is there for as long as the page is in use.
            page.server_drives = &server_drives;
            page.Subscribe(cy::msg::NotifyMgr::instance());
            page.exec();
        });
        window.SetDialogOpener(CBarserverViewDlg::kCmdNicPnp,
                               [&] { netcard::OpenNetPnpPage(settings.update_folder, timers, &window); });
        QLocalServer raise_server;
        // A console that crashed can leave its socket file behind, and listen() would then fail
        // because the name is taken. Removing it does not cut off a running console, since this
        // process holds the lock that the name is made from.
        QLocalServer::removeServer(raiseSocketName(lock_dir));
        raise_server.listen(raiseSocketName(lock_dir));
        QObject::connect(&raise_server, &QLocalServer::newConnection, &window, [&]() {
            while (QLocalSocket* peer = raise_server.nextPendingConnection()) peer->deleteLater();
            ustd::log::print(4, __FILE__, __LINE__, __func__, "another console was started: coming to the front");
            // During the log-in the main window is still hidden, so the dialog is what has to come
            // forward.
            if (login_ptr) {
                login_ptr->raise();
                login_ptr->activateWindow();
            } else {
                window.bringToFront();
            }
        });
        // A stop signal cancels the log-in, or ends the running console without the question.
        std::unique_ptr<QSocketNotifier> stop_notifier;
        // O_NONBLOCK lets the read loop below end once the pipe is empty, and O_CLOEXEC keeps the
        // pipe out of programs the console starts. The signal handlers are installed only when the
        // pipe exists; otherwise SIGTERM and SIGINT keep their default effect.
        if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            stop_notifier = std::make_unique<QSocketNotifier>(g_stop_pipe[0], QSocketNotifier::Read);
            QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, &window, [&]() {
                char bytes[16];
                // The notifier fires again for as long as bytes remain, so the pipe is emptied
                // first. With 20 bytes waiting, the reads give 16 and 4, and the next one fails
                // and ends the loop. Several signals in a row thus count as one.
                while (::read(g_stop_pipe[0], bytes, sizeof bytes) > 0) {
                }
                ustd::log::print(4, __FILE__, __LINE__, __func__, "stop signal: the console ends");
                if (login_ptr) {
                    // Makes login.exec() return a result other than Accepted, so the main loop is
                    // not entered and the normal shutdown follows.
                    login_ptr->reject();
                } else {
                    status = 0;
                    QCoreApplication::exit(0);
                }
            });
            std::signal(SIGTERM, on_stop_signal);
            std::signal(SIGINT, on_stop_signal);
        }
        // Requests that find no link are reported by the window, on the UI thread.
        cy::bv::Tcppktmgr::instance().set_unsent_report([&window](uint32_t, bool owed) {
            QMetaObject::invokeMethod(&window, [&window, owed] { window.ReportUnsentRequest(owed); },
                                      Qt::QueuedConnection);
        });
        {
            // The main window is shown only after the log-in: a refusal during the log-in (not a
            // main server) is the dialog's to show, and must not end the console.
            CDialogLogIn login(link, timers, credentials, settings.web_host + QStringLiteral("/join.jsp"), &window);
            // Set only around exec(), so the raise and stop handlers can tell the log-in phase
            // from the running console.
            login_ptr = &login;
            bridge.set_login_dialog(&login);
            const int result = login.exec();
            // The dialog is destroyed at the end of this block, so the bridge and login_ptr must
            // let go of it first. They are cleared before the main loop, during which
            // notifications still arrive.
            bridge.set_login_dialog(nullptr);
            login_ptr = nullptr;
            if (result == QDialog::Accepted) {
                window.show();
                app.exec();
            } else {
                ustd::log::print(4, __FILE__, __LINE__, __func__, "log-in cancelled, the console ends");
            }
        }
        // The default handlers come back before the pipe closes. In the other order, a late signal
        // would write to a closed descriptor, or to an unrelated file that had been given the same
        // number. From here on a stop signal ends the process at once.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        stop_notifier.reset();
        // The descriptors are still -1 when the pipe could not be created, and then there is
        // nothing to close.
        if (g_stop_pipe[0] >= 0) {
            ::close(g_stop_pipe[0]);
            ::close(g_stop_pipe[1]);
            g_stop_pipe[0] = g_stop_pipe[1] = -1;
        }
        // A stop signal, or the operator's "直接退出", ends what the connection still owes.
        if (const std::vector<uint32_t> owed = cy::bv::Tcppktmgr::instance().owed_requests(); !owed.empty()) {
            std::string names;
            // The separator goes before each name but the first, so two names A and B become
            // "A、B".
            for (const std::string& name : CBarserverViewDlg::OwedRequestNames(owed))
                names += (names.empty() ? "" : "、") + name;
            ustd::log::print(8, __FILE__, __LINE__, __func__,
                             "%zu request(s) owed to the server end unsent with the console: %s", owed.size(),
                             names.c_str());
        }
        // The report callback holds a reference to the window, so it is taken out before the
        // window is destroyed. The same goes for the bridge's pointer below.
        cy::bv::Tcppktmgr::instance().set_unsent_report(nullptr);
        bridge.set_main_window(nullptr);
        window_ptr = nullptr;
        core.stop();  // no more notifications, before the link and the windows go
    }
    // Does the real work when core.start() failed part way. After a normal run, or when the start
    // check refused, no flag is set and the call has no effect.
    core.stop();

    // Stop, in the reverse order of the start.
    instance_lock.release();
    ustd::net::asio::tcp_release();
    ustd::net::asio::udp_release();
    // A refused start check never reaches the code that sets status, so its own exit status is
    // returned instead.
    const int exit_status = check.go_on ? status : check.exit_status;
    ustd::log::print(2, __FILE__, __LINE__, __func__, "console stopped, status %d", exit_status);
    return exit_status;
}

}  // namespace lumisk::app
