/*
 * Turns datagrams into handler calls and answers into datagrams for the diskless UDP protocol.
 * Handlers are registered first, then init opens the socket and keeps its id; from then on on_recv
 * decodes each datagram and on_packet looks up the handler by command id. Handlers answer through
 * the send functions, passing back the link they were given. What cannot be decoded is logged
 * under limits shared by all senders and per sender.
 */
#include "cs/commudp/CommonUdpNet.h"

#include "net/hex_dump.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace net::commudp {

// Created on first use and never deleted, so a pool thread still inside a handler at process exit
// does not lose the object under it.
CommonUdpNet& CommonUdpNet::instance() {
    static std::mutex lock;
    static CommonUdpNet* endpoint = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (endpoint == nullptr) endpoint = new CommonUdpNet();
    return *endpoint;
}

void CommonUdpNet::set_handler(uint32_t cmd_id, Handler handler) { handlers_[cmd_id] = std::move(handler); }

bool CommonUdpNet::init(const std::string& ip, uint16_t port) {
    USTD_LOG(ustd::log::kInfo, "common ip:%s,port:%u.", ip.c_str(), static_cast<unsigned>(port));
    // Running already (a role switch tried again after a later step failed): nothing to do.
    if (socket_id_.load() != 0) return true;
    const uint32_t id = ustd::net::asio::udp_create(
        ip, port, callbacks(), ustd::net::asio::udp::kBroadcast | ustd::net::asio::udp::kBindInterface);
    // Id 0 means no socket; socket_id_ stays 0, so a later init tries again.
    if (id == 0) {
        USTD_LOG(ustd::log::kError, "create common udp linker failed.");
        return false;
    }
    socket_id_.store(id);
    return true;
}

void CommonUdpNet::uninit() {
    // The exchange takes the id and clears it in one step: a second uninit gets 0 and closes
    // nothing, and init can open a new socket afterwards.
    const uint32_t id = socket_id_.exchange(0);
    if (id != 0) ustd::net::asio::udp::UdpPool::instance().close(id);
}

bool CommonUdpNet::send_packet(uint32_t link, const pkt::commudp::PacketHead& packet, const std::string& address,
                               uint16_t port) {
    return BasicUdpFramework::send_packet(link, packet, address, port);
}

// With broadcast set, address is ignored.
bool CommonUdpNet::send_packet_to(uint32_t link, const pkt::commudp::PacketHead& packet, uint16_t port, bool broadcast,
                                  const std::string& address) {
    return send_packet(link, packet, broadcast ? broadcast_address_ : address, port);
}

bool CommonUdpNet::reply_packet(uint32_t link, const pkt::commudp::PacketHead& packet, uint16_t port, bool broadcast,
                                const std::string& address) {
    return instance().send_packet_to(link, packet, port, broadcast, address);
}

void CommonUdpNet::on_closed(uint32_t) { USTD_LOG(ustd::log::kInfo, "common udp closed."); }

void CommonUdpNet::on_unknown_packet(uint32_t id, std::vector<char>& bytes) {
    USTD_LOG(ustd::log::kWarning, "unknow packet, size=%u, linker=0x%08x.", static_cast<unsigned>(bytes.size()), id);
    close(id);
}

void CommonUdpNet::on_recv(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) {
    PacketPtr packet;
    if (pkt::commudp::PacketIo::read(data, count, packet)) {
        on_packet(id, packet, ip, port);
        return;
    }
    // Anyone can send these: the lines go through the sender's budget, the dumps are capped.
    // A stray datagram is its sender's matter: Warning, naming the sender.
    USTD_LOG_PEER(ip, ustd::log::kWarning, "[ID=0x%08x] read nm packet exception, size=%u, from %s:%u", id, count, ip,
                  static_cast<unsigned>(port));
    bool dump = false;
    uint32_t left_out = 0;
    {
        std::lock_guard<std::mutex> guard(dump_lock_);
        const int64_t second = static_cast<int64_t>(ustd::Clock::tick_count() / 1000);
        // The count restarts with the first bad datagram of a new second. With 12 in one second, 5
        // are dumped and 7 counted; the 7 are reported when the next bad one arrives in another
        // second, however much later. The logging itself happens after the lock is released.
        if (second != dump_second_) {
            left_out = dumps_left_out_;
            dump_second_ = second;
            dumps_in_second_ = 0;
            dumps_left_out_ = 0;
        }
        dump = dumps_in_second_ < kDumpsPerSecond;
        if (dump) {
            ++dumps_in_second_;
        } else {
            ++dumps_left_out_;
        }
    }
    if (left_out > 0) USTD_LOG(ustd::log::kWarning, "%u hex dumps of bad diskless datagrams left out", left_out);
    if (dump) cy::net::log_hex_dump(data, count, 64, ustd::log::kWarning);
    USTD_LOG_PEER(ip, ustd::log::kWarning, "[ID=0x%08x] read nm packet exception end", id);
}

void CommonUdpNet::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    // find, not operator[], which would insert into a map that several threads read without a
    // lock.
    auto it = handlers_.find(packet->cmd_id);
    if (it == handlers_.end()) return;
    const Handler handler = it->second;
    handler(id, packet, ip, port);
}

}  // namespace net::commudp
