/*
 * Assembles the diskless page and gives its child pages the callbacks through which dialogs and
 * message boxes are opened. The list page, detail page, image opener and optional sync page are
 * attached first; then the page goes into the main window and its first node is selected. Each
 * dialog is created when its callback runs, is modal, and is destroyed when it closes. The
 * callbacks outlive the installing function, so what they use is captured by value, static, or
 * owned by the process or the window.
 */
#include "Dlg/DlgDisklessModule/DisklessPageInstaller.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

#include "Dlg/DlgDisklessModule/CDlgDiskLessNetCardSet.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessAssocClientInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessCacheSet.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessServerCfg.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessServerInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskServerSwitchMain.h"
#include "Dlg/DlgDisklessModule/DlgDiskTypeSet.h"
#include "Dlg/DlgDisklessModule/DlgDisklessMgr.h"
#include "Dlg/DlgDisklessModule/DlgDisklessServer.h"
#include "Dlg/DlgDisklessModule/ImagePageInstaller.h"
#include "app/CBarserverViewDlg.h"
#include "app/ConsoleSettings.h"
#include "barserver/Tcppktmgr.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "platform/drive_map.h"
#include "statistics/CStatisticationHelper.h"
#include "ustd/log.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

// A function-local static is built on first use, so a factory can be set from any place without
// depending on the order in which globals are initialised.
SyncPageFactory& sync_page_factory() {
    static SyncPageFactory factory;
    return factory;
}

}  // namespace

void SetSyncPageFactory(SyncPageFactory factory) {
    sync_page_factory() = std::move(factory);
}

