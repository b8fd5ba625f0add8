/*
 * Connects the system image pages to the running console: a context of hooks is filled with real
 * dialogs, drive-path translators and the program's singletons, and the page runs on that context.
 * ProgramImageContext builds it once, setting the model, bus, requests and volumes before it adds
 * the server's drive map and lets FillImageDialogs supply the dialog openers still empty.
 * OpenSystemImagePage takes a filled context and deals with the local mounts before it runs the
 * modal dialog. The hooks that open the pages' own dialogs keep the address of the context, so it
 * must stay in place for as long as they can be called.
 */
#include "Dlg/DlgDisklessModule/ImagePageInstaller.h"

#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <memory>

#include "Dlg/DlgDisklessModule/CDlgAddSnapshot.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessSnapshotModify.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessSystemImageModify.h"
#include "Dlg/DlgDisklessModule/DlgDiskSysImageConfigNodeInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImage.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageSnapShot.h"
#include "Dlg/DlgDisklessModule/DlgImageMergeWarn.h"
#include "Dlg/DlgDisklessModule/DlgImportImg.h"
#include "Dlg/DlgDisklessModule/DlgMountDisk.h"
#include "Dlg/DlgDisklessModule/DlgMountMonitor.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/MountRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "app/ConsoleSettings.h"
#include "app/PopupStack.h"
#include "barserver/Tcppktmgr.h"
#include "base/module_path.h"
#include "base/net_util.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "common/ServerDrivePaths.h"
#include "controls/FilePicker.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "mountmgr/VDSVolManager.h"
#include "msg/NotifyMgr.h"
#include "platform/drive_map.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

