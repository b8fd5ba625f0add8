#pragma once
// A cloud link's socket, seen from its link manager (data server, package source). It exists so
// that a manager's log-in chain, timers and reports can be tested with a fake that records the
// packets, without sockets; the real one is CloudConnector.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cybs::cloud {

template <class Head>
class CloudTransport {
public:
    using PacketHead = Head;
    using PacketPtr = std::shared_ptr<Head>;
    struct Callbacks {
        std::function<void()> connected;
        std::function<void()> closed;
        std::function<void(PacketPtr&)> packet;
    };

    virtual ~CloudTransport() = default;
    // Set once before the first connect. Owner's thread.
    virtual void set_callbacks(Callbacks callbacks) = 0;
    // Stops the callbacks for good, waiting for any that is running: the owner calls it first
    // when it goes away. Never from inside a callback.
    virtual void release_callbacks() { set_callbacks({}); }
    // Starts a connection from bind_address; false (logged) when it could not be started. The
    // outcome arrives as the connected or the closed callback. Any thread.
    virtual bool connect(const std::string& host, uint16_t port, const std::string& bind_address) = 0;
    // The link id; 0 when there is no link. Any thread.
    virtual uint32_t link_id() const = 0;
    // Whether a connection was started and has not reported yet. Any thread.
    virtual bool connecting() const { return false; }
    // Closes the link; the closed callback runs before this returns. Any thread.
    virtual void close() = 0;
    // Encodes, frames and queues one packet; false when it could not be sent. Any thread.
    [[nodiscard]] virtual bool send(const Head& packet) = 0;
};

}  // namespace cybs::cloud
