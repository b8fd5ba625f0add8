/*
 * Sends one UdpLogin per call over a socket made on demand and passes UdpLoginAck datagrams to the
 * callback given at construction. Sends may come from different threads and answers arrive on a
 * UDP worker, so the last failure text sits under a lock and the counters are atomic.
 */
#include "persiondiskserver/UdpPersionDiskpktmgr.h"

#include <cerrno>
#include <utility>

#include "ustd/log.h"

namespace cy::bv {

using namespace pkt::client2pds;

UdpPersionDiskpktmgr::UdpPersionDiskpktmgr(PdsEndpoint& endpoint, AnswerCallback on_answer)
    : endpoint_(endpoint), on_answer_(std::move(on_answer)) {}

bool UdpPersionDiskpktmgr::start() {
    // The callbacks go in before the socket exists, because a datagram that arrives with no
    // callback set is lost.
    helper_.set_callbacks(
        [this](unsigned, const std::shared_ptr<PacketHead>& packet, const std::string& address, unsigned short) {
            on_packet(packet, address);
        },
        nullptr);  // a closed socket is made again at the next broadcast
    return helper_.ensure_link(endpoint_.bind_address(), 0) != 0;
}

void UdpPersionDiskpktmgr::stop() {
    helper_.close_link();
}

bool UdpPersionDiskpktmgr::send_login() {
    Packet<UdpLogin, kUdpLogin> packet;
    packet.token = endpoint_.token();
    packet.kind = 2;
    const uint32_t link = helper_.ensure_link(endpoint_.bind_address(), 0);
    const std::string target = endpoint_.broadcast_address();
    const uint16_t port = endpoint_.udp_port();
    // Cleared so that the log cannot show an errno left by an earlier call; with no link the send
    // is skipped and -1 stands for "no socket".
    errno = 0;
    const bool sent = link != 0 && PdsUdpHelper::send_packet(link, packet, target, port);
    log_send(sent, target, port, link == 0 ? -1 : errno);
    if (sent) logins_sent_.fetch_add(1);
    return sent;
}

void UdpPersionDiskpktmgr::log_send(bool sent, const std::string& target, uint16_t port, int error) {
    const std::string where = target + ":" + std::to_string(port);
    const std::string reason = error < 0 ? "no socket" : "errno=" + std::to_string(error);
    const std::string failure = sent ? std::string() : where + " not sent (" + reason + ")";
    std::string before;
    {
        std::lock_guard<std::mutex> guard(failure_lock_);
        // A successful send stores an empty text here, so the same failure afterwards counts as
        // new: errno=101 twice logs Warning then Debug, but with a success in between it logs
        // Warning both times.
        before = std::exchange(last_failure_, failure);
    }
    if (sent) {
        if (!before.empty())
            USTD_LOG(ustd::log::kInfo, "[PersionDisk] UdpLogin to %s sent again", where.c_str());
        return;
    }
    USTD_LOG(failure == before ? ustd::log::kDebug : ustd::log::kWarning,
             "[PersionDisk] UdpLogin to %s", failure.c_str());
}

void UdpPersionDiskpktmgr::on_packet(const std::shared_ptr<PacketHead>& packet, const std::string& address) {
    auto answer = pkt::codec::packet_cast<Packet<UdpLoginAck, kUdpLoginAck>>(packet);
    if (!answer) {
        USTD_LOG(ustd::log::kDebug, "[PersionDisk] datagram 0x%08x from %s dropped", packet->cmd_id, address.c_str());
        return;
    }
    if (on_answer_) on_answer_(*answer, address);
    answers_handled_.fetch_add(1);
}

}  // namespace cy::bv
