#pragma once
// The requests the resource pages send to the main server. The program sends them through the
// console's connection (TcppktmgrResourceRequests); tests record them. Senders never wait.
// UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class Tcppktmgr;
}

namespace lumisk::resource {

class ResourceRequests {
public:
    virtual ~ResourceRequests() = default;
    // UpdatePkgDownLoadOptionInfo (0xA): 1 remove from the list, 3 download, 4 remove with files.
    // false: the request did not leave (no link).
    [[nodiscard]] virtual bool download_option(uint32_t pkg_id, uint32_t option, const std::string& path) = 0;
    // UpdateLocalPkgInfo (0xE): 1 add, 2 change, 3 remove from the list, 4 remove with files.
    // false: the request did not leave (no link).
    [[nodiscard]] virtual bool local_pkg(uint32_t option, const pkt::bsbv::PkgInfoItem& pkg) = 0;
    // UpdatePkgSyncOptionInfo (0x10018).
    // false: the request did not leave (no link).
    [[nodiscard]] virtual bool sync_option(const pkt::bsbv::UpdatePkgSyncOptionInfo& record) = 0;
    // UpdatePkgDownAttributeInfo (0x1003E).
    [[nodiscard]] virtual bool down_attributes(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items) = 0;
    // RefreshPkgInfo (0x1D), head only.
    [[nodiscard]] virtual bool refresh_pkg_info() = 0;
    // UpdatePkgPath (0x1001D): new folders of packages; false: it did not leave (no link).
    [[nodiscard]] virtual bool pkg_path(const std::vector<pkt::bsbv::PkgPathItem>& items) = 0;
    // PkgMoveInfo (0x10035) and PkgMoveCancel (0x10036); false: it did not leave (no link).
    [[nodiscard]] virtual bool pkg_move(const pkt::bsbv::PkgMoveInfo& request) = 0;
    [[nodiscard]] virtual bool pkg_move_cancel(uint32_t remote, uint32_t server) = 0;
};

// Over the console's one connection.
class TcppktmgrResourceRequests : public ResourceRequests {
public:
    explicit TcppktmgrResourceRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    [[nodiscard]] bool download_option(uint32_t pkg_id, uint32_t option, const std::string& path) override;
    [[nodiscard]] bool local_pkg(uint32_t option, const pkt::bsbv::PkgInfoItem& pkg) override;
    [[nodiscard]] bool sync_option(const pkt::bsbv::UpdatePkgSyncOptionInfo& record) override;
    [[nodiscard]] bool down_attributes(const std::vector<pkt::bsbv::PkgDownAttributeItem>& items) override;
    [[nodiscard]] bool refresh_pkg_info() override;
    [[nodiscard]] bool pkg_path(const std::vector<pkt::bsbv::PkgPathItem>& items) override;
    [[nodiscard]] bool pkg_move(const pkt::bsbv::PkgMoveInfo& request) override;
    [[nodiscard]] bool pkg_move_cancel(uint32_t remote, uint32_t server) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::resource
