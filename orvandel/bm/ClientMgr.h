#pragma once
// The monitor service: remembers which monitor link belongs to which client PC (by the PC's
// address) so that a console can ask that PC's monitor for its session information; the
// monitor's answer is relayed to the console that asked, and only while that console's query
// is pending. Packet handlers run on the completion threads; the task thread runs only the
// keep-alive timer.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bm/Listener.h"
#include "bsbv/bsbv_packet_io.h"
#include "config/XmlConfig.h"
#include "kit/session_table.h"
#include "services/SessionQueryService.h"
#include "ustd/task_thread_impl.h"

namespace cybs::bm {

class ClientMgr : public Listener, public SessionQueryService {
public:
    struct Task {
        uint32_t type = 0;
    };
    using ConsoleSend = std::function<bool(uint32_t, const pkt::bsbv::PacketHead&)>;

    static constexpr uint32_t kKeepAliveTimer = 1;
    static constexpr uint32_t kKeepAlivePeriodMs = 30000;
    // Queries waiting for a monitor's answer; the oldest is forgotten beyond this.
    static constexpr size_t kMaxPendingQueries = 1024;

    // The process-wide service, created on first use. Any thread.
    static ClientMgr& instance();

    // A service of its own (tests); at most one exists at a time in a process.
    ClientMgr();
    ~ClientMgr() override;

    // How answers reach a console link (default: the console listener's send). Before start.
    void set_console_send(ConsoleSend send) { console_send_ = std::move(send); }

    // Starts the task thread and its keep-alive timer, listens on 0.0.0.0 at bm_listen_port and
    // installs the service for the console service. Start-up thread.
    bool start(const cybs::config::XmlConfig& config);
    bool start(const std::string& host, uint16_t port);
    // Closes the listener and every monitor link and ends the timer. Owner's thread.
    void stop();

    [[nodiscard]] bool query_session_info(uint32_t console_link, uint32_t client_ip,
                                          uint32_t request_word) override;

    // False when the link closed already (its close came before the log-in's entry).
    bool set_client_link(uint32_t link, uint32_t address);
    bool find_client_link(uint32_t address, uint32_t& link);
    void enter_client_link_for_test(uint32_t link, uint32_t address);  // any link, open or not
    size_t pending_query_count();

private:
    struct Pending {
        uint32_t console_link = 0;
        uint32_t client_ip = 0;
        uint32_t request_word = 0;
        uint64_t number = 0;  // this query's own, in the order they were made
    };

    void handle_packet(uint32_t link, PacketPtr& packet);
    void on_link_closed(uint32_t link);
    void on_packet_login(uint32_t link);
    void on_packet_query_session_info_ack(uint32_t link, const PacketPtr& packet);
    // The link's peer address as a host-order u32; 0xFFFFFFFF when unknown.
    static uint32_t peer_address(uint32_t link, const char* fail_text);

    // Monitor link -> its PC's address; a PC has one link, the latest to log in.
    cs::SessionTable<uint32_t> clients_;
    std::mutex lock_;
    std::deque<Pending> pending_;           // guarded by lock_
    uint64_t last_number_ = 0;              // guarded by lock_
    uint16_t port_ = 0;
    ustd::detail::TaskThreadImpl<Task> thread_;
    ConsoleSend console_send_;
};

}  // namespace cybs::bm
