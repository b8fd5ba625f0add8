#pragma once
// A config.xml for the real server program in which every port is free on loopback now, so
// tests that start the program in parallel never meet; and the reading and rewriting of the ports
// in such a file (or an ini file), for a start again on fresh ones.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server_net.h"

namespace orvtest {

struct LoopbackConfig {
    std::string xml;
    uint16_t agent_port = 0;    // client_listen_port
    uint16_t udp_port = 0;      // bs_listen_udp_port (client agents)
    uint16_t bm_port = 0;       // bm_listen_port
    uint16_t console_port = 0;  // barview_listen_port
    uint16_t bsp2p_port = 0;    // the block server's TCP port
    uint16_t register_port = 0; // globalp2p_regsvr_port (the NAT register server, UDP)
    uint16_t session_port = 0;  // globalp2p_session_port (the NAT session server, UDP)
};

// The listeners on `listen_ip`, every port free, the cloud endpoints on 127.0.0.1, and
// `extra_sections` (whole sections) last. False when no free port was found.
inline bool make_loopback_config(LoopbackConfig& out, const std::string& listen_ip = "127.0.0.1",
                                 const std::string& extra_sections = "") {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<config>\n<bsparam>\n"
        "<bs_listen_ip>" + listen_ip + "</bs_listen_ip>\n<bs_listen_sync_ip>127.0.0.1</bs_listen_sync_ip>\n";
    // Nine distinct ports: two listeners of one program must never be given the same one.
    std::vector<uint16_t> free_ports = free_loopback_ports(9);
    if (free_ports.empty()) return false;
    size_t next_port = 0;
    for (const char* key :
         {"client_listen_port", "bs_listen_udp_port", "bm_listen_port", "barview_listen_port", "ds_listen_port"}) {
        const uint16_t port = free_ports[next_port++];
        if (std::string(key) == "client_listen_port") out.agent_port = port;
        if (std::string(key) == "bs_listen_udp_port") out.udp_port = port;
        if (std::string(key) == "bm_listen_port") out.bm_port = port;
        if (std::string(key) == "barview_listen_port") out.console_port = port;
        xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
    }
    xml += "</bsparam>\n<idc>\n";
    for (const char* key : {"ibgs_udp_port", "globalp2p_regsvr_port", "globalp2p_session_port", "bsp2p_port"}) {
        const uint16_t port = free_ports[next_port++];
        if (std::string(key) == "bsp2p_port") out.bsp2p_port = port;
        if (std::string(key) == "globalp2p_regsvr_port") out.register_port = port;
        if (std::string(key) == "globalp2p_session_port") out.session_port = port;
        xml += std::string("<") + key + ">" + std::to_string(port) + "</" + key + ">\n";
    }
    xml +=
        "<ibgs_server_ip>127.0.0.1</ibgs_server_ip>\n<globalp2p_regsvr_ip>127.0.0.1</globalp2p_regsvr_ip>\n"
        "<globalp2p_session_server_ip>127.0.0.1</globalp2p_session_server_ip>\n</idc>\n"
        "<log>\n<directory>log</directory>\n<level>47</level>\n<prefix_name>orvandel</prefix_name>\n"
        "<storage_type>0</storage_type>\n</log>\n" +
        extra_sections + "</config>\n";
    out.xml = xml;
    return true;
}

// The keys of config.xml whose ports the program binds (the others name the cloud's ports).
inline const std::vector<std::string>& config_listener_keys() {
    static const std::vector<std::string> keys{"client_listen_port", "bs_listen_udp_port", "bm_listen_port",
                                               "barview_listen_port", "ds_listen_port", "bsp2p_port"};
    return keys;
}

// Where the port of `key` is written in a config.xml (<key>N</key>) or an ini file (a line
// Key=N): its offset and length; offset npos when the text has none.
inline std::pair<size_t, size_t> port_text_at(const std::string& text, const std::string& key) {
    for (const std::string& head : {"<" + key + ">", "\n" + key + "="}) {
        const size_t at = text.find(head);
        if (at == std::string::npos) continue;
        const size_t begin = at + head.size();
        const size_t end = text.find_first_not_of("0123456789", begin);
        return {begin, (end == std::string::npos ? text.size() : end) - begin};
    }
    return {std::string::npos, 0};
}

// The port of `key` in a config.xml or ini text; 0 when it has none.
inline uint16_t port_in(const std::string& text, const std::string& key) {
    const auto [at, length] = port_text_at(text, key);
    if (at == std::string::npos || length == 0 || length > 5) return 0;
    const unsigned long port = std::stoul(text.substr(at, length));
    return port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

// Puts `port` in place of the port of `key` in a config.xml or ini text; false when it has none.
inline bool replace_port_in(std::string& text, const std::string& key, uint16_t port) {
    const auto [at, length] = port_text_at(text, key);
    if (at == std::string::npos) return false;
    text.replace(at, length, std::to_string(port));
    return true;
}

// Puts `port` into <key> of the config (a stand-in's port in place of the free one), and into
// its field where it has one; false when the config has no such key.
inline bool set_config_port(LoopbackConfig& config, const std::string& key, uint16_t port) {
    if (!replace_port_in(config.xml, key, port)) return false;
    for (const auto& [name, field] : {std::pair<const char*, uint16_t*>{"client_listen_port", &config.agent_port},
                                      {"bs_listen_udp_port", &config.udp_port},
                                      {"bm_listen_port", &config.bm_port},
                                      {"barview_listen_port", &config.console_port},
                                      {"bsp2p_port", &config.bsp2p_port},
                                      {"globalp2p_regsvr_port", &config.register_port},
                                      {"globalp2p_session_port", &config.session_port}}) {
        if (key == name) *field = port;
    }
    return true;
}

}  // namespace orvtest
