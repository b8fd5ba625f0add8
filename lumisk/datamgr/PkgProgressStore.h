#pragma once
// The last reported progress of every download of the bar server and of every package sync to
// each diskless server, and the status text the resource and sync pages show for it.
// One mutex covers every call; getters copy out. Any thread.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datamgr/DataModelTypes.h"

namespace cy::bv {

class PkgProgressStore {
public:
    // The process-wide store, created on first call.
    static PkgProgressStore& instance();

    void set_download_progress(const std::vector<PkgProgressInfo>& list);
    void set_sync_progress(uint32_t server, const std::vector<PkgProgressInfo>& list);
    // An event of the server's sync log for a package: started (kinds 0 and 1, with the bytes
    // to sync for 1), finished (2) or failed (3, with the reason). The server's progress report
    // shows a sync that has just started, and one that failed and waits for its retry, as
    // waiting (state 0, sizes 0) or not at all: until the report shows the package in another
    // state, its record reads as the event said (state 1, or 6 with the reason).
    void note_sync_event(uint32_t server, uint32_t pkg_id, uint32_t kind, uint64_t bytes, const std::string& reason);
    bool has_download_progress(uint32_t pkg_id);
    void get_download_progress_map(std::map<uint32_t, PkgProgressInfo>& out);
    // Appends the server's records in package-id order; nothing for an unknown server.
    void get_sync_progress_list(uint32_t server, std::list<PkgProgressInfo>& out);
    bool get_download_state(uint32_t pkg_id, uint32_t& state);
    bool get_sync_state(uint32_t server, uint32_t pkg_id, uint32_t& state);
    bool get_download_progress(uint32_t pkg_id, PkgProgressInfo& out);
    bool get_sync_progress(uint32_t server, uint32_t pkg_id, PkgProgressInfo& out);

    // The status text of a record and the display class that picks the pages' icon. Pure.
    static std::string format_progress_state(const PkgProgressInfo& record, uint32_t& display_class, bool sync);

private:
    std::mutex lock_;
    std::map<uint32_t, PkgProgressInfo> downloads_;                  // guarded by lock_
    std::map<uint32_t, std::map<uint32_t, PkgProgressInfo>> syncs_;  // guarded by lock_
    // What the sync log told and the progress report does not show yet, per server and
    // package; guarded by lock_.
    std::map<uint32_t, std::map<uint32_t, PkgProgressInfo>> sync_events_;
    // The told record in place of a waiting one (or of none; with replace, of any). lock_ held.
    static void apply_event(const PkgProgressInfo& told, std::map<uint32_t, PkgProgressInfo>& table, bool replace);
};

}  // namespace cy::bv
