#pragma once
// The machine's DNS servers, read from resolv.conf: the address of every "nameserver" line, in
// file order. The gateway client uses them to recognise a resolver that answers an unknown name
// with its own address. Any thread.
#include <string>
#include <string_view>
#include <vector>

namespace cybs::ibg {

std::vector<std::string> parse_resolv_conf(std::string_view text);
// An unreadable file gives an empty list.
std::vector<std::string> read_dns_servers(const std::string& path = "/etc/resolv.conf");

}  // namespace cybs::ibg
