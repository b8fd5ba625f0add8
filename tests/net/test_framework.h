/*
 * Forwards the framework's virtual callbacks to std::function members, so a test supplies lambdas
 * instead of deriving a class; an event whose member is empty is silently ignored.
 */
#pragma once
// A TcpFramework over the test family whose handlers are set by each test before any
// link exists.
#include <functional>

#include "net/tcp_framework.h"
#include "test_codec.h"

namespace nettest {

// Base can be any template of the same shape, so one set of handlers serves other transports too.
template <int N, template <class, class, int> class Base = cy::net::TcpFramework>
class TestFramework : public Base<PacketHead, PacketIo, N> {
public:
    using Framework = Base<PacketHead, PacketIo, N>;
    using PacketPtr = typename Framework::PacketPtr;

    explicit TestFramework(uint32_t max_body = cy::net::kDefaultMaxBodyLength) : Framework(max_body) {}
    // Detaches here, while the handler members still exist; in the base destructor they would
    // already be destroyed. The this-> is needed because the base depends on template parameters.
    ~TestFramework() override { this->detach(); }

    // Read without a lock when an event arrives, so reassigning one while links are live would be
    // a data race.
    std::function<void(uint32_t, uint32_t)> accepted;
    std::function<void(uint32_t)> connected;
    std::function<void(uint32_t)> closed;
    std::function<void(uint32_t, PacketPtr&)> packet;

    void on_accepted(uint32_t listening, uint32_t id) override {
        if (accepted) accepted(listening, id);
    }
    void on_connected(uint32_t id) override {
        if (connected) connected(id);
    }
    void on_closed(uint32_t id) override {
        if (closed) closed(id);
    }
    void on_packet(uint32_t id, PacketPtr& p) override {
        if (packet) packet(id, p);
    }
};

}  // namespace nettest
