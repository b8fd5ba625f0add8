#pragma once
// The console's one link to the personal-disk server: discovery by UdpLogin broadcast every
// 3000 ms until the first answer of the cycle, TCP to the announced port (8819 when 0),
// log-in with the token setting, then a keep-alive at once and every 5000 ms and the
// parameter and user queries. A lost link (or one that could not be made) starts a new
// discovery. Link state 0-3, parameters and users live in DataMgr (25653, 25654). Timers run
// on ustd::Clock. It also offers the page's requests (PdsPageLink).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "barserver/CNetConnectProxy.h"
#include "barserver/Tcppktmgr.h"
#include "client2pds/client2pds_packet_io.h"
#include "persiondiskserver/CDlgPersionDiskModel.h"
#include "persiondiskserver/PdsEndpoint.h"
#include "persiondiskserver/PdsPktProcessHelper.h"
#include "persiondiskserver/UdpPersionDiskpktmgr.h"
#include "ustd/task_thread_impl.h"

namespace cy::msg {
class Notifier;
}

namespace cy::bv {

using PdsProxy = cy::tcphelper::CNetConnectProxy<pkt::client2pds::PacketHead, pkt::client2pds::PacketIo, 0>;

// Commands of this link on the shared command enumeration (the bar-server link uses 1 and 2).
inline constexpr CCommand kPdsConnect = static_cast<CCommand>(256);
inline constexpr CCommand kPdsLogin = static_cast<CCommand>(257);
inline constexpr CCommand kPdsUdpLogin = static_cast<CCommand>(258);

class TcpPersionDiskpktmgr : public PdsPageLink {
public:
    static constexpr uint32_t kKeepAliveTimer = 2;
    static constexpr uint32_t kKeepAlivePeriodMs = 5000;
    static constexpr uint32_t kDiscoveryTimer = 256;
    static constexpr uint32_t kDiscoveryPeriodMs = 3000;

    // The console's one link over the process-wide model, bus, endpoint and proxy.
    static TcpPersionDiskpktmgr* instance();
    // Stops and forgets the one link (shut-down, after the proxy's close).
    static void release();

    TcpPersionDiskpktmgr(DataMgr& model, msg::Notifier& bus, PdsEndpoint& endpoint, PdsProxy& proxy);
    ~TcpPersionDiskpktmgr() override;

    // Binds the callbacks, starts the command thread and the UDP side, then posts the
    // discovery (or the connect when an address is known). Start-up thread.
    bool start_module();
    // Closes both sides and ends the command thread; no discovery follows. Shut-down thread.
    void stop_module();

    // Command thread.
    bool connect_pds(unsigned short local_port, const std::string& local_address);
    void login();
    // Any thread; false at the first that did not leave.
    [[nodiscard]] bool query_all();
    void post_command(CCommand command);
    void set_state(uint32_t state);

    // PdsPageLink: the page's requests; they never wait. Any thread.
    [[nodiscard]] bool update_param_info(const PdsParamInfo& params) override;
    [[nodiscard]] bool update_user_clear_type(const std::vector<PdsUserClearType>& users) override;
    [[nodiscard]] bool delete_user_info_list(const std::vector<std::string>& user_keys) override;
    [[nodiscard]] bool query_user_info() override;

    PdsProxy& get_proxy() { return proxy_; }
    UdpPersionDiskpktmgr& get_udp() { return udp_; }
    // The command thread, which also runs the timers (tests wait on it to know a tick was handled).
    ustd::detail::TaskThreadImpl<CCommand>& command_thread() { return commands_; }

private:
    void on_command(CCommand command);
    void on_timer(uint32_t id);
    void send_discovery();
    void set_timer(uint32_t id, uint32_t period_ms);
    void start_discovery();
    void on_udp_login_ack(const pkt::client2pds::UdpLoginAck& answer, const std::string& sender);
    void on_connected();
    void on_closed();
    void on_packet(const std::shared_ptr<pkt::client2pds::PacketHead>& packet);
    [[nodiscard]] bool send_head_only(uint32_t type);
    template <class Packet>
    [[nodiscard]] bool send(const Packet& packet);

    DataMgr& model_;
    msg::Notifier& bus_;
    PdsEndpoint& endpoint_;
    PdsProxy& proxy_;
    PdsPktProcessHelper process_;
    std::atomic<uint32_t> udp_answer_taken_{0};
    std::atomic<bool> stopping_{false};
    ustd::detail::TaskThreadImpl<CCommand> commands_;
    UdpPersionDiskpktmgr udp_;  // after commands_: its answers post commands
};

}  // namespace cy::bv
