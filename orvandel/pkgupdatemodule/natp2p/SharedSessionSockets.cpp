/*
 * Lets several sessions share a small pool of sockets and finds the session that an arriving
 * packet belongs to. pick hands out a socket; name_key and name_peer then record, per socket, the
 * session's key and its peer's address. route looks a packet up by the key it carries or, for
 * packets that carry none, by its sender's address. names_ keeps what each session was given, so
 * that forget can find its map entries again.
 */
#include "natp2p/SharedSessionSockets.h"

#include <optional>

namespace cybs::natp2p {

using namespace pkt::net_p2p;

namespace {

// The session key a packet names, for the packets that name one.
std::optional<std::string> key_of(const PacketHead& packet) {
    using pkt::codec::packet_cast;
    switch (packet.cmd_id) {
        case kNotifySessionInfo:
            if (const auto* p = packet_cast<Packet<NotifySessionInfo, kNotifySessionInfo>>(packet)) return p->session_id;
            return std::nullopt;
        case kP2pPunchingTest:
            if (const auto* p = packet_cast<Packet<P2pPunchingTest, kP2pPunchingTest>>(packet)) return p->session_id;
            return std::nullopt;
        case kP2pPunchingTest | kAckBit:
            if (const auto* p = packet_cast<Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit>>(packet)) {
                return p->session_id;
            }
            return std::nullopt;
        case kP2pKeepAlive:
            if (const auto* p = packet_cast<Packet<P2pKeepAlive, kP2pKeepAlive>>(packet)) return p->session_id;
            return std::nullopt;
        // Unlisted commands and failed casts both give no key, which makes route fall back to the
        // sender's address.
        default:
            return std::nullopt;
    }
}

}  // namespace

SharedSessionSockets::SharedSessionSockets(size_t count) : count_(count == 0 ? 1 : count), rng_(std::random_device{}()) {}

uint32_t SharedSessionSockets::pick(const std::function<uint32_t()>& open) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sockets_.size() < count_) {
        // Opened under the lock: a few times in the process's life.
        if (const uint32_t socket = open(); socket != 0) {
            sockets_.push_back(socket);
            return socket;
        }
    }
    // Reached when the pool is full or open failed. A failed open still yields an older socket if
    // there is one; with none, size() - 1 would wrap around, so 0 is returned first.
    if (sockets_.empty()) return 0;
    return sockets_[std::uniform_int_distribution<size_t>(0, sockets_.size() - 1)(rng_)];
}

bool SharedSessionSockets::owns(uint32_t socket) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (uint32_t s : sockets_) {
        if (s == socket) return true;
    }
    return false;
}

void SharedSessionSockets::name_key(uint32_t id, uint32_t socket, const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    Names& names = names_[id];
    names.socket = socket;
    if (!names.key.empty()) return;
    // The key is noted only if this session won the (socket, key) entry. If another session holds
    // it, names.key stays empty and forget leaves that session's entry alone.
    if (by_key_.emplace(std::make_pair(socket, key), id).second) names.key = key;
}

bool SharedSessionSockets::name_peer(uint32_t id, uint32_t socket, const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> guard(mutex_);
    Names& names = names_[id];
    names.socket = socket;
    if (!names.ip.empty()) return true;
    if (!by_peer_.emplace(PeerName{socket, ip, port}, id).second) return false;
    names.ip = ip;
    names.port = port;
    return true;
}

void SharedSessionSockets::forget(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = names_.find(id);
    if (it == names_.end()) return;
    const Names& names = it->second;
    if (!names.key.empty()) by_key_.erase(std::make_pair(names.socket, names.key));
    if (!names.ip.empty()) by_peer_.erase(PeerName{names.socket, names.ip, names.port});
    names_.erase(it);
}

uint32_t SharedSessionSockets::route(uint32_t socket, const PacketHead& packet, const std::string& ip,
                                     uint16_t port) const {
    const std::optional<std::string> key = key_of(packet);
    std::lock_guard<std::mutex> guard(mutex_);
    // A packet with a key is judged by the key alone: an unknown key gives 0, even if the sender's
    // address is known.
    if (key) {
        auto it = by_key_.find(std::make_pair(socket, *key));
        return it == by_key_.end() ? 0 : it->second;
    }
    auto it = by_peer_.find(PeerName{socket, ip, port});
    return it == by_peer_.end() ? 0 : it->second;
}

std::vector<uint32_t> SharedSessionSockets::take_sockets() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<uint32_t> out;
    out.swap(sockets_);
    return out;
}

}  // namespace cybs::natp2p
