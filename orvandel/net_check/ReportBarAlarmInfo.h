#pragma once
// One adapter address as the data report sends it to the cloud as an alarm report.
#include <cstdint>

namespace cybs::dbcache {

struct ReportBarAlarmInfo {
    uint32_t ip = 0;     // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d; 0xFFFFFFFF when unreadable
    uint32_t word2 = 0;  // always 0
    uint32_t word3 = 0;  // always 0
    uint32_t speed = 0;  // link speed in bits per second (0 when the link reports none)
};

}  // namespace cybs::dbcache
