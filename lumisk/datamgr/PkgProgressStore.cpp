/*
 * Merges two sources into one table of sync progress per server: full reports, which replace a
 * server's table, and single log events, which fill in where the report still shows a package as
 * waiting or leaves it out. Events are also kept aside in sync_events_, since the next report
 * wipes the table and they must be laid over it again. Downloads have a plain table without
 * events. The getters copy records out under the lock, and format_progress_state turns such a copy
 * into page text without touching the store.
 */
#include "datamgr/PkgProgressStore.h"

#include "datamgr/copy_found.h"

#include "base/string_util.h"

namespace cy::bv {

PkgProgressStore& PkgProgressStore::instance() {
    static PkgProgressStore store;
    return store;
}

// The list replaces the whole table: a package missing from it is forgotten, and an empty list
// clears everything. Of two records with the same id the later one stays.
void PkgProgressStore::set_download_progress(const std::vector<PkgProgressInfo>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    downloads_.clear();
    for (const PkgProgressInfo& record : list) downloads_[record.pkg_id] = record;
}

// Replaces this server's records only, then lays the remembered events over the new table. Both
// steps run under one lock, so no reader sees a started sync fall back to waiting in between.
void PkgProgressStore::set_sync_progress(uint32_t server, const std::vector<PkgProgressInfo>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = syncs_.find(server);
    if (found != syncs_.end()) found->second.clear();
    for (const PkgProgressInfo& record : list) syncs_[server][record.pkg_id] = record;
    auto told = sync_events_.find(server);
    if (told == sync_events_.end()) return;
    std::map<uint32_t, PkgProgressInfo>& table = syncs_[server];
    for (auto event = told->second.begin(); event != told->second.end();) {
        auto reported = table.find(event->first);
        // The report shows the package in a state of its own: the event has been overtaken.
        if (reported != table.end() && reported->second.state != 0) {
            // erase returns the next entry, so the loop must not advance again after it.
            event = told->second.erase(event);
            continue;
        }
        // Passes replace as false, because whatever the new report says beyond waiting outranks an
        // older event.
        apply_event(event->second, table, false);
        ++event;
    }
}

void PkgProgressStore::note_sync_event(uint32_t server, uint32_t pkg_id, uint32_t kind, uint64_t bytes,
                                       const std::string& reason) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the remembered event goes; the record in syncs_ keeps its last state until the next
    // report replaces it.
    if (kind == 2) {  // finished: the report's own record tells the rest
        auto told = sync_events_.find(server);
        if (told != sync_events_.end()) told->second.erase(pkg_id);
        return;
    }
    // Unknown kinds are dropped before they can create an entry in either map.
    if (kind > 3) return;
    PkgProgressInfo record;
    record.pkg_id = pkg_id;
    record.state = kind == 3 ? 6 : 1;
    if (kind == 3) record.reason = reason;
    // Nothing has been transferred at this point, so the bytes left equal the total.
    record.bytes_total = record.bytes_left = bytes;
    std::map<uint32_t, PkgProgressInfo>& told = sync_events_[server];
    // A record an earlier event wrote is this event's to replace, whatever state it shows.
    const bool earlier = told.count(pkg_id) != 0;
    // The count above has to come before this assignment, which would make it 1 every time. A
    // first event cannot displace a reported state other than 0, but it is stored here all the
    // same and applies if the next report shows the package as waiting.
    told[pkg_id] = record;
    apply_event(record, syncs_[server], earlier);
}

// Overwrites state and reason but leaves the block and file counters of an existing record alone.
// A failure that follows a start needs replace: the start left state 1 in the table, and without
// the flag the failure would be turned away as if a report had set that state.
void PkgProgressStore::apply_event(const PkgProgressInfo& told, std::map<uint32_t, PkgProgressInfo>& table,
                                   bool replace) {
    auto reported = table.find(told.pkg_id);
    if (!replace && reported != table.end() && reported->second.state != 0) return;
    PkgProgressInfo& record = table[told.pkg_id];
    record.pkg_id = told.pkg_id;
    record.state = told.state;
    record.reason = told.reason;
    // Zero means the event named no size, so the sizes already in the record stay.
    if (told.bytes_total != 0) record.bytes_total = record.bytes_left = told.bytes_total;
}

