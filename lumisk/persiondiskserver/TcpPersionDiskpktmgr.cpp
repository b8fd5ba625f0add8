#include "persiondiskserver/TcpPersionDiskpktmgr.h"

#include <mutex>

#include "msg/NotifyMgr.h"
#include "ustd/log.h"

namespace cy::bv {

using namespace pkt::client2pds;

namespace {

std::mutex g_instance_lock;
TcpPersionDiskpktmgr* g_instance = nullptr;  // guarded by g_instance_lock

}  // namespace

TcpPersionDiskpktmgr* TcpPersionDiskpktmgr::instance() {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    if (g_instance == nullptr) {
        g_instance = new TcpPersionDiskpktmgr(*DataMgr::instance(), msg::NotifyMgr::instance(), PdsEndpoint::instance(),
                                              PdsProxy::instance());
    }
    return g_instance;
}

void TcpPersionDiskpktmgr::release() {
    TcpPersionDiskpktmgr* gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instance_lock);
        gone = g_instance;
        g_instance = nullptr;
    }
    delete gone;
}

TcpPersionDiskpktmgr::TcpPersionDiskpktmgr(DataMgr& model, msg::Notifier& bus, PdsEndpoint& endpoint, PdsProxy& proxy)
    : model_(model),
      bus_(bus),
      endpoint_(endpoint),
      proxy_(proxy),
      process_(model, bus),
      udp_(endpoint, [this](const UdpLoginAck& answer, const std::string& sender) { on_udp_login_ack(answer, sender); }) {}

TcpPersionDiskpktmgr::~TcpPersionDiskpktmgr() {
    stop_module();
}

bool TcpPersionDiskpktmgr::start_module() {
    stopping_.store(false);
    proxy_.set_callbacks([this](const std::shared_ptr<PacketHead>& packet) { on_packet(packet); },
                         [this](uint32_t) { on_closed(); }, [this](uint32_t) { on_connected(); });
    if (!commands_.begin([this](const CCommand& command) { on_command(command); })) {
        USTD_LOG(ustd::log::kError, "[PersionDisk]  Tcp线程开启失败！");
        return false;
    }
    if (!udp_.start()) {
        USTD_LOG(ustd::log::kError, "[PersionDisk]  Udp线程开启失败！");
        return false;
    }
    const std::string ip = endpoint_.get_pds_ip();
    endpoint_.pds_port();
    post_command(ip.empty() || ip == "0.0.0.0" ? kPdsUdpLogin : kPdsConnect);
    return true;
}

void TcpPersionDiskpktmgr::stop_module() {
    stopping_.store(true);
    proxy_.close();
    commands_.stop();
    proxy_.set_callbacks(nullptr, nullptr, nullptr);
    udp_.stop();
}

void TcpPersionDiskpktmgr::post_command(CCommand command) {
    commands_.post(command);
}

void TcpPersionDiskpktmgr::set_timer(uint32_t id, uint32_t period_ms) {
    commands_.add_timer(id, period_ms, [this](unsigned int timer) { on_timer(timer); });
}

void TcpPersionDiskpktmgr::set_state(uint32_t state) {
    model_.set_pds_link_state(state);
}

void TcpPersionDiskpktmgr::on_command(CCommand command) {
    if (command == kPdsConnect) {
        connect_pds(0, endpoint_.bind_address());
    } else if (command == kPdsLogin) {
        login();
    } else if (command == kPdsUdpLogin) {
        // Armed before the datagram leaves: whoever sees the datagram finds the period running.
        set_timer(kDiscoveryTimer, kDiscoveryPeriodMs);
        send_discovery();
    }
}

void TcpPersionDiskpktmgr::on_timer(uint32_t id) {
    if (id == kDiscoveryTimer) {
        commands_.kill_timer(kDiscoveryTimer);
        set_timer(kDiscoveryTimer, kDiscoveryPeriodMs);
        send_discovery();
    } else if (id == kKeepAliveTimer) {
        // A keep-alive that cannot leave means the link is gone: its close restarts discovery.
        static_cast<void>(send_head_only(kBvKeepAlive));
    }
}

void TcpPersionDiskpktmgr::send_discovery() {
    // The discovery timer is already armed: a datagram that cannot leave is sent again then.
    static_cast<void>(udp_.send_login());
}

void TcpPersionDiskpktmgr::start_discovery() {
    udp_answer_taken_.exchange(0);
    if (!stopping_.load()) post_command(kPdsUdpLogin);
}

void TcpPersionDiskpktmgr::on_udp_login_ack(const UdpLoginAck& answer, const std::string& sender) {
    uint32_t expected = 0;
    if (!udp_answer_taken_.compare_exchange_strong(expected, 1)) return;  // not the first answer of this cycle
    commands_.kill_timer(kDiscoveryTimer);
    endpoint_.set_server(sender, answer.tcp_port);
    post_command(kPdsConnect);
}

