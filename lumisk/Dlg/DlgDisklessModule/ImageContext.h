#pragma once
// What the system image pages share: the data model, the bus, the requests, the volume
// manager, the boxes they show and the modal dialogs they open. The program fills the dialog
// openers with the real dialogs (ImagePageInstaller); tests replace any of them. UI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controls/XListModel.h"

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::mountmgr {
class VDSVolManager;
}

namespace lumisk::diskless {

class ImageRequests;
class MountRequests;

// Posted by the image list when a row is double-clicked: the image id to select in the tree.
constexpr uint32_t kNotifySelectImage = 25618;

struct ImageContext {
    cy::bv::DataMgr* model = nullptr;
    cy::msg::NotifyMgr* bus = nullptr;  // may be null (tests call handle_notify themselves)
    ImageRequests* requests = nullptr;
    MountRequests* mounts = nullptr;  // the link's mount requests (the mount dialog needs it)
    mountmgr::VDSVolManager* volumes = nullptr;
    std::string images_dir;

    // Boxes (caption, text), GBK.
    std::function<void(const std::string& caption, const std::string& text)> inform;
    std::function<bool(const std::string& caption, const std::string& text)> confirm;

    // Modal dialogs.
    // "修改镜像": the dialog sends the new name itself on OK; the name sent, nullopt when cancelled.
    std::function<std::optional<std::string>(uint32_t image_id)> ask_image_name;
    std::function<void(uint32_t image_id)> open_mount;
    std::function<void()> open_import;
    std::function<void(int mode, uint32_t image_id, uint32_t config_id)> open_config_dialog;
    std::function<void(uint32_t image_id, uint32_t config_id)> open_snapshots;
    std::function<bool(int kind)> merge_warning;  // true: ticked and confirmed
    // "还原点修改": the dialog sends the description itself on OK; the one sent, nullopt when cancelled.
    std::function<std::optional<std::string>(uint32_t snapshot_key)> ask_snapshot_description;

    // A mounted drive shown to the operator (the file manager on its folder).
    std::function<void(char letter)> open_drive;
    // The description of the restore point that keeps a mount's changes (CDlgAddSnapshot).
    std::function<std::optional<std::string>(uint32_t image_id, uint32_t config_id)> ask_new_snapshot;
    // The letters in use on this machine.
    std::function<std::string()> used_letters;
    // The export file the operator picks ("" when cancelled); the picker opens in the folder of
    // field (the file picked before, native), else on one of the server's drives.
    std::function<std::string(const std::string& field)> pick_export_file;
    // The native folders of the server's drives (none when unset).
    std::function<std::vector<std::string>()> server_drive_folders;
    // A server path ("V:\\images") as a folder on this machine; false when it has none.
    std::function<bool(const std::string& windows_path, std::string& native)> to_native;
    // The image's folder on the server, opened when it lies on this machine.
    std::function<void(uint32_t server, const std::string& path)> open_server_folder;
};

// The list refresh of the image pages: rows keyed by their row value; kept rows are filled in
// place, vanished rows removed from the highest down, new keys appended in ascending order.
template <class Item, class Fill>
void RefreshKeyedRows(controls::XListModel& rows, std::map<uint32_t, Item> items, Fill fill) {
    if (items.empty()) {
        rows.DeleteAllItems();
        return;
    }
    std::vector<int> gone;
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        auto found = items.find(rows.GetItemData(row));
        if (found == items.end()) {
            gone.push_back(row);
        } else {
            fill(row, found->second);
            items.erase(found);
        }
    }
    rows.DeleteItems(gone);
    for (const auto& [key, item] : items) {
        const int row = rows.InsertItem(rows.GetItemCount(), "");
        rows.SetItemData(row, key);
        fill(row, item);
    }
    if (rows.m_bSortEnabled && rows.NeedSort()) rows.SortItems();
}

}  // namespace lumisk::diskless
