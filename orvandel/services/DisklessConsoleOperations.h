#pragma once
// What the console service (and the uploader service) ask of the diskless-server manager
// (businiess::ctr2dls::DisklessServerManager): the operations on the café's disk servers. Each
// returns whether the request went out; on false the caller answers at once with result 1 (a
// refused merge: code 4), on true the answer, if any, comes later from the disk server's
// acknowledgement, sent to `link`. A request for every disk server (image and restore-point
// edits, the current restore point) went out when at least one of them took it. Installed with
// set() by the manager's init; null until then. Any thread.
// Implemented by businiess::ctr2dls::DisklessServerManager (cs/ds/); any thread; set in its init, which
// cs::init (a start-up step) runs.
#include <cstdint>
#include <string>

#include "bsbv/bsbv_packet_io.h"
#include "services/service_slot.h"

namespace cs {

class DisklessConsoleOperations {
public:
    // Who waits for an acknowledgement.
    enum Requester : uint32_t { kUploader = 0, kConsole = 1, kConsoleMount = 2 };

    virtual ~DisklessConsoleOperations() = default;

    [[nodiscard]] virtual bool set_client_admin(uint32_t client_ip, uint32_t node_id, uint32_t link, uint32_t requester) = 0;
    // A text of 260 bytes or more is refused.
    [[nodiscard]] virtual bool cancel_client_admin(uint32_t client_ip, uint8_t flag_a, uint8_t flag_b,
                                                   const std::string& text, uint32_t link, uint32_t requester) = 0;
    [[nodiscard]] virtual bool get_image_base_infor(uint32_t number, const std::string& text, uint32_t link, uint32_t requester) = 0;
    [[nodiscard]] virtual bool delete_image(uint32_t image_id) = 0;
    [[nodiscard]] virtual bool modify_image(uint32_t image_id, const std::string& text) = 0;
    [[nodiscard]] virtual bool delete_snapshot(uint32_t image_id, uint32_t node_id) = 0;
    [[nodiscard]] virtual bool modify_snapshot(uint32_t image_id, uint32_t node_id, const std::string& text) = 0;
    [[nodiscard]] virtual bool query_hard_disk_infor(uint32_t server_ip) = 0;
    [[nodiscard]] virtual bool create_config_node(uint32_t image_id, const std::string& name, uint32_t link) = 0;
    [[nodiscard]] virtual bool copy_config_node(uint32_t image_id, uint32_t node_id, const std::string& name, uint32_t link) = 0;
    [[nodiscard]] virtual bool modify_config_node(uint32_t image_id, uint32_t node_id, const std::string& name, uint32_t link) = 0;
    [[nodiscard]] virtual bool delete_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) = 0;
    // False while a sync job of the image is open.
    [[nodiscard]] virtual bool merge_config_node(uint32_t image_id, uint32_t node_id, uint32_t link) = 0;
    [[nodiscard]] virtual bool merge_snapshot_node(uint32_t image_id, uint32_t node_id, uint32_t link) = 0;
    [[nodiscard]] virtual bool mount_disk(uint32_t image_id, uint32_t node_id, uint32_t link) = 0;
    [[nodiscard]] virtual bool cancel_mount_disk(uint32_t a, uint32_t b, const std::string& text, uint32_t link) = 0;
    [[nodiscard]] virtual bool query_hardware_monitor(uint32_t server_ip, uint32_t link) = 0;
    [[nodiscard]] virtual bool query_net_card_infor(uint32_t server_ip, uint32_t link) = 0;
    [[nodiscard]] virtual bool query_cache_infor(uint32_t server_ip, uint32_t link) = 0;
    [[nodiscard]] virtual bool modify_current_snapshot_id(uint32_t a, uint32_t b, uint32_t c) = 0;
    [[nodiscard]] virtual bool send_disk_all_infor(const pkt::bsbv::DiskAllInfor& body) = 0;

    static DisklessConsoleOperations* get() { return cy::ServiceSlot<DisklessConsoleOperations>::get(); }
    static void set(DisklessConsoleOperations* s) { cy::ServiceSlot<DisklessConsoleOperations>::set(s); }
};

}  // namespace cs
