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
    virtual bool update_safety_rules(const pkt::bsbv::UpdateProcessSafeInfo& body) = 0;  // 0x10042
    virtual bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) = 0;  // 0x17
    virtual void p2p_port_test(uint32_t nat_type, uint16_t port) = 0;  // 0x25: switch 1, type, port
    virtual void p2p_reach_test(uint32_t nat_type) = 0;                // 0x15: switch 1, type
    virtual bool update_bar_params(const pkt::bsbv::BarParamInfoAck& params) = 0;  // 0x10
    virtual bool update_barclient_options(const std::vector<pkt::bsbv::BarclientParamItem>& options) = 0;  // 0x1C
    virtual bool update_pkg_paths(const std::vector<pkt::bsbv::PkgPathItem>& items) = 0;  // 0x1001D
    // A package taken off the game list, files kept: a cloud package by its id, a local one whole.
    virtual bool remove_cloud_pkg(uint32_t pkg_id) = 0;
    virtual bool remove_local_pkg(const pkt::bsbv::PkgInfoItem& pkg) = 0;
    // The whole shortcut store, every item with its memberships.
    virtual void update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) = 0;
};

class TcppktmgrPolicyRequests : public PolicyRequests {
public:
    explicit TcppktmgrPolicyRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    bool update_safety_rules(const pkt::bsbv::UpdateProcessSafeInfo& body) override;
    bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) override;
    void p2p_port_test(uint32_t nat_type, uint16_t port) override;
    void p2p_reach_test(uint32_t nat_type) override;
    bool update_bar_params(const pkt::bsbv::BarParamInfoAck& params) override;
    bool update_barclient_options(const std::vector<pkt::bsbv::BarclientParamItem>& options) override;
    bool update_pkg_paths(const std::vector<pkt::bsbv::PkgPathItem>& items) override;
    bool remove_cloud_pkg(uint32_t pkg_id) override;
    bool remove_local_pkg(const pkt::bsbv::PkgInfoItem& pkg) override;
    void update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::policy
