#pragma once
// The rules of the resource pages that need no window: the view id of a tree node kind, which
// packages a centre view shows, a package's status cell, the update-log lines, and how the
// class nodes of the tree follow the game menu classes. Pure; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace lumisk::resource {

// Row images of the package lists (the status strip, 20 pixels each).
enum StatusImage : int {
    kImageRunning = 0,
    kImageNotDownloaded = 1,
    kImagePaused = 2,
    kImageNewest = 3,
    kImageWaiting = 5,
    kImageFailed = 6,
    kImageWithdrawn = 7,
};

inline constexpr uint32_t kDeletedVersion = 0xFFFFFFFF;
inline constexpr uint32_t kFirstCentrePkgId = 10000;

// The view id the main window reads for a node kind; other kinds keep `current`.
int view_id_of_kind(int kind, int current);

// The statistics page id of a centre view: 2 for kind 0, 3 for 1 and 2, 4 for 3, 5 for 4.
int centre_page_id(int kind);

// True while the download progress state means a running download (1 to 4, 8 to 10).
bool is_running_state(uint32_t state);

// Whether a package belongs to the centre view of `kind` (0 to 4; -1 counts as 0). in_class
// answers for kind 2; now is the time the "recently added" view counts days from.
bool in_centre_view(int kind, uint32_t class_id, const pkt::bsbv::PkgInfoItem& pkg,
                    const std::function<bool(uint32_t class_id, uint32_t pkg_id)>& in_class, int64_t now);

struct StatusCell {
    std::string text;  // GBK
    int image = -1;    // -1: no image
    bool operator==(const StatusCell&) const = default;
};

// The status column and row image of a centre row; progress is the package's download progress
// state when it has a record.
StatusCell centre_status(const pkt::bsbv::PkgInfoItem& pkg, bool auto_update, std::optional<uint32_t> progress);

// Whether a package belongs to the local view of `kind` (7 to 11). progress is the package's
// download progress state when it has a record.
bool in_local_view(int kind, uint32_t class_id, const pkt::bsbv::PkgInfoItem& pkg,
                   const std::function<bool(uint32_t class_id, uint32_t pkg_id)>& in_class,
                   std::optional<uint32_t> progress);

// The status column and row image of a row of the local package list.
StatusCell local_status(const pkt::bsbv::PkgInfoItem& pkg, bool auto_update, std::optional<uint32_t> progress);

// The update queue: a task's progress in percent (100 once done, by bytes while its blocks
// download, else 0) and its time left ("-----", "%d秒", "%d分钟%d秒", "%d小时%d分钟%d秒",
// ">9999小时").
uint32_t queue_progress(uint32_t state, uint64_t bytes_total, uint64_t bytes_left);
std::string time_left_text(uint64_t bytes_left, uint32_t speed_bytes);

// The head-N order of the queue list: rows hold package ids top down; active tasks belong in
// the first `slots` rows. Returns the rows to remove (ascending) and the ids to insert at the
// top (active) or at the end (waiting and paused), each in ascending id.
struct QueuePlan {
    std::vector<int> removals;
    std::vector<uint32_t> insert_top, append;
    std::vector<std::pair<int, uint32_t>> refill;  // row, id
};
QueuePlan plan_queue(const std::vector<uint32_t>& rows, const std::map<uint32_t, uint32_t>& states, uint32_t slots);

// The event kind of a note on a package (what a deletion or a download's clean-up kept for another
// package), beside 0 to 7: the reason is the note, and the second text the package's name.
inline constexpr uint32_t kUpdateEventNote = 8;

// The update-log line of a server's update event (log kind 0 only; false for other kinds or an
// unknown event kind). abnormal is 1 for the failure kinds. A note names the package by the name it
// carries when pkg_name is empty (a deleted package the console no longer lists).
bool update_event_message(const pkt::bsbv::NotifyPkgUpdateLogInfo& event, const std::string& pkg_name,
                          std::string& message, uint32_t& abnormal);

// Special package types the sync lists never show (3 to 8 and 10).
bool is_unsynced_special_type(uint32_t special);

// The state cell of a package in a server's sync list from its sync record, refined by the
// progress store's sync state: nullopt when the row goes (record state 0 or 4); progress_owned
// when a running sync's progress display owns the row's cells.
struct SyncRecordCell {
    StatusCell cell;
    bool progress_owned = false;
};
std::optional<SyncRecordCell> sync_record_cell(const pkt::bsbv::PkgInfoItem& record, std::optional<uint32_t> progress);

// The sync-log line of a server's sync event (0 started, 1 running with its size, 2 done, 3
// failed with its reason, a note with its text, others the package alone); failed is 1 for event 3.
void sync_event_message(const pkt::bsbv::NotifyPkgUpdateLogInfo& event, const std::string& pkg_name,
                        std::string& message, uint32_t& failed);

// What a class parent's children become for the current classes: children whose class still
// exists take its name (in place), the others go, and the classes without a child are appended
// in ascending class id.
struct ClassNodePlan {
    std::vector<std::pair<int, std::string>> renames;  // child index, new text
    std::vector<int> removals;                          // child indexes, ascending
    std::vector<std::pair<uint32_t, std::string>> appends;
};
ClassNodePlan plan_class_nodes(const std::vector<uint32_t>& child_class_ids,
                               std::map<uint32_t, std::string> classes);

// Why "游戏路径设置" refuses a game path (GBK), or empty when it is accepted: the text must hold
// a ":" and a backslash anywhere and be longer than three bytes.
std::string game_path_refusal(const std::string& path);

// Why a folder cannot become package pkg_id's (0 for a new package), naming the first other
// package of pkgs whose folder is the same, lies inside it or holds it (GBK); empty when it lies
// apart from every other. Deleting one of two nested packages with its files would delete the
// other's. Folders compare as the server's drive map does (letters without case).
std::string nested_pkg_folder_refusal(const std::map<uint32_t, pkt::bsbv::PkgInfoItem>& pkgs, uint32_t pkg_id,
                                      const std::string& folder);

// The enabled entries of the update queue's menus for the selected rows (in list order). view
// 5 is the queue list, 6 the paused list; busy answers whether a package's download runs.
struct QueueRowState {
    uint32_t pkg_id = 0;
    std::string status_text;  // the status cell (GBK)
    bool busy = false;
};
struct QueueMenuState {
    bool pause = false, start = false, repair = false, top = false, bottom = false, now = false, remove = false;
    bool operator==(const QueueMenuState&) const = default;
};
QueueMenuState queue_menu_state(int view, const std::vector<QueueRowState>& rows);

// The newest `limit` entries of a log read oldest first, newest first.
template <class Entry>
std::vector<Entry> newest_first(const std::vector<Entry>& oldest_first, size_t limit) {
    std::vector<Entry> out;
    for (auto it = oldest_first.rbegin(); it != oldest_first.rend() && out.size() < limit; ++it) out.push_back(*it);
    return out;
}

}  // namespace lumisk::resource
