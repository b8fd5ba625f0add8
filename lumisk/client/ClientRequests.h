#pragma once
// What the client pages send to the bar server. The pages build the request lists; this
// interface carries them. The console's connection implements it (TcppktmgrClientRequests);
// tests record the calls. Nothing waits for an answer: the server's pushes show the outcome.
// The senders a dialog closes on return false when the request did not leave (no link), so
// the dialog can stay open. UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::client {

class ClientRequests {
public:
    virtual ~ClientRequests() = default;
    // ClientCommd: one element per address, all with `word` ("Restart", "Shutdown", "Wakeup").
    [[nodiscard]] virtual bool client_command(const std::vector<uint32_t>& clients, const std::string& word) = 0;
    [[nodiscard]] virtual bool add_clients(const std::vector<pkt::bsbv::ClientInfor>& clients) = 0;
    [[nodiscard]] virtual bool modify_clients(const std::vector<pkt::bsbv::ModifyClientInforItem>& clients) = 0;
    [[nodiscard]] virtual bool delete_clients(const std::vector<uint32_t>& clients) = 0;
    [[nodiscard]] virtual bool set_admin(uint32_t client, uint32_t restore_point_low16) = 0;
    [[nodiscard]] virtual bool cancel_admin(const pkt::bsbv::CancelClientAdminInfor& record) = 0;
    // mode 0 control, 1 view.
    [[nodiscard]] virtual bool query_session(uint32_t client, uint32_t mode) = 0;
    [[nodiscard]] virtual bool update_groups(const std::vector<std::string>& names) = 0;
    [[nodiscard]] virtual bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& tasks) = 0;
    [[nodiscard]] virtual bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& items) = 0;
    [[nodiscard]] virtual bool confirm_hardware(const std::string& mac) = 0;
};

}  // namespace lumisk::client