bool PkgProgressStore::has_download_progress(uint32_t pkg_id) {
    std::lock_guard<std::mutex> guard(lock_);
    return downloads_.count(pkg_id) != 0;
}

void PkgProgressStore::get_download_progress_map(std::map<uint32_t, PkgProgressInfo>& out) {
    std::lock_guard<std::mutex> guard(lock_);
    out = downloads_;
}

// Adds to the end of out without clearing it, unlike get_download_progress_map, which overwrites
// its target.
void PkgProgressStore::get_sync_progress_list(uint32_t server, std::list<PkgProgressInfo>& out) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = syncs_.find(server);
    if (found == syncs_.end()) return;
    for (const auto& entry : found->second) out.push_back(entry.second);
}

bool PkgProgressStore::get_download_state(uint32_t pkg_id, uint32_t& state) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = downloads_.find(pkg_id);
    if (found == downloads_.end()) return false;
    state = found->second.state;
    return true;
}

bool PkgProgressStore::get_sync_state(uint32_t server, uint32_t pkg_id, uint32_t& state) {
    PkgProgressInfo record;
    // get_sync_progress takes lock_ itself; locking here as well would deadlock, as std::mutex is
    // not recursive.
    if (!get_sync_progress(server, pkg_id, record)) return false;
    state = record.state;
    return true;
}

bool PkgProgressStore::get_download_progress(uint32_t pkg_id, PkgProgressInfo& out) {
    std::lock_guard<std::mutex> guard(lock_);
    return copy_found(downloads_, pkg_id, out);
}

bool PkgProgressStore::get_sync_progress(uint32_t server, uint32_t pkg_id, PkgProgressInfo& out) {
    std::lock_guard<std::mutex> guard(lock_);
    auto table = syncs_.find(server);
    if (table == syncs_.end()) return false;
    auto found = table->second.find(pkg_id);
    if (found == table->second.end()) return false;
    out = found->second;
    return true;
}

std::string PkgProgressStore::format_progress_state(const PkgProgressInfo& record, uint32_t& display_class,
                                                    bool sync) {
    // The record counts what is left, the text shows what is done: 40 blocks with 15 left read as
    // [25/40]. The casts to int match the %d in the formats.
    const int blocks_done = static_cast<int>(record.blocks_total - record.blocks_left);
    const int blocks_total = static_cast<int>(record.blocks_total);
    const int compared = static_cast<int>(record.files_compared);
    const int to_compare = static_cast<int>(record.files_to_compare);
    // Class 0 stands for every state that sets none of its own below, including unknown ones.
    display_class = 0;
    switch (record.state) {
        case 0:
            display_class = 5;
            return sync ? "等待同步" : "等待下载";
        case 1:
            return sync ? "开始同步" : "开始下载";
        case 2:
            return "请求索引...";
        case 3:
            return base::format_to_string("对比文件[%d/%d]", compared, to_compare);
        case 4:
            return base::format_to_string("下载数据块[%d/%d]", blocks_done, blocks_total);
        case 5:
            display_class = 3;
            return sync ? "同步完成" : "下载完成";
        case 6:
            display_class = 6;
            return base::format_to_string(sync ? "同步失败[%s]" : "下载失败[%s]", record.reason.c_str());
        case 7:
            display_class = 2;
            return sync ? "暂停同步" : "暂停更新";
        case 8:
            return "正在排队...";
        case 9:
            return base::format_to_string("对比预下载文件[%d/%d]", compared, to_compare);
        case 10:
            return base::format_to_string("预下载数据块[%d/%d]", blocks_done, blocks_total);
        default:
            return sync ? "正在同步" : "正在下载";
    }
}

}  // namespace cy::bv
