#pragma once
// cybs::client::ClientMgr: the client agent service. It owns the TCP listener for the agents
// on the café's PCs, the four session tables (bar clients, task agents, init agents,
// process-safety agents), the log-ins, the idle-link timer, the UDP discovery answer and the
// operations the console service calls (pushes, client commands, wake-on-LAN).
//
// Threads: log-ins and UDP packets are handled on the TCP/UDP worker that decoded them; the other
// requests of a logged-in agent and its link's close run on the request workers, several links at
// once, each link's one at a time in arrival order and the links taking turns (one request each),
// so that agents that pipeline requests neither hold the completion workers nor delay the other
// links by more than a request; a link with too many requests waiting is not read (LinkBacklog).
// The idle check runs on the manager's task thread; start/stop on the start-up and shut-down
// thread; the console operations and getters from any thread. Each session table has
// its own lock, never two held at once; registry and cache calls are made with no table lock
// held; the pushes copy the link ids out and send after the lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bc/AgentContext.h"
#include "bc/AgentListAnswers.h"
#include "bc/BcClient.h"
#include "bc/BiClient.h"
#include "bc/BprossSafeCenterClient.h"
#include "bc/BtClient.h"
#include "bc/Listener.h"
#include "services/ClientAgentConsoleService.h"
#include "bc/WakeOnLan.h"
#include "config/XmlConfig.h"
#include "kit/session_table.h"
#include "net/link_backlog.h"
#include "ustd/task_multi_thread_impl.h"
#include "ustd/task_thread_impl.h"

namespace cybs::client {

// One console command for the PC at client_ip (host order).
struct ClientCmd {
    uint32_t client_ip = 0;
    std::string command;
};

class ClientMgr {
public:
    struct Task {
        int kind = 0;  // 1: request, 2: link closed
        uint32_t link_id = 0;
        std::shared_ptr<pkt::bcbs::PacketHead> packet;
    };
    static constexpr int kTaskPacket = 1;
    static constexpr int kTaskLinkClosed = 2;
    static constexpr uint32_t kRequestWorkers = 4;
    static constexpr uint32_t kKeepAliveTimerId = 1;
    static constexpr uint32_t kKeepAliveTimerPeriod = 5000;

    // The process's service, created on first call. Any thread.
    static ClientMgr* instance();

    // A service of its own (tests); the server uses instance(). At most one lives at a time
    // (the listener's transport has one target).
    ClientMgr();
    ~ClientMgr();
    ClientMgr(const ClientMgr&) = delete;
    ClientMgr& operator=(const ClientMgr&) = delete;

    // Settings; start-up thread, before start(). Defaults: the process's cache, registry and
    // drive map; listening on 0.0.0.0; magic packets as the ini's WakeOnLan section says (by
    // default to the PC's subnet broadcast, port 40000).
    void set_context(const AgentContext& ctx);
    void set_listen_address(const std::string& address);
    void set_wake_on_lan(const WakeOnLanSettings& settings);

    // Starts the task thread, the idle timer, the listener on client_listen_port and the UDP
    // endpoint on bs_listen_udp_port; false (logged) when any of them fails.
    bool start(cybs::config::XmlConfig config);
    // Closes the listening link and every agent link (sessions go through the closed tasks),
    // then removes the idle timer and ends the task thread. Shut-down thread.
    void close_listener();
    void stop();

    // Console operations (any thread).
    void push_bc_param_info();
    void push_process_safe_info();
    void process_client_cmd(const std::vector<ClientCmd>& cmds);
    void send_client_cmd(const ClientCmd& cmd);
    void process_wake_up_client_cmd(uint32_t client_ip);

    // Getters for the periodic data report (any thread).
    std::string get_bc_text2();
    std::string get_bc_text3();
    std::string get_bt_text2();
    std::string get_bt_text3();
    size_t get_bc_count();
    // Diagnostics and tests.
    size_t get_bt_count();
    size_t get_bi_count();
    size_t get_bp_count();
    uint16_t tcp_port();
    uint16_t udp_port();
    Listener& listener() { return listener_; }

