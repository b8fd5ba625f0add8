/*
 * Adapts the abstract client requests to one connection manager, so that code written against the
 * interface need not know the link behind it. The only state is a reference to that link; the
 * methods are plain forwards.
 */
#pragma once
// ClientRequests over the console's connection manager. Any thread (the senders never wait).
#include "client/ClientRequests.h"

namespace cy::bv {
// A forward declaration is enough for the reference kept below; the source file includes the full
// class to call it.
class Tcppktmgr;
}

namespace lumisk::client {

class TcppktmgrClientRequests : public ClientRequests {
public:
    explicit TcppktmgrClientRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    // A dropped result would hide a request that failed, hence nodiscard on every method here.
    [[nodiscard]] bool client_command(const std::vector<uint32_t>& clients, const std::string& word) override;
    [[nodiscard]] bool add_clients(const std::vector<pkt::bsbv::ClientInfor>& clients) override;
    [[nodiscard]] bool modify_clients(const std::vector<pkt::bsbv::ModifyClientInforItem>& clients) override;
    [[nodiscard]] bool delete_clients(const std::vector<uint32_t>& clients) override;
    [[nodiscard]] bool set_admin(uint32_t client, uint32_t restore_point_low16) override;
    [[nodiscard]] bool cancel_admin(const pkt::bsbv::CancelClientAdminInfor& record) override;
    [[nodiscard]] bool query_session(uint32_t client, uint32_t mode) override;
    [[nodiscard]] bool update_groups(const std::vector<std::string>& names) override;
    [[nodiscard]] bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) override;
    [[nodiscard]] bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) override;
    [[nodiscard]] bool confirm_hardware(const std::string& mac) override;

private:
    // Not owned: the manager must outlive this object.
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::client
