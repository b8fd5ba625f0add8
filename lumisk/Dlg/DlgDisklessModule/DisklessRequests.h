#pragma once
// The requests the diskless server pages send to the main server. The program sends them
// through the console's connection; tests record them. Senders never wait; they return false
// when the request did not leave (no link). UI thread.
#include <cstdint>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class Tcppktmgr;
}

namespace lumisk::diskless {

class DisklessRequests {
public:
    virtual ~DisklessRequests() = default;
    // DisklessServerInfoItem (0x10016): one server's whole record.
    [[nodiscard]] virtual bool server_record(const pkt::bsbv::DisklessServerInfoItem& record) = 0;
    // ResetCacheDataInfo (0x11007).
    [[nodiscard]] virtual bool reset_cache(const pkt::bsbv::ResetCacheDataInfo& body) = 0;
    // SwitchMainServerInfo (0x1003F): the new main server's address, first octet high.
    [[nodiscard]] virtual bool switch_main_server(uint32_t address) = 0;
    // ModifyDisklessServerState (0x1001F): 1 disable, 2 enable.
    [[nodiscard]] virtual bool server_state(uint32_t address, uint32_t state) = 0;
    // ModifyServerApplicationState (0x10038): function flags (bit 0 DHCP, 1 system disk,
    // 2 game disk) and state.
    [[nodiscard]] virtual bool application_state(uint32_t address, uint32_t flags, uint32_t state) = 0;
    // UpdateDiskTypeInfo (0x1003C): the server's SSD drive letters.
    [[nodiscard]] virtual bool disk_types(uint32_t address, const std::vector<uint32_t>& letters) = 0;
};

class TcppktmgrDisklessRequests : public DisklessRequests {
public:
    explicit TcppktmgrDisklessRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    [[nodiscard]] bool server_record(const pkt::bsbv::DisklessServerInfoItem& record) override;
    [[nodiscard]] bool reset_cache(const pkt::bsbv::ResetCacheDataInfo& body) override;
    [[nodiscard]] bool switch_main_server(uint32_t address) override;
    [[nodiscard]] bool server_state(uint32_t address, uint32_t state) override;
    [[nodiscard]] bool application_state(uint32_t address, uint32_t flags, uint32_t state) override;
    [[nodiscard]] bool disk_types(uint32_t address, const std::vector<uint32_t>& letters) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::diskless
