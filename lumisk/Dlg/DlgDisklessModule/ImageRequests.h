#pragma once
// The requests of the system image pages, mount and import. The program sends them through
// the console's connection; tests record them. Senders never wait. Any thread (the mount and
// import workers send too; the connection takes requests from any thread). Those a dialog
// closes or waits on return false when the request did not leave (no link).
#include <cstdint>
#include <string>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class Tcppktmgr;
}

namespace lumisk::diskless {

class ImageRequests {
public:
    virtual ~ImageRequests() = default;
    [[nodiscard]] virtual bool modify_image(uint32_t image_id, const std::string& name) = 0;             // 0x1000E
    [[nodiscard]] virtual bool delete_image(uint32_t image_id) = 0;                                      // 0x1000D
    [[nodiscard]] virtual bool create_config(uint32_t image_id, const std::string& name) = 0;           // 0x10022
    [[nodiscard]] virtual bool modify_config(uint32_t image_id, uint32_t config_id, const std::string& name) = 0;  // 0x10024
    [[nodiscard]] virtual bool copy_config(uint32_t image_id, uint32_t config_id, const std::string& name) = 0;    // 0x10023
    [[nodiscard]] virtual bool merge_config(uint32_t image_id, uint32_t config_id) = 0;                 // 0x10026
    [[nodiscard]] virtual bool delete_config(uint32_t image_id, uint32_t config_id) = 0;                // 0x10027
    [[nodiscard]] virtual bool make_snapshot_current(uint32_t image_id, uint32_t config_id, uint32_t snapshot_id) = 0;  // 0x10033
    [[nodiscard]] virtual bool modify_snapshot(uint32_t image_id, uint32_t snapshot_id, const std::string& text) = 0;  // 0x10010
    [[nodiscard]] virtual bool delete_snapshot(uint32_t image_id, uint32_t snapshot_id) = 0;            // 0x1000F
    [[nodiscard]] virtual bool merge_snapshot(uint32_t image_id, uint32_t snapshot_id) = 0;             // 0x10025
    // The link the request left on (its answer comes on that link or never); 0: it did not
    // leave (no link).
    [[nodiscard]] virtual uint32_t mount(uint32_t image_id, uint32_t snapshot_id) = 0;    // 0x10029
    // Asked once the console's volume is gone: one that did not leave (false) is owed by the
    // connection and sent after the next log-in.
    [[nodiscard]] virtual bool cancel_mount(uint32_t image_id, uint32_t keep, const std::string& text) = 0;  // 0x10028
    // cancel_mount(image_id, 0, "") for a mount the console discards by itself (nobody holds it
    // any more): owed the same way, but the window's box is not raised for it.
    [[nodiscard]] virtual bool discard_mount(uint32_t image_id) = 0;  // 0x10028
    // false: it did not leave, and the window's general "not sent" box is not raised for it (the
    // import dialog tells the operator itself).
    [[nodiscard]] virtual bool announce_image(const pkt::bsbv::DiskAllInfor& body) = 0;                 // 0x20000
};

class TcppktmgrImageRequests : public ImageRequests {
public:
    explicit TcppktmgrImageRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    [[nodiscard]] bool modify_image(uint32_t image_id, const std::string& name) override;
    [[nodiscard]] bool delete_image(uint32_t image_id) override;
    [[nodiscard]] bool create_config(uint32_t image_id, const std::string& name) override;
    [[nodiscard]] bool modify_config(uint32_t image_id, uint32_t config_id, const std::string& name) override;
    [[nodiscard]] bool copy_config(uint32_t image_id, uint32_t config_id, const std::string& name) override;
    [[nodiscard]] bool merge_config(uint32_t image_id, uint32_t config_id) override;
    [[nodiscard]] bool delete_config(uint32_t image_id, uint32_t config_id) override;
    [[nodiscard]] bool make_snapshot_current(uint32_t image_id, uint32_t config_id, uint32_t snapshot_id) override;
    [[nodiscard]] bool modify_snapshot(uint32_t image_id, uint32_t snapshot_id, const std::string& text) override;
    [[nodiscard]] bool delete_snapshot(uint32_t image_id, uint32_t snapshot_id) override;
    [[nodiscard]] bool merge_snapshot(uint32_t image_id, uint32_t snapshot_id) override;
    [[nodiscard]] uint32_t mount(uint32_t image_id, uint32_t snapshot_id) override;
    [[nodiscard]] bool cancel_mount(uint32_t image_id, uint32_t keep, const std::string& text) override;
    [[nodiscard]] bool discard_mount(uint32_t image_id) override;
    [[nodiscard]] bool announce_image(const pkt::bsbv::DiskAllInfor& body) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::diskless
