#pragma once
// The UDP side of the personal-disk link: broadcasts UdpLogin (kind 2) to the endpoint's
// broadcast target and hands every UdpLoginAck, with its sender's address, to the answer
// callback. Other datagrams are dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client2pds/client2pds_packet_io.h"
#include "persiondiskserver/PdsEndpoint.h"
#include "persiondiskserver/UdpHelper.h"

namespace cy::bv {

using PdsUdpHelper = cy::udphelper::UdpHelper<pkt::client2pds::PacketHead, pkt::client2pds::PacketIo, 0>;

class UdpPersionDiskpktmgr {
public:
    using AnswerCallback =
        std::function<void(const pkt::client2pds::UdpLoginAck& answer, const std::string& sender_address)>;

    UdpPersionDiskpktmgr(PdsEndpoint& endpoint, AnswerCallback on_answer);

    // Binds the callbacks and creates the socket on the endpoint's local address. Start-up.
    bool start();
    // Closes the socket. Shut-down.
    void stop();
    // One UdpLogin to the broadcast target; false when it did not leave. The socket is made again
    // when it is gone. Any thread.
    // The search repeats every few seconds: a datagram that cannot be sent is a Warning the
    // first time, then Debug while it fails the same way (target, reason); a send that works
    // again is logged once.
    [[nodiscard]] bool send_login();

    PdsUdpHelper& helper() { return helper_; }
    // UdpLogins that left, and answers handed to the callback (which has returned): tests compare
    // them with what a peer saw instead of waiting for a datagram that must not come. Any thread.
    uint64_t logins_sent() const { return logins_sent_.load(); }
    uint64_t answers_handled() const { return answers_handled_.load(); }

private:
    void on_packet(const std::shared_ptr<pkt::client2pds::PacketHead>& packet, const std::string& address);
    void log_send(bool sent, const std::string& target, uint16_t port, int error);

    PdsEndpoint& endpoint_;
    AnswerCallback on_answer_;
    std::mutex failure_lock_;
    // What the last send that failed reported; empty after a send. Guarded by failure_lock_.
    std::string last_failure_;
    std::atomic<uint64_t> logins_sent_{0};
    std::atomic<uint64_t> answers_handled_{0};
    PdsUdpHelper helper_;  // last: destroyed (and its callbacks ended) first
};

}  // namespace cy::bv
