#pragma once
// The few sockets that the sessions the register server's notices make share. A notice can be
// forged in the register server's name by anyone on the server's network, so what it makes must
// cost memory only: such a session registers with the session server, punches and carries its
// stream from one of these sockets, chosen at random, instead of from a socket of its own. What
// reaches a shared socket is told apart by the session key it names (the session server's answer,
// punching tests and their answers, the stream's acknowledgements), else by the peer address the
// session server gave the session (the stream's fragments, the close).
//
// Any thread; one lock, never held while a session runs.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "net_p2p/net_p2p_packet_io.h"

namespace cybs::natp2p {

class SharedSessionSockets {
public:
    explicit SharedSessionSockets(size_t count);
    // A socket for a new session; `open` makes one while fewer than `count` are open. 0 when
    // none could be made.
    uint32_t pick(const std::function<uint32_t()>& open);
    bool owns(uint32_t socket) const;
    // What tells session `id`'s packets on `socket` apart: its key, and once the session server
    // named it, its peer's address (false when another session of that socket has that peer).
    void name_key(uint32_t id, uint32_t socket, const std::string& key);
    bool name_peer(uint32_t id, uint32_t socket, const std::string& ip, uint16_t port);
    void forget(uint32_t id);
    // The session a packet that reached a shared socket is for; 0 when none.
    uint32_t route(uint32_t socket, const pkt::net_p2p::PacketHead& packet, const std::string& ip,
                   uint16_t port) const;
    // The sockets, handed over for closing.
    std::vector<uint32_t> take_sockets();

private:
    struct Names {
        uint32_t socket = 0;
        std::string key;
        std::string ip;
        uint16_t port = 0;
    };
    using PeerName = std::tuple<uint32_t, std::string, uint16_t>;

    const size_t count_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> sockets_;                                  // guarded by mutex_
    std::minstd_rand rng_;                                            // guarded by mutex_
    std::map<std::pair<uint32_t, std::string>, uint32_t> by_key_;    // (socket, key) -> id; mutex_
    std::map<PeerName, uint32_t> by_peer_;                            // (socket, ip, port) -> id; mutex_
    std::unordered_map<uint32_t, Names> names_;                       // id -> its names; mutex_
};

}  // namespace cybs::natp2p
