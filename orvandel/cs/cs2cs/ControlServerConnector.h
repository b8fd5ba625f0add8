#pragma once
// A secondary server's TCP link to the main server's control server (pkt::cs2cs over the
// diskless transport, mark 0xFDFD). One link at a time: the first attempt is made 2000 ms after
// start on the shared timer thread, and every close (also of an attempt that failed or could not
// even be started) arms the next attempt 2000 ms later, without limit. The session above it
// binds the three callbacks.
//
// Threads: on_connected, on_closed and on_packet run on TCP workers (on_closed also on whichever
// thread closed the link); connect_by_config runs on the shared timer thread; start, close,
// send_packet and stop may be called from any thread, stop never from inside a callback.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cs2cs/cs2cs_packet_io.h"
#include "diskless_net_framework/tcp_framework.h"

namespace net::cs2cs {

// Its own instantiation: the main server's listener of the same family may live in the same
// process (tests run both sides in one).
using ControlServerConnectorTransport = cy::net::diskless::TcpFramework<pkt::cs2cs::PacketHead, pkt::cs2cs::PacketIo, 1>;

class ControlServerConnector : public ControlServerConnectorTransport {
public:
    using Framework = ControlServerConnectorTransport;
    using PacketCallback = std::function<void(uint32_t, PacketPtr&)>;
    using ConnectedCallback = std::function<void()>;
    using ClosedCallback = std::function<void(uint32_t)>;
    // The family's bodies are empty or one u32.
    static constexpr uint32_t kMaxBody = 64;

    ControlServerConnector();
    ~ControlServerConnector() override;
    ControlServerConnector(const ControlServerConnector&) = delete;
    ControlServerConnector& operator=(const ControlServerConnector&) = delete;

    // Keeps the main server's address and arms the first attempt; always true.
    bool start(const std::string& ip, uint16_t port);
    // The reconnect timer: runs once, then tries a link unless one is up.
    void connect_by_config(unsigned int timer_id);
    // Creates the link and starts connecting it; nothing when a link exists. An attempt that
    // cannot be made counts as a close.
    void connect_control_server(const std::string& ip, uint16_t port);
    // Closes the current link; its close arrives as on_closed.
    void close();
    // Sends on the current link; false (logged) when the send fails, false quietly without a link.
    [[nodiscard]] bool send_packet(const pkt::cs2cs::PacketHead& packet);
    // Ends the cycle: no further attempts; the link is closed without reporting the close.
    void stop();

    uint32_t link_id() const;
    bool connected() const;

    void on_connected(uint32_t link) override;
    void on_closed(uint32_t link) override;
    void on_packet(uint32_t link, PacketPtr& packet) override;
    // Data of no packet of this family: dropped quietly (the transport closes the link).
    void on_unknown_packet(uint32_t link, std::vector<char>& bytes) override;

protected:
    void set_callbacks(ConnectedCallback connected, ClosedCallback closed, PacketCallback packet);

private:
    // A link (or attempt) ended: the closed callback, then the next attempt in 2000 ms.
    void link_lost(uint32_t link, ClosedCallback closed);
    void rearm_reconnect();

    mutable std::mutex mutex_;
    uint32_t link_id_ = 0;              // guarded by mutex_
    std::string ip_;                    // guarded by mutex_
    uint16_t port_ = 0;                 // guarded by mutex_
    bool connected_ = false;            // guarded by mutex_
    uint32_t reconnect_timer_id_ = 0;   // guarded by mutex_
    bool stopped_ = false;              // guarded by mutex_
    ConnectedCallback connected_callback_;  // guarded by mutex_
    ClosedCallback closed_callback_;        // guarded by mutex_
    PacketCallback packet_callback_;        // guarded by mutex_
};

}  // namespace net::cs2cs
