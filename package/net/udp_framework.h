#pragma once
// The UDP transport templates: bind one UDP socket of the pool to one packet family, one
// packet per datagram, no per-socket buffer.
//   cy::net::UdpFramework<Head, Io, N>      12-byte frame around each packet
//   cy::net::UdpP2pFramework<Head, Io, N>   framed, and also hands over the raw datagram
//   cy::net::diskless::UdpFramework         the bare packet, broadcast allowed
// A service derives, implements on_closed and on_packet, keeps one live object, creates
// its socket with udp_create and sends with send_packet.
//
// Threads: on_recv and on_packet run on UDP workers, several at once for one socket and
// not necessarily in arrival order; on_closed runs on the thread that closed the socket.
// The lines written while one datagram is handled form one group of its sender's log budget
// (ustd::log::PeerLines).
// A derived class calls detach() first in its destructor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/guarded_target.h"
#include "net/hex_dump.h"
#include "net/net_head.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace cy::net {

struct FramedUdpPolicy {
    static constexpr bool kFramed = true;
    static constexpr uint32_t kCreateOptions = 0;
};
struct BareUdpPolicy {
    static constexpr bool kFramed = false;
    static constexpr uint32_t kCreateOptions = ustd::net::asio::udp::kBroadcast;
};

namespace detail {

// Decodes one datagram from ip:port into a packet; false when it is dropped (the refusal is
// logged as Warnings naming the sender, within its log budget). Any thread.
template <class Head, class Io, bool Framed>
bool decode_datagram(uint32_t id, const char* data, uint32_t n, std::shared_ptr<Head>& packet, const char* ip,
                     uint16_t port) {
    const char* what = nullptr;  // the refusal, when there is one
    const char* body = data;
    uint32_t size = n;
    NetFrame frame;
    if constexpr (!Framed) {
        if (!Io::read(data, n, packet)) what = "nm";
    } else {
        if (n < kNetHeadSize) return false;
        NetHead head;
        uint32_t pos = 0;
        if (!read_net_head(data, n, pos, head)) return false;
        // A short datagram is dropped quietly; an absurd length is a malformed frame.
        if (head.length < 0x80000000u && n - kNetHeadSize < head.length) return false;
        pos = 0;
        if (!unpack_frame(data, n, pos, frame)) {
            what = "tcp";
            size = 0;  // no dump of a frame that does not unpack
        } else {
            body = frame.body.data();
            size = static_cast<uint32_t>(frame.body.size());
            if (!Io::read(body, size, packet)) what = "nm";
        }
    }
    if (what == nullptr) return true;
    const std::string sender = std::string(ip != nullptr ? ip : "unknown") + ":" + std::to_string(port);
    log_refused_packet(ip != nullptr ? ip : "unknown", id, what, size != 0 ? size : n, body, size, sender.c_str());
    return false;
}

// Encodes one packet as the datagram bytes (framed or bare). Any thread.
template <class Head, class Io, bool Framed>
bool encode_datagram(const Head& packet, std::vector<char>& out) {
    if constexpr (!Framed) {
        return Io::write(packet, out);
    } else {
        NetFrame frame;
        frame.mark = kMarkGeneral;
        if (!Io::write(packet, frame.body)) return false;
        return pack_frame(out, frame);
    }
}

}  // namespace detail

template <class Head, class Io, int N, class Policy = FramedUdpPolicy>
class BasicUdpFramework {
public:
    using PacketHead = Head;
    using PacketPtr = std::shared_ptr<Head>;

    BasicUdpFramework() { gate().set(this); }
    virtual ~BasicUdpFramework() { detach(); }
    BasicUdpFramework(const BasicUdpFramework&) = delete;
    BasicUdpFramework& operator=(const BasicUdpFramework&) = delete;

    virtual void on_closed(uint32_t id) = 0;
    virtual void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) = 0;
    // Not called by the receive path (a bad datagram is only dropped); kept for services.
    virtual void on_unknown_packet(uint32_t id, std::vector<char>& bytes) {
        (void)bytes;
        ustd::net::asio::udp::UdpPool::instance().close(id);
    }
    // The receive path. Worker only.
    virtual void on_recv(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) {
        PacketPtr packet;
        if (detail::decode_datagram<Head, Io, Policy::kFramed>(id, data, count, packet, ip, port)) {
            on_packet(id, packet, ip, port);
        }
    }

    static ustd::net::asio::UdpCallbacks callbacks() {
        ustd::net::asio::UdpCallbacks cb;
        cb.closed = &pool_closed;
        cb.received = &pool_received;
        return cb;
    }
    // A bound socket with this instantiation's callbacks; 0 on failure. Any thread.
    static uint32_t udp_create(const std::string& host, uint16_t port) {
        return ustd::net::asio::udp_create(host, port, callbacks(), Policy::kCreateOptions);
    }
    // Encodes (and frames) one packet and sends it as one datagram. Any thread.
    [[nodiscard]] static bool send_packet(uint32_t id, const Head& packet, const std::string& host, uint16_t port) {
        std::vector<char> bytes;
        if (!detail::encode_datagram<Head, Io, Policy::kFramed>(packet, bytes)) return false;
        return ustd::net::asio::udp_send(id, bytes.data(), static_cast<uint32_t>(bytes.size()), host, port);
    }
    static void close(uint32_t id) { ustd::net::asio::udp::UdpPool::instance().close(id); }

protected:
    // Call first in the derived destructor; never from inside a callback.
    void detach() {
        if (gate().is(this)) gate().set(nullptr);
    }

private:
    static GuardedTarget<BasicUdpFramework>& gate() {
        static auto* g = new GuardedTarget<BasicUdpFramework>;
        return *g;
    }
    static void pool_received(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) {
        // Anyone can send a datagram: every line its handling writes is one group of the
        // sender's log budget.
        ustd::log::PeerLines lines(ip != nullptr ? ip : "unknown");
        TargetReader<BasicUdpFramework> reader(gate());
        if (BasicUdpFramework* target = reader.get()) {
            target->on_recv(id, data, count, ip, port);
        } else {
            close(id);
        }
    }
    static void pool_closed(uint32_t id) {
        TargetReader<BasicUdpFramework> reader(gate());
        if (BasicUdpFramework* target = reader.get()) target->on_closed(id);
    }
};

// Framed datagrams of the general families.
template <class Head, class Io, int N>
using UdpFramework = BasicUdpFramework<Head, Io, N, FramedUdpPolicy>;

// Framed like FramedUdpPolicy, as a type of its own: the peer-to-peer framework keeps a callback
// gate apart from a UdpFramework of the same family and number.
struct FramedP2pUdpPolicy : FramedUdpPolicy {};

// Framed datagrams; after each delivered packet also the whole datagram as received.
template <class Head, class Io, int N>
class UdpP2pFramework : public BasicUdpFramework<Head, Io, N, FramedP2pUdpPolicy> {
public:
    using PacketHead = Head;
    using PacketPtr = std::shared_ptr<Head>;

    virtual void on_raw_datagram(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) = 0;
    void on_recv(uint32_t id, const char* data, uint32_t count, const char* ip, uint16_t port) override {
        PacketPtr packet;
        if (!detail::decode_datagram<Head, Io, true>(id, data, count, packet, ip, port)) return;
        this->on_packet(id, packet, ip, port);
        on_raw_datagram(id, data, count, ip, port);
    }
};

}  // namespace cy::net
