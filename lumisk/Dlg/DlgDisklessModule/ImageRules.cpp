/*
 * Works out what the system image pages accept, delete and enable, and which drive letters a mount
 * can offer. The checks return a refusal text or an empty string, the plans split a selection into
 * ids to send and refusals to show, and the button functions turn a selection into flags.
 * Configurations and restore points are selected by 32-bit keys whose low 16 bits are the id that
 * a plan sends. Nothing is sent or reserved here, so a result holds only for the state of the
 * model at the time of the call.
 */
#include "Dlg/DlgDisklessModule/ImageRules.h"

#include <cstdio>
#include <map>

#include "base/string_util.h"
#include "datamgr/DataMgr.h"
#include "platform/drive_map.h"
#include "platform/gbk_scan.h"

namespace lumisk::diskless {

std::string check_image_name(cy::bv::DataMgr& model, const std::string& name) {
    if (name.empty()) return "镜像描述不能为空, 请重新输入！";
    std::map<uint32_t, cy::bv::ImageInfo> images;
    model.get_image_list(images);
    for (const auto& [id, image] : images) {
        // The comparison ignores case and knows GBK, where the second byte of a character can have
        // the value of an ASCII letter and must not be folded as one. No image is left out, so an
        // image's own present name is refused too.
        if (platform::gbk::iequals(image.name, name)) return "已存在同名镜像，请重新输入！";
    }
    return "";
}

std::string check_config_name(cy::bv::DataMgr& model, uint32_t image_id, const std::string& name) {
    if (name.empty()) return "配置名称不能为空，请重新输入！";
    if (model.is_config_node_name_used(image_id, name)) {
        cy::bv::ImageInfo image;
        model.get_image(image_id, image);
        return base::format_to_string("镜像[%s]下已存在相同名称的配置，请重新输入！", image.name.c_str());
    }
    return "";
}

std::string check_snapshot_description(cy::bv::DataMgr& model, uint32_t image_id, uint32_t config_id,
                                       const std::string& text) {
    if (text.empty()) return "还原点描述不能为空，请重新输入！";
    if (model.is_snapshot_name_used(image_id, config_id, text)) return "已存在同名的还原点描述，请重新输入！";
    return "";
}

DeletePlan plan_image_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& image_ids) {
    DeletePlan plan;
    for (uint32_t id : image_ids) {
        cy::bv::DataMgr::ClientInfor client;
        // Any use at all blocks an image, while the configuration and restore point plans refuse
        // only on the result 2.
        if (model.is_image_in_use(id, client) != 0) {
            plan.refusals.push_back(base::format_to_string("已有客户机 [%s] 在使用该镜像下的还原点， 无法删除！",
                                                           client.client_name.c_str()));
            continue;
        }
        plan.send.push_back(id);
    }
    return plan;
}

// A list of one row or none gives an empty plan without a refusal, so the caller gets no text to
// show for it.
DeletePlan plan_config_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& keys, int rows_in_list) {
    DeletePlan plan;
    if (rows_in_list <= 1) return plan;
    for (uint32_t key : keys) {
        cy::bv::ConfigNodeInfo node;
        // The key holds the image in its upper and the configuration in its lower 16 bits:
        // 0x00030002 is image 3, configuration 2. Keys the model does not know, or with a zero
        // half, are dropped without a refusal.
        if (!model.get_config_node_by_key(key, node) || (key >> 16) == 0 || (key & 0xFFFF) == 0) continue;
        cy::bv::DataMgr::ClientInfor client;
        if (model.is_config_node_in_use(key >> 16, key & 0xFFFF, client) == 2) {
            plan.refusals.push_back(base::format_to_string("已有在线的客户机 [%s] 在使用配置点 [%s]！\r\n无法删除！",
                                                           client.client_name.c_str(), node.name.c_str()));
            continue;
        }
        // Just the low half is sent on, 2 in the example above, so the caller has to supply the
        // image itself.
        plan.send.push_back(key & 0xFFFF);
    }
    return plan;
}