void InstallDisklessPage(app::CBarserverViewDlg& window) {
    const std::string images = base::get_module_dir() + "/images";
    // Static because the callbacks below use it long after this function has returned; that is
    // also why they name it without capturing it.
    static TcppktmgrDisklessRequests requests(cy::bv::Tcppktmgr::instance());
    cy::bv::DataMgr& model = *cy::bv::DataMgr::instance();
    cy::msg::NotifyMgr* bus = &cy::msg::NotifyMgr::instance();
    QWidget* parent = &window;

    DisklessUi ui;
    ui.inform = [parent](const std::string& caption, const std::string& text) {
        QMessageBox::information(parent, toQString(caption), toQString(text));
    };
    // Only the OK button counts as consent; leaving the box any other way yields false.
    ui.confirm = [parent](const std::string& caption, const std::string& text) {
        return QMessageBox::warning(parent, toQString(caption), toQString(text), QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    // inform is copied into the closure because ui is a local that is gone when the callback runs.
    // The model is captured by reference, which holds as it is the process-wide instance.
    ui.open_switch = [parent, &model, inform = ui.inform]() {
        DlgDiskServerSwitchMain dialog(model, requests, inform, parent);
        dialog.exec();
    };

    ui.open_settings = [parent, &model, inform = ui.inform]() {
        DlgDiskLessServerCfg dialog(model, requests, inform, parent);
        dialog.exec();
    };

    ui.show_linked_clients = [parent, &model](uint32_t server) {
        // The list page asks for mode 3 every time, whereas the detail page passes its own mode
        // through open_bound_clients.
        DlgDiskLessAssocClientInfo dialog(model, 3, server, parent);
        dialog.exec();
    };

    ui.post_statistics = [] { cy::bv::CStatisticationHelper::instance().post_task(13); };

    auto* page = new DlgDisklessMgr(model, bus, images);
    auto* list = new DlgDisklessServer(model, bus, requests, ui, images);
    // The list page covers all servers, so the node callback has nothing to pass on and is empty.
    page->SetListPage(list, [](int, uint32_t) {});

    DlgDiskLessServerInfo::Ui detail_ui;
    detail_ui.inform = ui.inform;
    detail_ui.open_cache_settings = [parent, &model, bus, inform = ui.inform, confirm = ui.confirm](uint32_t server) {
        // This dialog needs an error box besides the shared inform and confirm boxes, so the set
        // is put together here on each call.
        DlgDiskLessCacheSet::Boxes boxes{inform, [parent](const std::string& caption, const std::string& text) {
                                             QMessageBox::critical(parent, toQString(caption), toQString(text));
                                         },
                                         confirm};
        DlgDiskLessCacheSet dialog(model, bus, requests, boxes, server, parent);
        dialog.exec();
    };
    // The addresses of this machine are read again on each call, so a changed address is noticed.
    // Both sides are compared as dotted text, which means the server's number has to be formatted
    // first.
    detail_ui.is_local_server = [](uint32_t server) {
        std::vector<std::string> local;
        base::get_local_ips(local);
        return std::find(local.begin(), local.end(), base::format_ipv4(server)) != local.end();
    };
    detail_ui.open_net_cards = [parent, &model](uint32_t server) {
        CDlgDiskLessNetCardSet dialog(model, requests, server, parent);
        dialog.exec();
    };
    detail_ui.open_disk_types = [parent, &model, bus, inform = ui.inform](uint32_t server) {
        DlgDiskTypeSet dialog(model, bus, requests, server, inform, parent);
        dialog.exec();
    };
    detail_ui.open_bound_clients = [parent, &model](uint32_t mode, uint32_t server) {
        DlgDiskLessAssocClientInfo dialog(model, mode, server, parent);
        dialog.exec();
    };
    // The server's drives as the server maps them (its orvandel.ini beside it).
    const std::string server_folder = app::ServerFolderSetting(app::ConsoleSettingsFile(), base::get_module_dir());
    // Static for the same reason as the request sender. It is built once, so a server folder
    // setting changed later does not reach this map until the program restarts.
    static platform::DriveMap server_drives(server_folder, server_folder + "/orvandel.ini");
    detail_ui.open_folder = [](const std::string& windows_path) {
        std::string native, reason;
        // A path with no native counterpart is logged with its reason and no folder window is
        // opened.
        if (!server_drives.to_native(windows_path, &native, &reason)) {
            ustd::log::print(32, __FILE__, __LINE__, __func__, "no folder for %s: %s", windows_path.c_str(), reason.c_str());
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(native)));
    };
    auto* detail = new DlgDiskLessServerInfo(model, bus, requests, detail_ui);
    // The detail page is one widget reused for all servers; selecting a node points it at that
    // node's server.
    page->SetDetailPage(detail, [detail](int, uint32_t server) { detail->set_server(server); });
    // "镜像管理": the tree node and the menu command open the same dialog.
    const auto open_images = [parent] { OpenSystemImagePage(ProgramImageContext(parent), parent); };
    page->SetImagePageOpener(open_images);
    window.SetDialogOpener(app::CBarserverViewDlg::kCmdImages, open_images);
    if (sync_page_factory()) {
        // The factory fills on_node through the reference, so it may be passed on only after the
        // factory has returned. A null page leaves the sync slot as it was.
        std::function<void(int, uint32_t)> on_node;
        if (QWidget* sync = sync_page_factory()(on_node)) page->SetSyncPage(sync, on_node);
    }
    // "网卡PNP设置" in the tree runs the menu command, with its check of the console's machine.
    page->SetNicPageOpener([&window] { window.OnCommand(app::CBarserverViewDlg::kCmdNicPnp); });
    window.SetPage(app::CBarserverViewDlg::kServerSection, page);
    // The section's page id is asked for through a callback, so it is the page's kind at the time
    // of the question and not the one at installation.
    window.SetSectionPageId(app::CBarserverViewDlg::kServerSection, [page] { return page->pageKind(); });
    // The first node's page (the server list) is shown from the start.
    page->tree().setCurrentItem(page->findNode(DlgDisklessMgr::kAllServers));
}

}  // namespace lumisk::diskless
