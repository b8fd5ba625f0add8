#pragma once
// Moves or copies installed packages to another folder of this server, usually on another disk:
// a console's list (PkgMoveInfo with no other server named) or one the main server relays over
// the server-to-server link. Each package is refused while the update queue holds it, checked
// for room on its destination, taken off the block server, copied file by file with progress,
// switched to its new folder (a move) and its old folder deleted. Every step goes to the main
// server as a PkgMoveInfoAck text, the end of a list as PkgMoveOptionEnd; on the main server these
// travel over its own client to its own listener, which relays them to the consoles.
//
// Threads: BulidMoveList on the console service's or the main-server client's task thread; the
// run on the move thread; is_moving and stop_move on any thread (the block server's bind pool,
// the update queue). The list lock is never held across file copies.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bs2bs/bs2bs_packet_io.h"
#include "common/db_data_cache_records.h"
#include "services/PkgMoveService.h"
#include "ustd/task_thread_impl.h"

namespace cy::dbdatacache {
class DbDataCache;
}
namespace platform {
class DriveMap;
}

namespace cybs::pkgmovemgr {

// One package of the move list (copied by value).
struct SPkgMoveItem {
    uint32_t pkg_id = 0;
    uint32_t op = 0;    // 4 for a copy, else 0; only logged
    uint32_t copy = 0;  // 1 copy, 0 move
    std::string src_path;
    std::string dst_path;  // the package's new folder (not a parent)
    std::string text;
    std::string src_pre_path;
    std::string dst_pre_path;
};

// One entry of a package's file list: native paths (the drive map resolved them).
struct SPkgMoveFile {
    std::string src;
    std::string dst;
    uint32_t is_file = 0;  // 1 a file, 0 a folder
};

// One entry of a console's request.
using SPkgMoveRequest = PkgMoveService::Entry;

class CPkgMoveMgr : public PkgMoveService {
public:
    // What the mover reaches of the rest of the server; each is null-safe (tests set their own).
    struct Hooks {
        // Sends a notice to the main server (on the main server over its own client).
        std::function<bool(const pkt::bs2bs::PacketHead& packet)> send;
        // Stops serving the package to peers and drops it from the upload cache.
        std::function<void(uint32_t pkg_id)> stop_serving;
        // A moved package's record: to every console (a console's list) or to the main server.
        std::function<void(const cy::dbdatacache::PkgInfo& pkg)> notify_consoles;
        std::function<void(const cy::dbdatacache::PkgInfo& pkg)> report_pkg;
        std::function<void(const cy::dbdatacache::TempPkgInfo& temp)> report_temp_pkg;
        // ini Type and LocalServerIp; default: cybs::config::Inicfghelper.
        std::function<int32_t()> server_type;
        std::function<std::string()> local_server_ip;
        // Free bytes of a drive; default: the drive map.
        std::function<bool(char drive, uint64_t& free_bytes)> free_space;
        // Writes file data; default ::write. Tests inject a failing writer.
        std::function<ssize_t(int fd, const char* data, size_t size)> write;
    };

    // The process-wide mover over the process-wide data cache and drive map, made on the first
    // call and never freed. Any thread.
    static CPkgMoveMgr& instance();

    CPkgMoveMgr(cy::dbdatacache::DbDataCache& cache, platform::DriveMap& drives);
    ~CPkgMoveMgr() override;
    CPkgMoveMgr(const CPkgMoveMgr&) = delete;
    CPkgMoveMgr& operator=(const CPkgMoveMgr&) = delete;

    // Before the first request (start-up thread).
    void set_hooks(Hooks hooks);
    // The update queue's answer to "does it hold this package"; set by the queue at its start,
    // null-safe (unset: nothing is queued). Any thread.
    void set_queue_check(std::function<bool(uint32_t pkg_id)> check);