    // Worker entry points (public for the transport bindings).
    void on_packet(uint32_t link, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);
    void on_packet_udp_broadcast(uint32_t socket_id, const std::shared_ptr<pkt::bcbs::PacketHead>& packet,
                                 const std::string& ip, uint16_t port);

private:
    // The texts of the latest log-in of a kind, for the periodic data report.
    struct Texts {
        std::string text2;
        std::string text3;
    };
    template <class Session>
    using Group = cs::SessionTable<std::shared_ptr<Session>, Texts>;

    void on_packet_login(uint32_t link, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);
    void on_packet_bc_login(uint32_t link, const pkt::bcbs::Login& body);
    void on_packet_bt_login(uint32_t link, const pkt::bcbs::Login& body);
    void on_packet_bi_login(uint32_t link, const pkt::bcbs::Login& body);
    void on_packet_bp_login(uint32_t link, const pkt::bcbs::Login& body);
    void send_login_ack(uint32_t link);
    // Hands the request to the link's session; false when the link has none.
    bool dispatch(uint32_t link, const std::shared_ptr<pkt::bcbs::PacketHead>& packet);
    void on_task(const Task& task);
    void on_link_closed(uint32_t link);
    static uint32_t peer_ip(uint32_t link);

    template <class Session>
    static std::shared_ptr<Session> find(Group<Session>& group, uint32_t link);
    template <class Session>
    static std::string remembered(Group<Session>& group, bool third);
    template <class Session>
    static std::vector<uint32_t> links_of(Group<Session>& group);
    // A session of a log-in on `link` with the texts it brought (text1 where the kind keeps it).
    template <class Session>
    static std::shared_ptr<Session> new_session(uint32_t link, uint32_t client_ip,
                                                const pkt::bcbs::Login& body);
    // Enters a logged-in session in its table; the table remembers the latest texts for the
    // periodic data report. False (nothing entered) when the link has closed meanwhile.
    template <class Session>
    static bool enter(Group<Session>& group, uint32_t link, std::shared_ptr<Session> s,
                      const pkt::bcbs::Login& body);

    // Offers the pushes and client commands to the console service through its service slot.
    class ConsoleFacing : public ClientAgentConsoleService {
    public:
        explicit ConsoleFacing(ClientMgr& mgr) : mgr_(mgr) {}
        void push_bc_param_info() override { mgr_.push_bc_param_info(); }
        void push_process_safe_info() override { mgr_.push_process_safe_info(); }
        void process_client_cmd(const std::vector<Command>& cmds) override {
            std::vector<ClientCmd> own;
            own.reserve(cmds.size());
            for (const Command& c : cmds) own.push_back({c.client_ip, c.command});
            mgr_.process_client_cmd(own);
        }

    private:
        ClientMgr& mgr_;
    };

    AgentContext ctx_;
    AgentListAnswers answers_;
    ConsoleFacing console_facing_{*this};
    std::string listen_address_ = "0.0.0.0";
    WakeOnLanSettings wake_;
    bool wake_set_ = false;  // set_wake_on_lan was called: the ini is not read
    uint16_t client_listen_port_ = 0;
    ustd::detail::TaskThreadImpl<Task> thread_;  // the idle check
    cy::net::LinkBacklog backlog_;                 // requests of each agent waiting on requests_
    ustd::detail::TaskMultiThreadImpl<Task> requests_;
    Group<BiClient> bi_;
    Group<BtClient> bt_;
    Group<BcClient> bc_;
    Group<BprossSafeCenterClient> bp_;
    // Last, so that it is destroyed first: its destructor waits for callbacks in flight, which
    // use the tables and the task thread above.
    Listener listener_;
};

}  // namespace cybs::client
