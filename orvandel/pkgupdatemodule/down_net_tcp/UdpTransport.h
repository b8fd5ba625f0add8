#pragma once
// The block transfer protocol inside NAT traversal sessions: packets framed as on TCP (12-byte
// head, mark 0xF0F0) and handed to the NAT layer's session send; received datagrams are cut and
// decoded here and reach the download's packet callback. The NAT layer sits behind an
// interface and is null until that layer installs itself: sends then fail and start only
// records the callbacks.
//
// Threads: set_layer and start at module start; send_packet from task threads; on_datagram
// and the session events on the NAT layer's threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "down/down_packet_io.h"

namespace down::udp {

using PacketPtr = std::shared_ptr<pkt::down::PacketHead>;
// A packet of a session with the session's peer, so that what peers can fill is shared per address.
using PacketCallback =
    std::function<void(uint32_t session_id, PacketPtr& packet, const std::string& peer_ip, uint16_t peer_port)>;
using ConnectedCallback = std::function<void(uint32_t session_id, uint32_t ip, uint16_t port, uint32_t peer_id)>;
using ClosedCallback = std::function<void(uint32_t session_id, uint32_t peer_id)>;

struct Endpoints {
    std::string register_host;  // NAT register server
    uint16_t register_port = 0;
    std::string session_host;   // NAT session server
    uint16_t session_port = 0;
    std::string local_host = "0.0.0.0";
    uint32_t p2p_id = 0;  // this server's id: the bar id
};

// What the download needs of the NAT traversal layer.
class NatSessionLayer {
public:
    // The datagram's sender (the session's peer) comes with it: the log lines it may cause and
    // the turns and places its requests take are its address's.
    using DatagramCallback = std::function<void(uint32_t session_id, const char* data, uint32_t length,
                                                const std::string& peer_ip, uint16_t peer_port)>;
    virtual ~NatSessionLayer() = default;
    virtual bool start(const Endpoints& endpoints, DatagramCallback on_datagram, ConnectedCallback on_connected,
                       ClosedCallback on_closed) = 0;
    [[nodiscard]] virtual bool send(uint32_t session_id, const std::vector<char>& bytes) = 0;
};

// Installs (or removes, with null) the NAT layer. Module start.
void set_layer(std::shared_ptr<NatSessionLayer> layer);
// Starts the layer with the callbacks; true whatever the layer answered.
bool start(const Endpoints& endpoints, PacketCallback on_packet, ConnectedCallback on_connected,
           ClosedCallback on_closed);
// Encodes, frames and sends one packet; false when it does not encode or no layer is installed.
[[nodiscard]] bool send_packet(uint32_t session_id, const pkt::down::PacketHead& packet);
// The receive path the layer calls: every whole frame of the datagram is decoded and passed on;
// a frame that does not decode is logged and the rest of the datagram dropped.
void on_datagram(uint32_t session_id, const char* data, uint32_t length, const std::string& peer_ip,
                 uint16_t peer_port);

}  // namespace down::udp
