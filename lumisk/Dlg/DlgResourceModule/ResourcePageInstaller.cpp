/*
 * Collects the console's process-wide services and the Qt dialogs into one ResourceContext and
 * puts the resource page built from it into the main window. Dialogs and desktop calls are
 * attached to CommandUi as lambdas, so the commands behind the page reach them only through
 * callbacks. A copy of the context stays behind for the sync page, which is why installation has
 * to come first. Folder paths cross between the server's Windows form and this machine's native
 * form through one shared drive map.
 */
#include "Dlg/DlgResourceModule/ResourcePageInstaller.h"

#include <cerrno>
#include <optional>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include "Dlg/DlgResourceModule/DlgDiskPkgInfoList.h"
#include "Dlg/DlgResourceModule/DlgResource.h"
#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"
#include "Dlg/DlgResourceModule/CDlgPkgImport.h"
#include "Dlg/DlgResourceModule/DlgResourcePathSet.h"
#include "Dlg/DlgResourceModule/LocalPkgRules.h"
#include "common/ServerDrivePaths.h"
#include "Dlg/DlgResourceModule/DlgResourcePathUpdate.h"
#include "Dlg/DlgResourceModule/DlgResourcePkgMove.h"
#include "Dlg/DlgResourceModule/ResourceBoxes.h"
#include "app/CBarserverViewDlg.h"
#include "app/ConsoleSettings.h"
#include "app/DataMgrLogStore.h"
#include "barserver/Tcppktmgr.h"
#include "base/module_path.h"
#include "base/path_util.h"
#include "controls/FilePicker.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "platform/drive_map.h"
#include "statistics/CStatisticationHelper.h"
#include "ustd/log.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// The services the pages were installed with; the sync page is made later over the same ones.
std::optional<ResourceContext>& installed_context() {
    // Built on first use and empty until InstallResourcePage assigns it, which is how MakeSyncPage
    // knows whether the services are there.
    static std::optional<ResourceContext> context;
    return context;
}

}  // namespace

std::optional<std::string> PickServerFolder(
    QWidget* parent, platform::DriveMap& drives, const std::string& current,
    const std::function<void(const std::string&, const std::string&)>& inform) {
    // The path makes a round trip: current is turned from its Windows form into a native one to
    // open the picker, and the picked native folder is turned back below.
    const QString picked = controls::PickFolder(parent, toQString("请选择目录"),
                                                controls::PickerPath(common::native_path_of(drives, current)),
                                                controls::PickerPaths(common::drive_folders(drives)));
    // Cancelling is no error, so it ends without a box; only a refused folder is explained.
    if (picked.isEmpty()) return std::nullopt;
    std::string unusable;
    const std::string windows =
        common::windows_folder_of(drives, QFile::encodeName(picked).toStdString(), &unusable);
    // An empty result means the folder has no Windows form. If unusable was filled, the box is
    // about that name; if it stayed empty, the box says the folder is not on one of the server's
    // disks.
    if (windows.empty()) {
        if (inform)
            inform("提示", unusable.empty() ? "所选目录不在服务器的磁盘上，请选择服务器磁盘上的游戏目录！"
                                            : common::unusable_name_text(unusable));
        return std::nullopt;
    }
    return windows;
}

