#pragma once
// Rules of the system image pages that need no window: names and descriptions the dialogs
// accept, which selected images, configurations and restore points a delete sends (and the
// refusals it shows), the button states of the restore-point dialog, row texts, and the drive
// letters a mount may use. They read the data model; UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "datamgr/DataModelTypes.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::diskless {

// "" when the name may be given to the image, else the refusal.
std::string check_image_name(cy::bv::DataMgr& model, const std::string& name);
std::string check_config_name(cy::bv::DataMgr& model, uint32_t image_id, const std::string& name);
std::string check_snapshot_description(cy::bv::DataMgr& model, uint32_t image_id, uint32_t config_id,
                                       const std::string& text);

// What a delete sends and the messages shown for the refused ones, in selection order.
struct DeletePlan {
    std::vector<uint32_t> send;
    std::vector<std::string> refusals;
};
DeletePlan plan_image_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& image_ids);
// Keys of the selected configurations; rows_in_list: a list of one row (or none) deletes nothing.
DeletePlan plan_config_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& keys, int rows_in_list);
DeletePlan plan_snapshot_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& keys);

using cy::bv::snapshot_available;
using cy::bv::snapshot_description;
using cy::bv::snapshot_is_current;
using cy::bv::snapshot_is_own_entry;

struct SnapshotButtons {
    bool make_current = false, modify = false, remove = false, merge = false;
    bool operator==(const SnapshotButtons&) const = default;
};
// menu: the popup menu's rule (a merge needs no second row).
SnapshotButtons snapshot_buttons(cy::bv::DataMgr& model, const std::vector<uint32_t>& selected_keys, int rows_in_list,
                                 bool menu);

struct ConfigButtons {
    bool modify = false, remove = false, merge = false, copy = false;
    bool operator==(const ConfigButtons&) const = default;
};
ConfigButtons config_buttons(cy::bv::DataMgr& model, const std::vector<uint32_t>& selected_keys);

// "2015-4-11 16:37:05"
std::string config_time_text(const std::array<uint16_t, 6>& time);
// "2015-04-11 16:37:05" (the description dialog's form)
std::string snapshot_time_text_padded(const std::array<uint16_t, 6>& time);

// The letters from Z down to D that are not in use.
std::vector<char> free_drive_letters(const std::string& used_letters);

// The free letters of this machine (on Linux the drive map's configured and present drives).
std::string used_drive_letters();

}  // namespace lumisk::diskless
