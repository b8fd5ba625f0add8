#pragma once
// The DHCP and PXE answerer for the diskless PCs' boot ROMs. It keeps no address pool: every
// request is answered (or not) at once from the client registry's two look-ups, naming this
// server as next server and the registry's boot file. A DISCOVER is answered with 26 copies of
// a broadcast reply without message type (boot ROMs in the field take it); REQUEST gets an ACK
// or NAK and INFORM an ACK, sent to the sender or broadcast when the sender has no address yet.
// The socket binds the wildcard address tied to the interface that holds the server address, so
// broadcasts arrive and leave there. The client port and the broadcast target are settings.
// init, uninit, the setters: any thread (start-up, a console, a role switch); Answer and the
// receive callback: the UDP pool's threads, several at once. mutex_ guards every field.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/dhcp/DHCPPacket.h"
#include "clients/dhcp/dhcp_lookups.h"

namespace cs {

class DHCPServer : public dhcp::DhcpLookupSlots {
public:
    static constexpr int kDiscoverCopies = 26;
    // One card gets the copies at most once in this period; its other DISCOVERs in it get one
    // OFFER (a boot ROM repeats its DISCOVER after 4 s or more).
    static constexpr uint32_t kCopiesPeriodMs = 3000;
    static constexpr uint32_t kLeaseSeconds = 691200;  // 8 days

    // One reply datagram and where it goes.
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::string host;
        uint16_t port = 0;
        bool broadcast = false;
    };

    static DHCPServer& instance();
    DHCPServer() = default;

    // Starts on ip:port; replies go to client_port, broadcasts to broadcast_target. True at once
    // while running.
    bool init(const std::string& ip, uint16_t port, uint16_t client_port, const std::string& broadcast_target);
    void uninit();
    bool running();
    // The port the socket is bound to (tests bind port 0); 0 when stopped.
    uint16_t port();

    void set_find_ip_info(dhcp::DhcpLookup lookup) override;
    void set_find_free_ip_info(dhcp::DhcpLookup lookup) override;
    // Unset: a REQUEST is looked up with the known-card look-up.
    void set_find_request_ip_info(dhcp::DhcpLookup lookup) override;
    // Tells why the TFTP server refused a boot file ("missing", "unreadable", "too large"; empty
    // when it serves it). An OFFER or ACK naming a refused file still goes out as the record gives
    // it, with an Error line naming the PC, the file and the reason. Unset: every file counts as
    // served.
    void set_boot_file_refused(std::function<std::string(const std::string&)> refused);
    // The identity answers carry, without a socket (tests of Answer).
    void set_identity(uint32_t server_ip, const std::string& host_name, uint16_t client_port,
                      const std::string& broadcast_target);

    // The replies to one datagram from address:port, in sending order.
    std::vector<Outgoing> Answer(const uint8_t* data, size_t size, const std::string& address, uint16_t port);

private:
    struct Identity {
        uint32_t server_ip = 0;  // host order
        std::string host_name;
        uint16_t client_port = 68;
        std::string broadcast_target = "255.255.255.255";
        dhcp::DhcpLookup find_ip_info;
        dhcp::DhcpLookup find_free_ip_info;
        dhcp::DhcpLookup find_request_ip_info;
        std::function<std::string(const std::string&)> boot_file_refused;
    };

    void OnUdpRecvData(uint32_t link, const uint8_t* data, size_t size, const std::string& address, uint16_t port);
    static std::unique_ptr<DHCPPacket> NewReply(const DHCPPacket& request);
    void OnDiscover(const Identity& id, const DHCPPacket& request, std::vector<Outgoing>& out);
    // Whether this card is due the copies of an OFFER now (counted as sent when it is).
    bool copies_due(const uint8_t* chaddr);
    void OnRequest(const Identity& id, const DHCPPacket& request, const std::string& address, uint16_t port,
                   std::vector<Outgoing>& out);
    void OnInform(const Identity& id, const DHCPPacket& request, const std::string& address, uint16_t port,
                  std::vector<Outgoing>& out);
    static void Destination(const Identity& id, DHCPPacket& reply, const std::string& address, uint16_t port,
                            std::vector<Outgoing>& out);
    // Addresses, names and network options of an OFFER or ACK.
    static void FillOffer(const Identity& id, const DHCPPacket& request, DHCPGetDiscoverInfo& info,
                          DHCPPacket& reply);
    static void FillNetwork(DHCPPacket& reply, const DHCPGetDiscoverInfo& info);
    // The Error line for an OFFER or ACK that names a boot file TFTP does not serve.
    static void ReportRefusedBootFile(const Identity& id, const DHCPPacket& request, const DHCPGetDiscoverInfo& info);

    std::mutex mutex_;
    bool running_ = false;     // guarded by mutex_
    uint32_t socket_id_ = 0;   // guarded by mutex_
    Identity identity_;        // guarded by mutex_
    std::map<uint64_t, uint32_t> copies_sent_;  // guarded by mutex_: card address -> tick of its last copies
};

}  // namespace cs
