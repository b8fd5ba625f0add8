/*
 * Carries encoded packets between the sockets of all transports that share one FakeNet. A send
 * encodes the packet, looks up its target address, and either keeps it as outside traffic or
 * passes it through the loss draws into the queue. Nothing queued arrives until the test calls
 * pump, which runs the target's receive callback on the calling thread. One mutex guards the
 * socket table and both lists; it is released before a callback runs, so a callback may send, open
 * or close sockets.
 */
#pragma once
// An in-process network for the NAT layer's tests: every socket of a FakeTransport gets an
// address 127.0.0.1:<n>, datagrams wait in one queue until the test delivers them (so nothing
// re-enters a sender), and a lossy link can drop, duplicate and reorder them with a fixed seed.
// Packets to addresses no socket holds (the register and session servers) are kept for the test.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "natp2p/P2pTransport.h"

namespace natp2p_test {

using cybs::natp2p::P2pPacketPtr;

struct Datagram {
    uint32_t from_socket = 0;
    std::string from_ip;
    uint16_t from_port = 0;
    std::string to_ip;
    uint16_t to_port = 0;
    std::vector<char> bytes;  // the packet as encoded (decoded again at delivery)
    uint32_t cmd_id = 0;
};

class FakeNet {
public:
    // Probabilities, each compared with a draw from [0, 1): 0 never happens and 1 always does,
    // apart from a reorder on an empty queue.
    struct Loss {
        double drop = 0, duplicate = 0, reorder = 0;
    };

    explicit FakeNet(uint32_t seed = 1) : rng_(seed) {}
    void set_loss(Loss loss) { loss_ = loss; }

    uint32_t create(cybs::natp2p::P2pTransport::Receive receive) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Ids count up from 1, which leaves 0 free to mean no socket.
        const uint32_t id = next_socket_++;
        sockets_[id] = std::move(receive);
        return id;
    }
    void close(uint32_t socket) {
        std::lock_guard<std::mutex> guard(mutex_);
        sockets_.erase(socket);
        ++closed_;
    }
    // Socket 3 has port 20003; socket_at() reverses this, so both must keep the same base.
    static uint16_t port_of(uint32_t socket) { return static_cast<uint16_t>(20000 + socket); }

    bool send(uint32_t socket, const pkt::net_p2p::PacketHead& packet, const std::string& host, uint16_t port) {
        Datagram d;
        d.from_socket = socket;
        d.from_ip = "127.0.0.1";
        d.from_port = port_of(socket);
        d.to_ip = host;
        d.to_port = port;
        d.cmd_id = packet.cmd_id;
        if (!pkt::net_p2p::PacketIo::write(packet, d.bytes)) return false;
        std::lock_guard<std::mutex> guard(mutex_);
        ++sent_;
        const uint32_t target = socket_at(host, port);
        if (target == 0) {
            // The port of a closed socket ends up here too, since socket_at() finds only open
            // ones.
            outside_.push_back(std::move(d));
            return true;
        }
        std::uniform_real_distribution<double> u(0, 1);
        // A lost datagram still reports success, as UDP gives the sender no sign of loss.
        if (u(rng_) < loss_.drop) return true;
        const bool twice = u(rng_) < loss_.duplicate;
        // The draw comes before the empty test, so a datagram that is not dropped uses it whatever
        // the queue holds, and a seed's sequence stays in step. With three waiting, the position
        // is 0 to 2, so the new one overtakes at least one.
        if (u(rng_) < loss_.reorder && !queue_.empty()) {
            std::uniform_int_distribution<size_t> at(0, queue_.size() - 1);
            queue_.insert(queue_.begin() + static_cast<ptrdiff_t>(at(rng_)), d);
        } else {
            queue_.push_back(d);
        }
        if (twice) queue_.push_back(std::move(d));
        return true;
    }

    // Delivers queued datagrams until none is left (or max); returns how many.
    size_t pump(size_t max = SIZE_MAX) {
        size_t n = 0;
        // Answers sent by a callback join the queue and are delivered in this same call, so two
        // ends that keep answering each other stop only at max.
        while (n < max) {
            Datagram d;
            cybs::natp2p::P2pTransport::Receive receive;
            uint32_t target = 0;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (queue_.empty()) break;
                d = std::move(queue_.front());
                queue_.pop_front();
                target = socket_at(d.to_ip, d.to_port);
                auto it = sockets_.find(target);
                // The socket was closed after the send: its datagram vanishes and is not counted.
                if (it == sockets_.end()) continue;
                // The copy keeps the callback alive if it closes its own socket while running.
                receive = it->second;
            }
            deliver(target, receive, d.bytes, d.from_ip, d.from_port);
            ++n;
        }
        return n;
    }

    // Hands a packet to a socket as if it came from ip:port.
    void inject(uint32_t socket, const pkt::net_p2p::PacketHead& packet, const std::string& ip, uint16_t port) {
        // Skips the queue and the loss draws, so the callback has run by the time this returns.
        // The packet is still encoded and decoded, which gives the receiver an object of its own.
        std::vector<char> bytes;
        pkt::net_p2p::PacketIo::write(packet, bytes);
        cybs::natp2p::P2pTransport::Receive receive;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = sockets_.find(socket);
            if (it == sockets_.end()) return;
            receive = it->second;
        }
        deliver(socket, receive, bytes, ip, port);
    }

    std::vector<Datagram> take_outside() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Datagram> out(outside_.begin(), outside_.end());
        outside_.clear();
        return out;
    }
    // Queued datagrams of one command, then all of them dropped (tests look at what was sent).
    size_t queued(uint32_t cmd_id) {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const Datagram& d : queue_) n += d.cmd_id == cmd_id ? 1 : 0;
        return n;
    }
    std::vector<Datagram> drain() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Datagram> out(queue_.begin(), queue_.end());
        queue_.clear();
        return out;
    }
    size_t open_sockets() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sockets_.size();
    }

private:
    // The caller must hold mutex_, which is not recursive. Port 20000 gives id 0, which is never
    // in the table, so it too means no socket.
    uint32_t socket_at(const std::string& ip, uint16_t port) const {
        if (ip != "127.0.0.1" || port < 20000) return 0;
        const uint32_t id = port - 20000u;
        return sockets_.count(id) ? id : 0;
    }
    static void deliver(uint32_t socket, const cybs::natp2p::P2pTransport::Receive& receive,
                        const std::vector<char>& bytes, const std::string& ip, uint16_t port) {
        P2pPacketPtr packet;
        if (!pkt::net_p2p::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet)) return;
        receive(socket, packet, ip, port);
    }

    std::mutex mutex_;
    std::mt19937 rng_;
    Loss loss_;
    uint32_t next_socket_ = 1;
    std::map<uint32_t, cybs::natp2p::P2pTransport::Receive> sockets_;
    std::deque<Datagram> queue_;
    std::deque<Datagram> outside_;
    uint64_t sent_ = 0;
    uint32_t closed_ = 0;
};

class FakeTransport : public cybs::natp2p::P2pTransport {
public:
    explicit FakeTransport(FakeNet& net) : net_(net) {}
    uint32_t create(Receive receive) override { return net_.create(std::move(receive)); }
    bool send(uint32_t socket, const pkt::net_p2p::PacketHead& packet, const std::string& host,
              uint16_t port) override {
        return net_.send(socket, packet, host, port);
    }
    void close(uint32_t socket) override { net_.close(socket); }
    uint16_t local_port(uint32_t socket) override { return FakeNet::port_of(socket); }

private:
    // Not owned: the net must outlive the transport.
    FakeNet& net_;
};

}  // namespace natp2p_test
