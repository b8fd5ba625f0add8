/*
 * Condenses one manager's link records for the report, merging them by peer address.
 */
#include "down/LinkReport.h"

namespace down {

void merge_link_record(std::vector<LinkHistory>& list, const LinkHistory& record) {
    for (LinkHistory& entry : list) {
        // The address alone decides, so peers behind one address share an entry, which keeps the
        // first one's peer_id.
        if (entry.ip == record.ip) {
            entry.seconds += record.seconds;
            entry.kib_received += record.kib_received;
            entry.kib_sent += record.kib_sent;
            return;
        }
    }
    list.push_back(record);
}

void append_link_records(std::vector<LinkHistory>& out, const std::vector<LinkHistory>& history,
                         const std::vector<LinkHistory>& live, uint32_t kind, bool merge_live) {
    std::vector<LinkHistory> merged;
    for (const LinkHistory& record : history) merge_link_record(merged, record);
    // Records that other managers appended earlier lie before this index and keep their kind.
    const std::size_t first = out.size();
    // With 10 s and 20 s in history and 5 s live for one address, merging gives one record of 35
    // s; otherwise a 5 s record precedes one of 30 s.
    if (merge_live) {
        for (const LinkHistory& record : live) merge_link_record(merged, record);
    } else {
        out.insert(out.end(), live.begin(), live.end());
    }
    out.insert(out.end(), merged.begin(), merged.end());
    for (std::size_t i = first; i < out.size(); ++i) {
        out[i].kind = kind;
        out[i].kib_sent = 0;
    }
}

}  // namespace down