void InstallResourcePage(app::CBarserverViewDlg& window) {
    const std::string exe_dir = base::get_module_dir();
    QSettings settings(app::ConsoleSettingsFile(), QSettings::IniFormat);
    // A u8 literal has type char8_t in C++20, so it needs the cast to be appended to a
    // std::string. It keeps the bytes UTF-8, which QString::fromStdString expects.
    const std::string default_tool =
        exe_dir + "/" + reinterpret_cast<const char*>(u8"辅助小工具/游戏导入工具/pkg_import");
    const std::string import_program =
        settings.value(QStringLiteral("Console/ImportProgram"), QString::fromStdString(default_tool)).toString().toStdString();
    const std::string server_folder = app::ServerFolderSetting(settings, exe_dir);

    // Lives as long as the program: the page's log viewer reads through it.
    static app::DataMgrLogStore log_store(*cy::bv::DataMgr::instance());
    static TcppktmgrResourceRequests requests(cy::bv::Tcppktmgr::instance());
    // These statics outlive this call, and the lambdas below name them without capturing them.
    // They are initialised on the first call only, so a later call would still use the first
    // server folder.
    static platform::DriveMap server_drives(server_folder, server_folder + "/orvandel.ini");

    ResourceContext context;
    context.model = cy::bv::DataMgr::instance();
    context.progress = &cy::bv::PkgProgressStore::instance();
    context.bus = &cy::msg::NotifyMgr::instance();
    context.requests = &requests;
    context.logs = &log_store;
    context.import_program = import_program;
    context.images_dir = exe_dir + "/images";
    context.post_statistics = [](uint32_t page) { cy::bv::CStatisticationHelper::instance().post_task(page); };
    context.post_selection = [](uint32_t page, const std::vector<uint32_t>& ids) {
        cy::bv::CStatisticationHelper::instance().post_select_task(page, ids, 0xFFFFFFFF);
    };
    context.post_sync_selection = [](const std::vector<uint32_t>& ids, uint32_t server) {
        cy::bv::CStatisticationHelper::instance().post_select_task(14, ids, server);
    };
    QWidget* parent = &window;
    // Has to run before the lambdas below copy context.ui.inform and context.ui by value; a
    // callback set afterwards would not reach those copies.
    SetResourceBoxes(context.ui, parent);
    context.ui.choose_paths = [parent](const std::vector<uint32_t>& ids) -> std::optional<PathChoice> {
        DlgResourcePathSet dialog(*cy::bv::DataMgr::instance(), ids, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.choice();
    };
    // The server's folders are reachable only from the server's own machine.
    context.ui.open_folder = [](const std::string& windows_path) {
        if (cy::bv::DataMgr::instance()->is_local_console() == 0) return false;
        std::string native, reason;
        if (!server_drives.to_native(windows_path, &native, &reason)) {
            ustd::log::print(32, __FILE__, __LINE__, __func__, "no folder for %s: %s", windows_path.c_str(),
                             reason.c_str());
            return false;
        }
        // fromLocalFile treats the text as a plain path, so a folder name containing '#' or '%' is
        // not misread as URL syntax.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(native)));
    };
    context.ui.start_program = [](const std::string& program) {
        const QFileInfo file(QString::fromStdString(program));
        // Existence is tested first because isExecutable is also false for a missing file, which
        // would then be reported as EACCES instead of ENOENT.
        if (!file.exists()) return ENOENT;
        if (!file.isExecutable()) return EACCES;
        // The third argument makes the program's own folder its working directory. startDetached
        // gives only true or false, so ECHILD covers whatever kept the program from starting.
        return QProcess::startDetached(file.absoluteFilePath(), {}, file.absolutePath()) ? 0 : ECHILD;
    };

    context.ui.edit_local_pkg = [parent](uint32_t pkg_id,
                                         const SendLocalPkg& send) -> std::optional<pkt::bsbv::PkgInfoItem> {
        DlgLocalPkgModify dialog(*cy::bv::DataMgr::instance(), server_drives, pkg_id, parent);
        // Set before exec, since the dialog sends the record itself on OK, while the modal loop is
        // still running.
        dialog.send = send;
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.record();
    };
    // The server's folders can be picked only on the server's own machine; the picked native
    // folder becomes the server's Windows form through its drive map.
    auto pick_server_folder = [parent,
                               inform = context.ui.inform](const std::string& current) -> std::optional<std::string> {
        if (cy::bv::DataMgr::instance()->is_local_console() == 0) return std::nullopt;
        return PickServerFolder(parent, server_drives, current, inform);
    };
    context.ui.edit_game_path = [inform = context.ui.inform,
                                 pick_server_folder](const std::string& current,
                                                     const SendGamePath& send) -> std::optional<std::string> {
        DlgResourcePathUpdate dialog(current, pick_server_folder, inform);
        dialog.send = send;
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.GetPath();
    };
    // A copy on this server may go to the server's other drives, which only a console on the
    // server's machine can see.
    PkgMoveModel::LocalDrives own_drives;
    own_drives.letters = [] {
        if (cy::bv::DataMgr::instance()->is_local_console() == 0) return std::vector<char>();
        return server_drives.present_letters();
    };
    own_drives.free_bytes = [](char letter) -> std::optional<uint64_t> {
        platform::DiskSpace space;
        // A drive that cannot be queried gives nullopt, which stays distinct from a full drive
        // with 0 free bytes.
        if (!server_drives.free_space(letter, &space)) return std::nullopt;
        return space.free_bytes;
    };
    // The capture copies context.ui before this assignment takes effect, so the dialog's ui has
    // the callbacks set above but not this one.
    context.ui.move_packages = [ui = context.ui, own_drives, parent](const std::vector<uint32_t>& ids, bool move,
                                                                      uint32_t server) {
        PkgMoveModel::Setup setup;
        setup.pkg_ids = ids;
        setup.move = move;
        // Derived from the address: server 0 gives a local move or copy, and a nonzero one makes
        // it remote.
        setup.remote = server != 0;
        setup.server = server;
        DlgResourcePkgMove dialog(*cy::bv::DataMgr::instance(), requests, cy::msg::NotifyMgr::instance(), ui, setup,
                                  own_drives, parent);
        dialog.exec();
    };
    // "批量导入游戏" of the main window's menu: the package lists are rebuilt after OK.
    window.SetDialogOpener(app::CBarserverViewDlg::kCmdImportPkgs, [] {
        CDlgPkgImport dialog;
        if (dialog.exec() == QDialog::Accepted) cy::msg::NotifyMgr::instance().notify(kNotifyUpdateQueueChanged, 0, 0);
    });
    // "添加本地游戏" of the main window's menu.
    auto requests_of_page = context.requests;
    // Copied out now because context is moved into the page below, while the menu entry runs
    // later.
    auto edit = context.ui.edit_local_pkg;
    window.SetDialogOpener(app::CBarserverViewDlg::kCmdAddLocalPkg, [edit, requests_of_page] {
        // The returned record is not needed, as the editor has already sent it through the lambda;
        // option 1 adds a package.
        edit(0, [requests_of_page](const pkt::bsbv::PkgInfoItem& pkg) { return requests_of_page->local_pkg(1, pkg); });
    });

    // The copy must come before the move on the next line, or the sync page would get a context
    // whose callbacks and strings may be gone.
    installed_context() = context;
    auto* page = new DlgResource(std::move(context));
    window.SetPage(app::CBarserverViewDlg::kResourceSection, page);
    window.SetSectionPageId(app::CBarserverViewDlg::kResourceSection, [page] { return page->viewId(); });
}

// When nothing is installed, on_node is left as it was. Otherwise every call makes a new page with
// its own copy of the context and points on_node at it.
QWidget* MakeSyncPage(std::function<void(int kind, uint32_t server)>& on_node) {
    if (!installed_context()) return nullptr;
    auto* page = new DlgDiskPkgInfoList(*installed_context());
    // The kind is ignored; only the server selects the list. The callback holds a bare pointer, so
    // it may be called only while the page lives.
    on_node = [page](int, uint32_t server) { page->OnTreeItemSelect(server); };
    return page;
}

}  // namespace lumisk::resource
