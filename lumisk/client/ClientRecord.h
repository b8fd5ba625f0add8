#pragma once
// The client record as the client pages read it. The wire body keeps three fields under the
// codec's neutral names (registry_value1..3); these accessors give them their meaning here, so
// no page reads a neutral name. Pure; any thread.
#include <map>
#include <string>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::client {

using Client = pkt::bsbv::ClientInfor;
using ClientMap = std::map<std::string, Client>;  // by client_name, as the data model keeps them

inline uint32_t game_server_of(const Client& c) { return c.registry_value1; }
inline bool is_online(const Client& c) { return c.registry_value2 == 1; }
inline uint32_t online_value(const Client& c) { return c.registry_value2; }
inline uint32_t nic_speed_of(const Client& c) { return c.registry_value3; }
inline bool is_admin(const Client& c) { return c.client_type == 1; }
inline bool is_disabled(const Client& c) { return c.client_state == 1; }
// A DHCP loan: a free slot the server lent to the card the row shows (not stored; the card is
// no PC of the café until the operator saves the row in the editor or the PC registers).
inline bool is_loan(const Client& c) { return c.listed_loan; }
// A client is registered once its agent reported a MAC address; a loan's card is not.
inline bool is_registered(const Client& c) {
    return !is_loan(c) && !c.client_mac.empty() && c.client_mac != "000000000000";
}

}  // namespace lumisk::client