    // A console's list for this server. Console task thread.
    bool BulidMoveList(const std::vector<SPkgMoveRequest>& entries);
    // A list the main server relayed. Main-server client's task thread.
    bool BulidMoveList(const pkt::bs2bs::PkgMoveInfo& request);
    // stop_move: stops the running list after the file being copied. is_moving: true while a
    // package is on the built or the running list; never waits for a copy. Any thread.
    // PkgMoveService.
    bool build_move_list(const std::vector<Entry>& entries) override { return BulidMoveList(entries); }
    void stop_move() override;
    bool is_moving(uint32_t pkg_id) override;
    // Ends the move thread (shut-down, tests).
    void stop();

    // Free bytes needed on a destination: the pre-check's MiB rule and the per-package KiB rule.
    static bool precheck_room(uint64_t free_bytes, uint32_t pkg_size_kib);
    static bool move_room(uint64_t free_bytes, uint32_t pkg_size_kib);

private:
    struct List {
        std::vector<SPkgMoveItem> items;
        bool from_console = true;
        bool waiting = false;  // a request's list that no run has taken yet
    };

    void add_items(List& list, const std::vector<SPkgMoveRequest>& entries, bool relayed);
    // Makes the list the one to run next (ending the one it replaces) and posts its run.
    void replace_pending(List list);
    void start_thread_and_post();
    void run_move_list();
    bool check_all_space(const List& run);
    // What a copy changed in its destination, so that a failed or stopped one leaves it as it was.
    struct DestinationChanges {
        std::vector<std::string> created;  // files and folders the copy made, oldest first
        // Files the copy replaced: {the file, the name its earlier content was kept under}.
        std::vector<std::pair<std::string, std::string>> replaced;
    };

    bool MovePkg(SPkgMoveItem item, bool from_console);
    bool copy_entries(const SPkgMoveItem& item, const std::vector<SPkgMoveFile>& files, bool from_console,
                      DestinationChanges& changes, bool& stopped);
    bool copy_one_file(const std::string& src, const std::string& dst, DestinationChanges& changes, int& error);
    // Puts every replaced file back and removes what the copy made.
    void undo_changes(DestinationChanges& changes);
    // Drops the kept earlier contents once the copy stands.
    void keep_changes(DestinationChanges& changes);
    bool build_file_list(const std::string& src, const std::string& dst, std::vector<SPkgMoveFile>& out);
    // false when the new folder could not be stored (nothing deleted then).
    bool finish_move(const SPkgMoveItem& item, bool from_console);
    // Deletes a moved package's old folder but what another package uses; the text for the console.
    std::string delete_source(uint32_t pkg_id, const std::string& windows_path);

    // true (logged, and told to the console) when another package's folder is this folder, lies
    // inside it or holds it: the move must not write there. what names the folder in the text.
    bool refuse_taken_folder(const SPkgMoveItem& item, const std::string& folder, const char* what,
                             bool from_console);
    // A Windows-form folder of this server to a native one; false (logged) when it is refused.
    bool native_folder(const std::string& windows_path, std::string& native);
    std::string game_roots();
    std::string pre_down_folder(const std::string& path, uint32_t pkg_id) const;
    bool free_bytes(char drive, uint64_t& out);

    void send_text(uint32_t pkg_id, const std::string& text, bool from_console);
    void send_progress(uint32_t pkg_id, uint32_t percent, bool from_console);
    void send_ack(uint32_t pkg_id, uint32_t copy_flag, uint32_t percent, uint32_t relayed, uint32_t address,
                  const std::string& text);
    void send_move_error(uint32_t pkg_id, int error, bool from_console);
    void send_end(uint32_t failed, bool from_console);
    uint32_t local_address();

    cy::dbdatacache::DbDataCache& cache_;
    platform::DriveMap& drives_;
    Hooks hooks_;

    std::mutex queue_lock_;
    std::function<bool(uint32_t pkg_id)> queue_check_;  // guarded by queue_lock_
    std::atomic<uint32_t> stop_flag_{0};
    std::mutex list_lock_;
    List pending_;                    // guarded by list_lock_: built, not yet run
    std::vector<uint32_t> running_;   // guarded by list_lock_: package ids of the running list
    std::mutex thread_lock_;
    ustd::detail::TaskThreadImpl<uint32_t> move_thread_;  // started under thread_lock_
};

}  // namespace cybs::pkgmovemgr
