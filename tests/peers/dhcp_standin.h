// A stand-in for a PC's boot ROM asking a DHCP server on loopback: the server under test answers
// a DISCOVER at its configured broadcast address and client port (ControlServer.ini DhcpBroadcast
// and DhcpClientPort), where this stand-in listens. It sends a DISCOVER (BOOTREQUEST, the card in
// chaddr, the cookie, option 53) and reads the OFFER of that exchange: the address offered and
// the boot file. Written from the protocol, independent of the server's codec. One thread at a
// time.
#pragma once

#include <cstdint>
#include <string>

namespace peers {

class DhcpStandin {
public:
    struct Offer {
        uint32_t address = 0;  // yiaddr, host order; 0: no OFFER came
        std::string boot_file;
    };

    // Listens on listen_ip:client_port; ok() says whether it could.
    DhcpStandin(const std::string& listen_ip, uint16_t client_port);
    ~DhcpStandin();
    DhcpStandin(const DhcpStandin&) = delete;
    DhcpStandin& operator=(const DhcpStandin&) = delete;

    bool ok() const { return fd_ >= 0; }

    // The OFFER to a DISCOVER of `card` (12 hexadecimal digits) sent to server_ip:server_port,
    // waited for at most wait_ms; address 0 when none came.
    Offer discover(const std::string& card, const std::string& server_ip, uint16_t server_port, int wait_ms);

private:
    int fd_ = -1;
    uint32_t xid_ = 0x51D0C0DE;
};

}  // namespace peers
