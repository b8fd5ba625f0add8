#pragma once
// A config.xml for the real server program in which every port is free on loopback now, so
// tests that start the program in parallel never meet; and the free-port helper behind it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace orvtest {

// A port free for both TCP and UDP on loopback now (the kernel's choice for port 0); 0 when none.
inline uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        if (tcp < 0) return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(tcp);
            continue;
        }
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool udp_free = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (udp >= 0) ::close(udp);
        ::close(tcp);
        if (udp_free) return ntohs(addr.sin_port);
    }
    return 0;
}

struct LoopbackConfig {
    std::string xml;
    uint16_t udp_port = 0;      // bs_listen_udp_port (client agents)
    uint16_t console_port = 0;  // barview_listen_port
};

// The listeners on `listen_ip`, every port free, the cloud endpoints on 127.0.0.1. False when
// no free port was found.
inline bool make_loopback_config(LoopbackConfig& out, const std::string& listen_ip = "127.0.0.1") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<config>\n<bsparam>\n"
        "<bs_listen_ip>" + listen_ip + "</bs_listen_ip>\n<bs_listen_sync_ip>127.0.0.1</bs_listen_sync_ip>\n";
    for (const char* key :
         {"client_listen_port", "bs_listen_udp_port", "bm_listen_port", "barview_listen_port", "ds_listen_port"}) {
        const uint16_t port = free_port();
        if (port == 0) return false;
        if (std::string(key) == "bs_listen_udp_port") out.udp_port = port;
        if (std::string(key) == "barview_listen_port") out.console_port = port;
        xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
    }
    xml += "</bsparam>\n<idc>\n";
    for (const char* key : {"ibgs_udp_port", "globalp2p_regsvr_port", "globalp2p_session_port", "bsp2p_port"}) {
        const uint16_t port = free_port();
        if (port == 0) return false;
        xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
    }
    xml +=
        "<ibgs_server_ip>127.0.0.1</ibgs_server_ip>\n<globalp2p_regsvr_ip>127.0.0.1</globalp2p_regsvr_ip>\n"
        "<globalp2p_session_server_ip>127.0.0.1</globalp2p_session_server_ip>\n</idc>\n"
        "<log>\n<directory>log</directory>\n<level>47</level>\n<prefix_name>orvandel</prefix_name>\n"
        "<storage_type>0</storage_type>\n</log>\n</config>\n";
    out.xml = xml;
    return true;
}

}  // namespace orvtest
