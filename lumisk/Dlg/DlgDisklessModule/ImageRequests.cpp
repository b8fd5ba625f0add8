/*
 * Passes each request of the image pages to the console's connection in a single call and returns
 * that call's result. Most requests use a sender the link already has for them; deleting an image,
 * choosing the current restore point, mounting and announcing fill a packet here first. The object
 * keeps nothing but a reference to the link, so the link must outlive it, and no request is
 * remembered or repeated at this level.
 */
#include "Dlg/DlgDisklessModule/ImageRequests.h"

#include "barserver/Tcppktmgr.h"

namespace lumisk::diskless {

using namespace pkt::bsbv;

bool TcppktmgrImageRequests::modify_image(uint32_t image_id, const std::string& name) {
    return link_.send_modify_disk_info(image_id, name);
}

bool TcppktmgrImageRequests::delete_image(uint32_t image_id) {
    Packet<DeleteDiskInfor, kDeleteDiskInfor> packet;
    packet.disk_id = image_id;
    return link_.send(packet);
}

bool TcppktmgrImageRequests::create_config(uint32_t image_id, const std::string& name) {
    CreateConfigInfor body;
    body.disk_id = image_id;
    body.name = name;
    return link_.send_create_config_info(body);
}

bool TcppktmgrImageRequests::modify_config(uint32_t image_id, uint32_t config_id, const std::string& name) {
    return link_.send_modify_config_node(image_id, config_id, name);
}

bool TcppktmgrImageRequests::copy_config(uint32_t image_id, uint32_t config_id, const std::string& name) {
    return link_.send_copy_config_node(image_id, config_id, name);
}

bool TcppktmgrImageRequests::merge_config(uint32_t image_id, uint32_t config_id) {
    return link_.send_merge_config_node(image_id, config_id);
}

// The link's sender takes a list, but this passes exactly one configuration, so deleting several
// takes one call for each.
bool TcppktmgrImageRequests::delete_config(uint32_t image_id, uint32_t config_id) {
    return link_.send_delete_config_node(image_id, {config_id});
}

// The packet's fields are known only by position: image, configuration, restore point. All three
// values are plain numbers, so the compiler would not notice two of them exchanged.
bool TcppktmgrImageRequests::make_snapshot_current(uint32_t image_id, uint32_t config_id, uint32_t snapshot_id) {
    Packet<ModifyCurrentSnapshotIDInfor, kModifyCurrentSnapshotIDInfor> packet;
    packet.first = image_id;
    packet.second = config_id;
    packet.third = snapshot_id;
    return link_.send(packet);
}

bool TcppktmgrImageRequests::modify_snapshot(uint32_t image_id, uint32_t snapshot_id, const std::string& text) {
    return link_.send_modify_snapshot(image_id, snapshot_id, text);
}

bool TcppktmgrImageRequests::delete_snapshot(uint32_t image_id, uint32_t snapshot_id) {
    return link_.send_delete_snapshot(image_id, {snapshot_id});
}

bool TcppktmgrImageRequests::merge_snapshot(uint32_t image_id, uint32_t snapshot_id) {
    return link_.send_merge_snapshot(image_id, snapshot_id);
}

// Uses send_on_link because the caller needs the link's number, not just success, to tell which
// connection the answer must come from.
uint32_t TcppktmgrImageRequests::mount(uint32_t image_id, uint32_t snapshot_id) {
    Packet<MountDiskInfor, kMountDiskInfor> packet;
    packet.disk_id = image_id;
    packet.value = snapshot_id;
    return link_.send_on_link(packet);
}

bool TcppktmgrImageRequests::cancel_mount(uint32_t image_id, uint32_t keep, const std::string& text) {
    return link_.send_cancel_mount_disk(image_id, keep, text);
}

bool TcppktmgrImageRequests::discard_mount(uint32_t image_id) {
    return link_.send_discard_mount_disk(image_id);
}

bool TcppktmgrImageRequests::announce_image(const DiskAllInfor& body) {
    Packet<DiskAllInfor, kDiskAllInfor> packet;
    // Assigning through the base reference replaces just the body's fields; whatever else the
    // packet type holds stays as constructed.
    static_cast<DiskAllInfor&>(packet) = body;
    // The import dialog says what the missing link means (the copy is kept, "通知服务器" sends
    // it): the window's general box would tell the operator to import again.
    return link_.send_quietly(packet);
}

}  // namespace lumisk::diskless
