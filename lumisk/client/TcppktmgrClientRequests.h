#pragma once
// ClientRequests over the console's connection manager. Any thread (the senders never wait).
#include "client/ClientRequests.h"

namespace cy::bv {
class Tcppktmgr;
}

namespace lumisk::client {

class TcppktmgrClientRequests : public ClientRequests {
public:
    explicit TcppktmgrClientRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    void client_command(const std::vector<uint32_t>& clients, const std::string& word) override;
    bool add_clients(const std::vector<pkt::bsbv::ClientInfor>& clients) override;
    bool modify_clients(const std::vector<pkt::bsbv::ModifyClientInforItem>& clients) override;
    void delete_clients(const std::vector<uint32_t>& clients) override;
    void set_admin(uint32_t client, uint32_t restore_point_low16) override;
    void cancel_admin(const pkt::bsbv::CancelClientAdminInfor& record) override;
    void query_session(uint32_t client, uint32_t mode) override;
    bool update_groups(const std::vector<std::string>& names) override;
    void update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) override;
    void update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) override;
    bool confirm_hardware(const std::string& mac) override;

private:
    cy::bv::Tcppktmgr& link_;
};

}  // namespace lumisk::client
