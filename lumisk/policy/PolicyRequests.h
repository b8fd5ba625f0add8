#pragma once
// What the client-policy pages send to the bar server: whole records, as the pages build
// them. The console's connection implements it (TcppktmgrPolicyRequests); tests record the
// calls. Nothing waits for an answer. UI thread.
#include <cstdint>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class Tcppktmgr;
}

namespace lumisk::policy {

class PolicyRequests {
public:
    virtual ~PolicyRequests() = default;
    // The senders a dialog closes on return false when the request did not leave (no link).
    [[nodiscard]] virtual bool update_safety_rules(const pkt::bsbv::UpdateProcessSafeInfo& body) = 0;  // 0x10042
    [[nodiscard]] virtual bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) = 0;  // 0x17
    [[nodiscard]] virtual bool p2p_port_test(uint32_t nat_type, uint16_t port) = 0;  // 0x25: switch 1, type, port
    [[nodiscard]] virtual bool p2p_reach_test(uint32_t nat_type) = 0;                // 0x15: switch 1, type
    [[nodiscard]] virtual bool update_bar_params(const pkt::bsbv::BarParamInfoAck& params) = 0;  // 0x10
    [[nodiscard]] virtual bool update_barclient_options(const std::vector<pkt::bsbv::BarclientParamItem>& options) = 0;  // 0x1C
    [[nodiscard]] virtual bool update_pkg_paths(const std::vector<pkt::bsbv::PkgPathItem>& items) = 0;  // 0x1001D
    // A package taken off the game list, files kept: a cloud package by its id, a local one whole.
    [[nodiscard]] virtual bool remove_cloud_pkg(uint32_t pkg_id) = 0;
    [[nodiscard]] virtual bool remove_local_pkg(const pkt::bsbv::PkgInfoItem& pkg) = 0;
    // The whole shortcut store, every item with its memberships.
    [[nodiscard]] virtual bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) = 0;
};

class TcppktmgrPolicyRequests : public PolicyRequests {
public:
    explicit TcppktmgrPolicyRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    [[nodiscard]] bool update_safety_rules(const pkt::bsbv::UpdateProcessSafeInfo& body) override;
    [[nodiscard]] bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) override;
    [[nodiscard]] bool p2p_port_test(uint32_t nat_type, uint16_t port) override;
    [[nodiscard]] bool p2p_reach_test(uint32_t nat_type) override;
    [[nodiscard]] bool update_bar_params(const pkt::bsbv::BarParamInfoAck& params) override;
    [[nodiscard]] bool update_barclient_options(const std::vector<pkt::bsbv::BarclientParamItem>& options) override;
    [[nodiscard]] bool update_pkg_paths(const std::vector<pkt::bsbv::PkgPathItem>& items) override;
    [[nodiscard]] bool remove_cloud_pkg(uint32_t pkg_id) override;
    [[nodiscard]] bool remove_local_pkg(const pkt::bsbv::PkgInfoItem& pkg) override;
    [[nodiscard]] bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::policy
