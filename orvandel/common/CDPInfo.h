#pragma once
// One game-play session of a client PC and a package, as the game-play report adds it up and
// the data-server link reports it.
#include <cstdint>
#include <string>

struct CDPInfo {
    uint32_t pkg_id = 0;
    uint32_t online_time = 0;  // sum of the reported amounts, in the agent's unit
    uint32_t start_time = 0;   // seconds since 1970 when the session was opened
    uint32_t last_tick = 0;    // tick count (ms) of the session's last report
    std::string client_text;   // first text of the client's barclient log-in
    std::string client_mac;    // 12 hexadecimal digits
};
