#pragma once
// IPv4 text conversions and the local host's names and addresses. None of these logs.
// Any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// "a.b.c.d" of a host-order address, most significant byte first.
std::string format_ipv4(uint32_t address);

// Exactly four decimal fields of 0..255 separated by '.', nothing else (no blanks, signs or
// trailing text). Stores (a << 24) | (b << 16) | (c << 8) | d; false leaves *address unchanged.
bool parse_ipv4(std::string_view text, uint32_t* address);

// The first IPv4 address of a host name (or dotted text) as "a.b.c.d"; "" when it does not
// resolve. May block on DNS.
std::string host_to_ip(const std::string& host);

// This machine's IPv4 addresses as dotted text, as the Windows host-name lookup gives them: the
// addresses of the interfaces that are up, loopback left out; when there is none, the
// addresses the host name resolves to. false when none is found.
bool get_local_ips(std::vector<std::string>& out);
// The first of get_local_ips; "" when none.
std::string get_local_ip();

// The local host name (at most 255 bytes); "" on failure.
std::string get_host_name();

}  // namespace base
