#pragma once
// A UDP socket of one framed packet family that hands every decoded datagram, with the sender's
// address and port, to a callback. The gateway client and the speed test each use one
// instantiation (IbgUdpHelper, Lsvsudphelper). Callback on UDP workers.
#include <functional>
#include <memory>
#include <string>

#include "net/udp_framework.h"

namespace cyhdbs::nethelper {

template <class Head, class Io>
class CallbackUdpHelper : public cy::net::UdpFramework<Head, Io, 0> {
public:
    using PacketPtr = std::shared_ptr<Head>;
    using Receive = std::function<void(uint32_t, PacketPtr&, const std::string&, uint16_t)>;
    explicit CallbackUdpHelper(Receive receive) : receive_(std::move(receive)) {}
    ~CallbackUdpHelper() override { this->detach(); }

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override {
        if (receive_) receive_(id, packet, ip != nullptr ? ip : "", port);
    }

private:
    Receive receive_;
};

}  // namespace cyhdbs::nethelper
