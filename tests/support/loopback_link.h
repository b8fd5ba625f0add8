#pragma once
// A TCP link from a chosen loopback address: the server tells PCs apart by their address, so a
// test or bench stands in for many PCs from 127.0.0.0/8 on one machine. And the listener a
// stand-in server takes such links on, and a port where links are refused.
#include <cstdint>
#include <string>

namespace support {

// A blocking TCP link from `source` (host order, an address of 127.0.0.0/8) to 127.0.0.1:port; the
// descriptor, which the caller closes, or -1 when the bind or the connect failed.
int connect_from(uint32_t source, uint16_t port);
// The same to `target`:port (host order), from an address of the caller's network namespace.
int connect_from(uint32_t source, uint16_t port, uint32_t target);
// The same from an address written as text ("127.0.0.5"); -1 when it is not an IPv4 address.
int connect_from(const std::string& source, uint16_t port);

// A TCP listener on 127.0.0.1:port; with port 0 the kernel chooses one, which `port` then
// receives. The descriptor, which the caller closes, or -1 when it cannot listen. A port a test
// closed a moment ago may be listened on again.
int listen_on_loopback(uint16_t& port, int backlog = 4);

// A port on 127.0.0.1 where TCP links are refused, for the object's life: a socket bound to a port
// of the system's choice that never listens, so that no other socket takes the port meanwhile (a
// port found free and closed may be anyone's by the time it is dialled). port() is 0 when no
// socket could be bound.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace support