DeletePlan plan_snapshot_delete(cy::bv::DataMgr& model, const std::vector<uint32_t>& keys) {
    DeletePlan plan;
    for (uint32_t key : keys) {
        cy::bv::SnapshotInfo snap;
        // A restore point that is its own entry or the current one is skipped silently.
        // snapshot_buttons uses the same test for remove, so the two must change together.
        if (!model.get_snapshot(key, snap) || snapshot_is_own_entry(snap) || snapshot_is_current(snap)) continue;
        cy::bv::DataMgr::ClientInfor client;
        if (model.is_snapshot_in_use(key, client) == 2) {
            plan.refusals.push_back(base::format_to_string("已有在线的客户机 [%s] 在使用还原点 [%s]！\r\n无法删除！",
                                                           client.client_name.c_str(),
                                                           snapshot_description(snap).c_str()));
            continue;
        }
        plan.send.push_back(key & 0xFFFF);
    }
    return plan;
}

// One deletable row is enough to enable remove, even if others in the selection are not, since
// plan_snapshot_delete drops those. The count n includes keys the model does not know, whereas the
// three flags come only from keys it finds.
SnapshotButtons snapshot_buttons(cy::bv::DataMgr& model, const std::vector<uint32_t>& selected_keys, int rows_in_list,
                                 bool menu) {
    SnapshotButtons b;
    bool own = false, current = false, deletable = false;
    for (uint32_t key : selected_keys) {
        cy::bv::SnapshotInfo snap;
        if (!model.get_snapshot(key, snap)) continue;
        own = own || snapshot_is_own_entry(snap);
        current = current || snapshot_is_current(snap);
        deletable = deletable || (!snapshot_is_own_entry(snap) && !snapshot_is_current(snap));
    }
    const size_t n = selected_keys.size();
    b.remove = deletable;
    b.modify = n == 1 && !own;
    if (current) {
        // With the current restore point selected as the only row of the list, the popup menu
        // offers the merge (menu is true) but the dialog's button does not (1 > 1 is false).
        b.merge = n == 1 && (menu || rows_in_list > 1);
    } else {
        b.make_current = n == 1;
    }
    return b;
}

ConfigButtons config_buttons(cy::bv::DataMgr& model, const std::vector<uint32_t>& selected_keys) {
    ConfigButtons b;
    const size_t n = selected_keys.size();
    b.remove = n >= 1;
    b.merge = b.copy = n == 1;
    if (n == 1) {
        cy::bv::ConfigNodeInfo node;
        // Modify is withheld only from a node that is found and has first equal to 1; a key
        // missing from the model leaves it enabled.
        b.modify = !(model.get_config_node_by_key(selected_keys.front(), node) && node.first == 1);
    }
    return b;
}

std::string config_time_text(const std::array<uint16_t, 6>& t) {
    return base::format_to_string("%u-%u-%u %02u:%02u:%02u", t[0], t[1], t[2], t[3], t[4], t[5]);
}

std::string snapshot_time_text_padded(const std::array<uint16_t, 6>& t) {
    return base::format_to_string("%u-%02u-%02u %02u:%02u:%02u", t[0], t[1], t[2], t[3], t[4], t[5]);
}

// Letters come out in descending order and A to C are never offered. Used letters match in either
// case: "Zd" leaves Y down to E, 21 letters.
std::vector<char> free_drive_letters(const std::string& used_letters) {
    std::vector<char> letters;
    for (char c = 'Z'; c >= 'D'; --c) {
        bool used = false;
        for (char u : used_letters) used = used || u == c || u == c - 'A' + 'a';
        if (!used) letters.push_back(c);
    }
    return letters;
}

// Returns the letters that are taken, joined into the string form free_drive_letters expects, not
// the free ones.
std::string used_drive_letters() {
    const std::vector<char> present = platform::DriveMap::instance().present_letters();
    return std::string(present.begin(), present.end());
}

}  // namespace lumisk::diskless
