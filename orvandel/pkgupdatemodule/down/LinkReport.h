#pragma once
// The link report a download sends after its finish: per link manager, one record per live link
// and per earlier peer. Records of the same peer address are merged (seconds and KiB add up).
//
// Threads: any (pure functions on copies).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace down {

// One link of a download: a closed connection (history) or a live one (link report).
struct LinkHistory {
    uint32_t peer_id = 0;
    uint32_t ip = 0;
    uint32_t kind = 0;  // history: 0 ssn, 1 TCP downing, 2 TCP finished, 3 UDP downing, 4 UDP finished
    uint32_t seconds = 0;
    uint32_t kib_received = 0;
    uint32_t kib_sent = 0;
};

// Kinds a record of the link report carries, by manager.
constexpr uint32_t kReportKindSource = 0;
constexpr uint32_t kReportKindDowning = 1;  // TCP and UDP downing peers alike
constexpr uint32_t kReportKindTcpFinish = 2;
constexpr uint32_t kReportKindUdpFinish = 4;

// Adds the record (seconds, KiB received and sent) to the entry of the same address, or appends
// it when the address is new.
void merge_link_record(std::vector<LinkHistory>& list, const LinkHistory& record);

// Appends one manager's records to out: its history merged by address, with the live links
// either merged into it (merge_live) or put before it as they are. Every record gets the
// manager's kind and 0 as its last word.
void append_link_records(std::vector<LinkHistory>& out, const std::vector<LinkHistory>& history,
                         const std::vector<LinkHistory>& live, uint32_t kind, bool merge_live);

}  // namespace down