// Each hook is tested before it is set, so one installed beforehand stays and a second call on the
// same context changes nothing. The closures hold the raw context address and the parent pointer:
// both must outlive the last call through a hook, and a copied context would still open its
// dialogs over the original.
void FillImageDialogs(ImageContext& context, QWidget* parent) {
    ImageContext* c = &context;
    if (!c->inform) {
        c->inform = [parent](const std::string& caption, const std::string& text) {
            // A box without a caption would take the program's name, cut short in a box this small.
            QMessageBox::information(parent, toQString(caption.empty() ? "提示" : caption), toQString(text));
        };
    }
    if (!c->confirm) {
        // Ok alone counts as consent; Cancel or closing the box gives false.
        c->confirm = [parent](const std::string& caption, const std::string& text) {
            return QMessageBox::information(parent, toQString(caption), toQString(text),
                                            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
        };
    }
    if (!c->ask_image_name) {
        // nullopt means the operator cancelled, which keeps that case apart from whatever text an
        // accepted dialog returns.
        c->ask_image_name = [c, parent](uint32_t image) -> std::optional<std::string> {
            DlgDiskLessSystemImageModify dialog(*c, image, parent);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.name();
        };
    }
    if (!c->open_mount) {
        c->open_mount = [c, parent](uint32_t image) {
            DlgMountDisk dialog(*c, app::PopupStack::instance(), image, parent);
            dialog.exec();
        };
    }
    if (!c->open_import) {
        c->open_import = [c, parent] {
            DlgImportImg dialog(*c, parent);
            dialog.exec();
        };
    }
    if (!c->open_config_dialog) {
        c->open_config_dialog = [c, parent](int mode, uint32_t image, uint32_t config) {
            DlgDiskSysImageConfigNodeInfo dialog(*c, mode, image, config, parent);
            dialog.exec();
        };
    }
    if (!c->open_snapshots) {
        c->open_snapshots = [c, parent](uint32_t image, uint32_t config) {
            DlgDiskSystemImageSnapShot dialog(*c, image, config, parent);
            dialog.exec();
        };
    }
    if (!c->merge_warning) {
        // images_dir is read when the warning opens, not when the hook is installed, so it may be
        // set after this function has run.
        c->merge_warning = [c, parent](int kind) {
            DlgImageMergeWarn dialog(kind, c->images_dir, parent);
            return dialog.exec() == QDialog::Accepted;
        };
    }
    if (!c->ask_snapshot_description) {
        c->ask_snapshot_description = [c, parent](uint32_t key) -> std::optional<std::string> {
            DlgDiskLessSnapshotModify dialog(*c, key, parent);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.description();
        };
    }
    if (!c->ask_new_snapshot) {
        c->ask_new_snapshot = [c](uint32_t image, uint32_t config) -> std::optional<std::string> {
            CDlgAddSnapshot dialog(*c, image, config);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.description();
        };
    }
    if (!c->pick_export_file) {
        c->pick_export_file = [c, parent](const std::string& field) {
            // server_drive_folders is looked up at each pick, so SetServerDrives may run before or
            // after this function; without that hook the picker simply gets no extra folders.
            const QString file = controls::PickOpenFile(
                parent, QString(), controls::PickerPath(field), toQString("镜像导出文件 (*.dat)"),
                c->server_drive_folders ? controls::PickerPaths(c->server_drive_folders()) : QStringList());
            // The name is returned in the encoding the file system uses, ready for plain file
            // calls; an empty pick becomes an empty string.
            return QFile::encodeName(file).toStdString();
        };
    }
}

// The page stays closed when the link is down, when there is no confirm hook to ask with, or when
// the operator refuses. Without a volume manager, or with nothing mounted or unreadable, it opens
// without a question. exec() blocks until the page closes, so the context must stay valid for all
// that time.
void OpenSystemImagePage(ImageContext& context, QWidget* parent) {
    if (context.volumes) {
        std::vector<mountmgr::ListedVolume> mounted;
        std::vector<char> unreadable;
        context.volumes->ListVolumes(mounted, &unreadable);
        // Unreadable entries count like mounted volumes: an empty list with one unreadable entry
        // still leads to the question and the unmount.
        if (!mounted.empty() || !unreadable.empty()) {
            // Each volume goes with a request that tells the server to discard its mount: with
            // no link none would leave, so nothing is touched and the page waits for the link,
            // as the mount notice does.
            if (context.model && context.model->get_connection_state() == cy::bv::DataMgr::kLinkDown) {
                if (context.inform) context.inform("提示", DlgMountMonitor::kNoLink);
                return;
            }
            // Opening the page discards every mount of this console; unsaved changes on a mounted
            // image would be lost, so the operator decides.
            if (!context.confirm ||
                !context.confirm("提示", "打开镜像管理将卸载本机已挂载的镜像，未保存的修改将丢失。是否继续？"))
                return;
            context.volumes->UnmountAll();
        }
    }
    DlgDiskSystemImage dialog(context, parent);
    dialog.exec();
}

// The three hooks share one DriveMap through the shared_ptr, so the map lives until the last of
// them is replaced or destroyed. The server's folder is worked out once per call: a changed
// setting takes effect only when this runs again, which replaces all three hooks.
void SetServerDrives(ImageContext& context, const QString& settings_file, const std::string& console_folder) {
    const std::string server_folder = app::ServerFolderSetting(settings_file, console_folder);
    auto server_drives = std::make_shared<platform::DriveMap>(server_folder, server_folder + "/orvandel.ini");
    context.to_native = [server_drives](const std::string& windows, std::string& native) {
        return server_drives->to_native(windows, &native);
    };
    context.server_drive_folders = [server_drives] { return common::drive_folders(*server_drives); };
    // A folder can be opened only when the server is this very PC, so its address is put into text
    // form and looked up among the local ones. For another machine, or a path the drive map cannot
    // translate, the hook returns without a message.
    context.open_server_folder = [server_drives](uint32_t server, const std::string& path) {
        std::vector<std::string> local;
        base::get_local_ips(local);
        if (std::find(local.begin(), local.end(), base::format_ipv4(server)) == local.end()) return;
        std::string native;
        if (server_drives->to_native(path, &native))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(native)));
    };
}

// The statics are built on the first call and last until the program ends; requests comes before
// mounts because mounts is constructed from it. Later calls return the same context and ignore
// their parent, so the dialogs keep the first caller's widget, which must stay alive as long as
// they can be opened.
ImageContext& ProgramImageContext(QWidget* parent) {
    static TcppktmgrImageRequests requests(cy::bv::Tcppktmgr::instance());
    static MountRequests mounts(requests, &cy::msg::NotifyMgr::instance());
    static ImageContext context;
    // A plain flag without a lock, which holds only while the callers stay on the UI thread.
    static bool filled = false;
    if (filled) return context;
    filled = true;
    const std::string exe_dir = base::get_module_dir();
    context.model = cy::bv::DataMgr::instance();
    context.bus = &cy::msg::NotifyMgr::instance();
    context.requests = &requests;
    context.mounts = &mounts;
    context.volumes = &mountmgr::VDSVolManager::instance();
    context.images_dir = exe_dir + "/images";
    context.used_letters = [] { return used_drive_letters(); };
    // The letter is made into a root path first, for example 'F' into F:\, because the drive map
    // translates paths; a letter it cannot translate opens nothing.
    context.open_drive = [](char letter) {
        std::string native;
        if (platform::DriveMap::instance().to_native(std::string(1, letter) + ":\\", &native))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(native)));
    };
    SetServerDrives(context, app::ConsoleSettingsFile(), exe_dir);
    FillImageDialogs(context, parent);
    return context;
}

}  // namespace lumisk::diskless
