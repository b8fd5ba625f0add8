#pragma once
// The new main server named by a switch command: the console puts its address in the number
// (host order) and may name it as dotted text too; the text wins when it is an address. 0 when
// the command names none. Pure; any thread.
#include <cstdint>
#include <string>

#include "base/net_util.h"

namespace cybs::bs {

inline uint32_t switch_target_address(uint32_t value, const std::string& text) {
    uint32_t address = 0;
    if (!text.empty() && base::parse_ipv4(text, &address)) return address;
    return value == 0xFFFFFFFFu ? 0 : value;
}

}  // namespace cybs::bs