bool TcpPersionDiskpktmgr::connect_pds(unsigned short local_port, const std::string& local_address) {
    if (proxy_.has_link()) return true;
    const std::string ip = endpoint_.get_pds_ip();
    const uint16_t port = endpoint_.pds_port();
    USTD_LOG(ustd::log::kInfo, "[Connect PDS] pdsip = %s pdsport = %d", ip.c_str(), static_cast<int>(port));
    uint32_t link = 0;
    if (proxy_.connect(local_port, ip, port, link, local_address)) return true;
    // A link that could not even be made reports no close: without this the console would
    // never look for the server again until it restarts.
    if (!proxy_.has_link() && !stopping_.load()) {
        udp_answer_taken_.exchange(0);
        set_timer(kDiscoveryTimer, kDiscoveryPeriodMs);
    }
    return false;
}

void TcpPersionDiskpktmgr::login() {
    Packet<BvLogin, kBvLogin> packet;
    packet.token = endpoint_.token();  // never logged
    // A log-in that cannot leave means the link is going: its close restarts discovery.
    static_cast<void>(send(packet));
}

bool TcpPersionDiskpktmgr::query_all() {
    return send_head_only(kQueryParamInfo) && send_head_only(kQueryUserInfo);
}

// The state is written before the next step is posted: that step's answer writes the next
// state on another thread and must not be overwritten by this one.
void TcpPersionDiskpktmgr::on_connected() {
    commands_.kill_timer(kDiscoveryTimer);
    set_state(1);
    post_command(kPdsLogin);
}

void TcpPersionDiskpktmgr::on_closed() {
    USTD_LOG(ustd::log::kInfo, "[TcpPersionDiskpktmgr::on_closed] 与 PDS 断开连接！");
    commands_.kill_timer(kDiscoveryTimer);
    commands_.kill_timer(kKeepAliveTimer);
    set_state(0);
    start_discovery();
}

void TcpPersionDiskpktmgr::on_packet(const std::shared_ptr<PacketHead>& packet) {
    switch (packet->cmd_id) {
        case kBvLoginAck: {
            auto answer = pkt::codec::packet_cast<Packet<BvLoginAck, kBvLoginAck>>(packet);
            if (answer->result != 0) {
                set_state(2);
                return;
            }
            model_.set_pds_login_flag(answer->browse_flag);
            model_.set_pds_info(answer->version, answer->version_note);
            set_state(3);
            // Nothing waits on these: a request that cannot leave means the link is going, and
            // the next log-in sends them again.
            static_cast<void>(send_head_only(kBvKeepAlive) && query_all());
            set_timer(kKeepAliveTimer, kKeepAlivePeriodMs);
            return;
        }
        case kQueryParamInfoAck:
            process_.on_query_param_info_ack(
                pkt::codec::packet_cast<Packet<QueryParamInfoAck, kQueryParamInfoAck>>(packet)->param);
            return;
        case kQueryUserInfoAck:
            process_.on_user_info(pkt::codec::packet_cast<Packet<QueryUserInfoAck, kQueryUserInfoAck>>(packet)->users,
                                  true);
            return;
        case kNotifyUserInfo:
            process_.on_user_info(pkt::codec::packet_cast<Packet<NotifyUserInfo, kNotifyUserInfo>>(packet)->users,
                                  false);
            return;
        default:
            return;  // BvKeepAliveAck and the other peers' bodies
    }
}

template <class P>
bool TcpPersionDiskpktmgr::send(const P& packet) {
    return proxy_.send(packet);
}

bool TcpPersionDiskpktmgr::send_head_only(uint32_t type) {
    PacketHead head;
    head.cmd_id = type;
    return proxy_.send(head);
}

bool TcpPersionDiskpktmgr::update_param_info(const PdsParamInfo& params) {
    Packet<UpdateParamInfo, kUpdateParamInfo> packet;
    packet.param = PdsPktProcessHelper::to_wire(params);
    return send(packet);
}

bool TcpPersionDiskpktmgr::update_user_clear_type(const std::vector<PdsUserClearType>& users) {
    Packet<UpdateUserInfoClearType, kUpdateUserInfoClearType> packet;
    for (const PdsUserClearType& user : users) packet.users.push_back({user.user_name, user.clear_type});
    return send(packet);
}

bool TcpPersionDiskpktmgr::delete_user_info_list(const std::vector<std::string>& user_keys) {
    Packet<DeleteUserInfoList, kDeleteUserInfoList> packet;
    packet.user_keys = user_keys;
    return send(packet);
}

bool TcpPersionDiskpktmgr::query_user_info() {
    return send_head_only(kQueryUserInfo);
}

}  // namespace cy::bv
