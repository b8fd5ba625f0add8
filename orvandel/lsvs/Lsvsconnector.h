#pragma once
// The data-server link's TCP endpoint: one outgoing link at a time to the chosen data server,
// speaking the data server family. The link manager (Lsvservertcpmgr) owns it and receives its
// connected, closed and packet events through callbacks, on the TCP worker that delivers them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "lsvs/LsvsTransport.h"
#include "net/tcp_framework.h"

namespace cybs::lsvs {

using LsvsTcpFramework = cy::net::TcpFramework<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo, 0>;

class Lsvsconnector : public LsvsTransport, public LsvsTcpFramework {
public:
    using PacketPtr = LsvsTransport::PacketPtr;
    Lsvsconnector() = default;
    ~Lsvsconnector() override;

    void set_callbacks(Callbacks callbacks) override;
    bool connect(const std::string& host, uint16_t port, const std::string& bind_address) override;
    uint32_t link_id() const override { return link_id_.load(); }
    // Whether a connection was started and has not reported yet. Any thread.
    bool connecting() const override { return connecting_.load(); }
    void close() override;
    bool send(const pkt::lsvsbsibs::PacketHead& packet) override;

protected:
    void on_connected(uint32_t id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;
    // A refused frame is logged and the link closed by the template.

private:
    Callbacks callbacks_;  // set before the first connect, read-only afterwards
    std::atomic<uint32_t> link_id_{0};
    std::atomic<bool> connecting_{false};
    std::mutex address_lock_;
    std::string host_;    // guarded by address_lock_
    uint16_t port_ = 0;   // guarded by address_lock_
};

}  // namespace cybs::lsvs
