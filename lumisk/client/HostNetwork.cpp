/*
 * Gathers this machine's address, gateway and DNS servers from the primary adapter and the
 * resolver configuration.
 */
#include "client/HostNetwork.h"

#include <fstream>
#include <sstream>

#include "base/net_util.h"
#include "common/formatters.h"

namespace lumisk::client {

std::vector<std::string> ParseNameservers(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        uint32_t address = 0;
        // A resolver on this machine's loopback (a local stub) is nothing a client PC can use.
        if (key == "nameserver" && base::parse_ipv4(value, &address) && (address >> 24) != 127) out.push_back(value);
    }
    return out;
}

HostNetwork ReadHostNetwork() {
    HostNetwork host;
    uint32_t mask = 0;
    uint8_t hardware[8] = {};
    cy::bv::get_primary_adapter(host.address, mask, host.gateway, hardware);
    std::ifstream file("/etc/resolv.conf");
    std::stringstream content;
    content << file.rdbuf();
    // If the file cannot be opened, the text is empty and so is the DNS list.
    host.dns = ParseNameservers(content.str());
    return host;
}

}  // namespace lumisk::client
