/*
 * Moves or copies packages between folders on a thread of its own, one list at a time.
 * BulidMoveList turns a request into a list and puts it in the single pending_ slot; run_move_list
 * takes it from there and hands each package to MovePkg. That checks paths and room, lists the
 * files and copies them all; finish_move then stores the new folder and only after that deletes
 * the source. What the copy made or set aside is noted in DestinationChanges, which undo_changes
 * or keep_changes settles. Progress and results leave as notices through hooks_.send.
 */
#include "pkgmove/CPkgMoveMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/net_util.h"
#include "base/string_util.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "platform/drive_map.h"
#include "platform/folder_listing.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/log.h"

namespace cybs::pkgmovemgr {

namespace s = pkt::bs2bs;
namespace dc = cy::dbdatacache;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRunList = 1;
constexpr size_t kCopyBuffer = 1 << 20;
// Beside the file being replaced, so the rename stays on one file system.
constexpr const char* kTempSuffix = ".orvmove~";
// The earlier content of a replaced file until the copy stands (same folder, same reason).
constexpr const char* kKeptSuffix = ".orvkept~";

std::string with_backslash(std::string path) {
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

bool is_real_folder(const std::string& native) {
    std::error_code ec;
    return fs::symlink_status(native, ec).type() == fs::file_type::directory;
}

// A dangling link counts as existing, since the link itself is examined and not its target. A path
// that cannot be examined counts as absent.
bool exists_no_follow(const std::string& native) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(native, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

CPkgMoveMgr& CPkgMoveMgr::instance() {
    // Built on the heap and not deleted, so neither the destructor nor the stop() in it runs for
    // this instance at exit.
    static CPkgMoveMgr* mgr = new CPkgMoveMgr(dc::DbDataCache::instance(), platform::DriveMap::instance());
    return *mgr;
}

CPkgMoveMgr::CPkgMoveMgr(dc::DbDataCache& cache, platform::DriveMap& drives) : cache_(cache), drives_(drives) {}

CPkgMoveMgr::~CPkgMoveMgr() { stop(); }

// hooks_ has no lock, yet the move thread reads it, so it has to be set before the first list is
// posted. queue_check_ can change later because it is read under queue_lock_.
void CPkgMoveMgr::set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

void CPkgMoveMgr::set_queue_check(std::function<bool(uint32_t pkg_id)> check) {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_check_ = std::move(check);
}

void CPkgMoveMgr::stop() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    move_thread_.stop();
}

// Compares whole MiB, both sides rounded down, with 100 MiB to spare: a 2 GiB package (2097152
// KiB) needs 2148 MiB free. The rounding makes this the looser test, so what move_room accepts
// passes here too.
bool CPkgMoveMgr::precheck_room(uint64_t free_bytes, uint32_t pkg_size_kib) {
    return free_bytes / (1024 * 1024) >= static_cast<uint64_t>(pkg_size_kib) / 1024 + 100;
}

// The same reserve in KiB without that rounding: a 1023 KiB package with 102400 KiB free passes
// precheck_room (100 >= 0 + 100) but fails here (102400 < 103423). The cast keeps the sum from
// wrapping at 32 bits.
bool CPkgMoveMgr::move_room(uint64_t free_bytes, uint32_t pkg_size_kib) {
    return free_bytes / 1024 >= static_cast<uint64_t>(pkg_size_kib) + 102400;
}

// ---- the list ------------------------------------------------------------------------------------

void CPkgMoveMgr::add_items(List& list, const std::vector<SPkgMoveRequest>& entries, bool relayed) {
    // An unknown package is dropped without a notice, so the list can come out shorter than the
    // request, or empty; run_move_list still ends an empty one.
    const int32_t type = hooks_.server_type ? hooks_.server_type() : cybs::config::Inicfghelper::instance().get_type();
    // Only a relayed request on a type 1 server takes its source from the temp record. finish_move
    // repeats this test so that it updates the record the source was read from.
    const bool main_server = relayed && type == 1;
    for (const SPkgMoveRequest& e : entries) {
        dc::PkgInfo pkg;
        if (!cache_.get_pkg_info(e.pkg_id, pkg)) continue;
        SPkgMoveItem item;
        item.pkg_id = e.pkg_id;
        // Flag 2, for example, gives op 4 and copy 0, and so is carried out as a move.
        item.op = e.copy != 0 ? 4 : 0;
        // Only 1 asks for a copy; every other flag is a move, as the console means it.
        item.copy = e.copy == 1 ? 1 : 0;
        if (main_server) {
            // The main server moves its local sync copy, which the secondaries read.
            dc::TempPkgInfo temp;
            if (!cache_.get_temp_pkg_info(e.pkg_id, temp)) continue;
            item.src_path = temp.pkg_path;
        } else {
            item.src_path = pkg.pkg_down_path;
        }
        item.dst_path = e.folder;
        item.text = "等待移动";
        USTD_LOG(ustd::log::kInfo, "游戏移动开始,[%u:%u:%s->%s:%s]", item.pkg_id, item.op, item.src_path.c_str(),
                 item.dst_path.c_str(), item.text.c_str());
        list.items.push_back(std::move(item));
    }
}

bool CPkgMoveMgr::BulidMoveList(const std::vector<SPkgMoveRequest>& entries) {
    List list;
    list.from_console = true;
    add_items(list, entries, false);
    replace_pending(std::move(list));
    return true;
}

bool CPkgMoveMgr::BulidMoveList(const s::PkgMoveInfo& request) {
    std::vector<SPkgMoveRequest> entries;
    entries.reserve(request.moves.size());
    for (const s::PkgMoveItem& m : request.moves) entries.push_back(SPkgMoveRequest{m.pkg_id, m.copy_flag, m.path});
    List list;
    list.from_console = false;
    add_items(list, entries, true);
    replace_pending(std::move(list));
    return true;
}

// There is one slot and the newest request wins: a list that has not started is replaced, while a
// running one is untouched because run_move_list has already taken it out. The old list is moved
// aside so that its end notice goes out with list_lock_ free.
void CPkgMoveMgr::replace_pending(List list) {
    list.waiting = true;
    List dropped;
    {
        std::lock_guard<std::mutex> lock(list_lock_);
        dropped = std::move(pending_);
        pending_ = std::move(list);
    }
    // Every list ends with an end notice, also one that a later request replaced before it ran:
    // the console that sent it waits for it. None of its packages was moved.
    if (dropped.waiting) {
        USTD_LOG(ustd::log::kInfo, "package move: a list of %zu packages replaced before it ran",
                 dropped.items.size());
        send_end(static_cast<uint32_t>(dropped.items.size()), dropped.from_console);
    }
    start_thread_and_post();
}

// When the thread cannot start, the list stays in pending_ until a later request replaces it, and
// its end notice goes out then. thread_lock_ keeps two requests from both starting the thread.
void CPkgMoveMgr::start_thread_and_post() {
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (!move_thread_.running() && !move_thread_.begin([this](const uint32_t& task) {
            if (task == kRunList) run_move_list();
        })) {
        USTD_LOG(ustd::log::kError, "CPkgMoveMgr: move thread could not start");
        return;
    }
    move_thread_.post(kRunList);
}

// Only raises the flag; the run looks at it between files, between packages and while listing, so
// a file being copied is finished first. A list still pending is not dropped, since its run clears
// the flag.
void CPkgMoveMgr::stop_move() { stop_flag_.store(1); }

// Covers waiting and running lists alike. run_move_list passes the ids from one to the other under
// a single hold of list_lock_, so no caller sees a gap, and a package already moved still counts
// until the run ends.
bool CPkgMoveMgr::is_moving(uint32_t pkg_id) {
    std::lock_guard<std::mutex> lock(list_lock_);
    if (std::find(running_.begin(), running_.end(), pkg_id) != running_.end()) return true;
    return std::any_of(pending_.items.begin(), pending_.items.end(),
                       [pkg_id](const SPkgMoveItem& i) { return i.pkg_id == pkg_id; });
}

// ---- the run -------------------------------------------------------------------------------------

void CPkgMoveMgr::run_move_list() {
    stop_flag_.store(0);
    List run;
    {
        std::lock_guard<std::mutex> lock(list_lock_);
        // When requests A and B are posted before the thread wakes, B replaces A but two tasks are
        // queued: the first takes B, the second finds waiting false and returns.
        run = std::move(pending_);
        // A moved-from list keeps its waiting flag; without this reset the next task would take
        // the slot for an empty list and send a second end notice.
        pending_ = List();
        running_.clear();
        for (const SPkgMoveItem& i : run.items) running_.push_back(i.pkg_id);
    }
    // The run of an earlier task took this request's list already.
    if (!run.waiting) return;
    // A list without a known package still ends, so the console's move dialog does too.
    if (run.items.empty()) {
        send_end(0, run.from_console);
        return;
    }
    if (!check_all_space(run)) {
        std::lock_guard<std::mutex> lock(list_lock_);
        running_.clear();
        return;
    }
    uint32_t failed = 0;
    for (const SPkgMoveItem& item : run.items) {
        if (!MovePkg(item, run.from_console)) ++failed;
        if (stop_flag_.load() != 0) {
            send_text(item.pkg_id, item.copy == 1 ? "复制失败:复制被终止" : "移动失败:移动被终止", run.from_console);
            break;
        }
    }
    // Free before the end notice: whoever sees the end may bind or update the packages.
    {
        std::lock_guard<std::mutex> lock(list_lock_);
        running_.clear();
    }
    send_end(failed, run.from_console);
    stop_flag_.store(1);
}

// Refuses the whole list before any file is touched when one package would not fit, and goes on
// after the first so that each such package gets its notice. Packages are measured one by one;
// MovePkg measures again, as earlier moves have changed the free space by then.
bool CPkgMoveMgr::check_all_space(const List& run) {
    bool ok = true;
    for (const SPkgMoveItem& item : run.items) {
        if (dc::compare_windows_folders(item.src_path, item.dst_path) == 0 || item.dst_path.empty()) continue;
        dc::PkgInfo pkg;
        if (!cache_.get_pkg_info(item.pkg_id, pkg)) continue;
        uint64_t free = 0;
        if (free_bytes(item.dst_path[0], free) && !precheck_room(free, pkg.pkg_size)) {
            send_ack(item.pkg_id, item.copy, 0, run.from_console ? 0 : 1, 0, "磁盘空间不足");
            ok = false;
        }
    }
    return ok;
}

// Works in four stages: refusals before any file is touched, the copy with its changes at the
// destination noted, the new folder stored, and the source deleted. A failure up to the store
// leads to an undo; after it nothing is rolled back. The item is passed by value because its paths
// are rewritten on the way.
bool CPkgMoveMgr::MovePkg(SPkgMoveItem item, bool from_console) {
    const bool copy = item.copy == 1;
    // Both live outside the try block: copied stays false when something throws, so control falls
    // through to undo_changes with the changes noted so far.
    DestinationChanges changes;
    bool copied = false;
    try {
        const int relation = dc::compare_windows_folders(item.src_path, item.dst_path);
        if (relation == 0) {
            send_text(item.pkg_id, "游戏移动成功", from_console);
            return true;
        }
        std::function<bool(uint32_t)> queued;
        {
            // Copied under the lock and called without it, so a slow check does not hold up
            // set_queue_check.
            std::lock_guard<std::mutex> lock(queue_lock_);
            queued = queue_check_;
        }
        if (queued && queued(item.pkg_id)) {
            send_text(item.pkg_id, "移动失败：游戏在下载队列中", from_console);
            USTD_LOG(ustd::log::kInfo, "CPkgMoveMgr::MovePkg: can not move in downing list: %u", item.pkg_id);
            return false;
        }
        // The destination comes from a console or the main server: a folder below a game drive of
        // this server, no game root, never inside the package's own folder.
        const std::string roots = game_roots();
        std::string confined;
        std::string reason;
        // A destination inside the source is refused because deleting the source after the copy
        // would take the new folder with it.
        if (!dc::confine_game_folder(item.dst_path, roots, confined, reason) || dc::is_game_root(confined, roots) ||
            relation == 2) {
            if (reason.empty() || relation == 2) reason = relation == 2 ? "inside the package folder" : "a game root";
            USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr::MovePkg: destination of %u refused: %s (%s)", item.pkg_id,
                     item.dst_path.c_str(), reason.c_str());
            send_text(item.pkg_id, "移动失败：目标路径不合法", from_console);
            return false;
        }
        item.dst_path = confined;
        // Another package's folder is never written into: not the same folder, not one inside it
        // or around it, on this drive or at the same path on another.
        if (refuse_taken_folder(item, item.dst_path, "目标路径", from_console)) return false;
        std::string src_native;
        std::string dst_native;
        if (relation < 0 || dc::is_game_root(item.src_path, roots) || !native_folder(item.src_path, src_native) ||
            !native_folder(item.dst_path, dst_native)) {
            send_text(item.pkg_id, "移动失败：源路径不合法", from_console);
            return false;
        }

        // Room on the destination drive.
        const std::string drive_root = item.dst_path.substr(0, 2);
        uint64_t free = 0;
        if (!free_bytes(item.dst_path[0], free)) {
            send_text(item.pkg_id, "移动失败：获取磁盘空间失败(" + drive_root + ")", from_console);
            return false;
        }
        dc::PkgInfo pkg;
        if (!cache_.get_pkg_info(item.pkg_id, pkg)) {
            send_text(item.pkg_id, "移动失败：游戏已经不存在列表中", from_console);
            return false;
        }
        // On the same drive too, files are copied first and deleted later, so the package needs
        // its full size free a second time.
        if (!move_room(free, pkg.pkg_size)) {
            send_text(item.pkg_id, "移动失败：目标路径空间不足(" + drive_root + ")", from_console);
            return false;
        }

        if (hooks_.stop_serving) hooks_.stop_serving(item.pkg_id);
        item.src_path = with_backslash(item.src_path);
        item.dst_path = with_backslash(item.dst_path);
        send_text(item.pkg_id, copy ? "准备拷贝游戏..." : "准备移动游戏...", from_console);

        std::vector<SPkgMoveFile> files;
        // The package folder itself comes first, so an empty package still gets its folder. A
        // missing source is no error either: the list then holds this entry alone, and the move
        // makes an empty folder and goes on to the record.
        files.push_back(SPkgMoveFile{src_native, dst_native, 0});
        if (!build_file_list(src_native, dst_native, files)) {
            send_text(item.pkg_id, "文件计算失败", from_console);
            return false;
        }
        send_text(item.pkg_id, copy ? "开始拷贝文件" : "开始移动文件", from_console);

        // The predownload folder goes with the package to another drive; on the same drive it
        // already lies where the package will be and stays.
        if (std::toupper(static_cast<unsigned char>(item.src_path[0])) !=
            std::toupper(static_cast<unsigned char>(item.dst_path[0]))) {
            const std::string src_pre = pre_down_folder(item.src_path, item.pkg_id);
            const std::string dst_pre = pre_down_folder(item.dst_path, item.pkg_id);
            std::string src_pre_native;
            std::string dst_pre_native;
            if (native_folder(src_pre, src_pre_native) && is_real_folder(src_pre_native)) {
                if (refuse_taken_folder(item, dst_pre, "预下载路径", from_console)) return false;
                if (!native_folder(dst_pre, dst_pre_native)) {
                    send_text(item.pkg_id, "预下载文件计算失败", from_console);
                    return false;
                }
                item.src_pre_path = src_pre;
                item.dst_pre_path = dst_pre;
                // Kept in the same list as the package, so one progress figure and one undo cover
                // both folders.
                files.push_back(SPkgMoveFile{src_pre_native, dst_pre_native, 0});
                if (!build_file_list(src_pre_native, dst_pre_native, files)) {
                    send_text(item.pkg_id, "预下载文件计算失败", from_console);
                    return false;
                }
            }
        }

        bool stopped = false;
        copied = copy_entries(item, files, from_console, changes, stopped);
        if (stopped) return false;
    } catch (const std::exception& e) {
        USTD_LOG(ustd::log::kError, "CPkgMoveMgr::MovePkg: %u: %s", item.pkg_id, e.what());
        send_text(item.pkg_id, copy ? "复制失败:复制过程产生异常" : "移动失败:移动过程产生异常", from_console);
    }
    if (copied && refuse_taken_folder(item, item.dst_path, "目标路径", from_console)) {
        // Another package was given the destination while the files were copied: it keeps what
        // it had there, and this package stays where it was.
        undo_changes(changes);
        return false;
    }
    if (copied) {
        // Outside the guard: once the record names the new folder, nothing made there is removed.
        send_progress(item.pkg_id, 100, from_console);
        if (finish_move(item, from_console)) {
            keep_changes(changes);
            return true;
        }
        // The record still names the old folder: the destination goes back to what it was.
        undo_changes(changes);
        return false;
    }
    undo_changes(changes);
    send_text(item.pkg_id, copy ? "复制失败" : "移动失败", from_console);
    return false;
}

bool CPkgMoveMgr::copy_entries(const SPkgMoveItem& item, const std::vector<SPkgMoveFile>& files, bool from_console,
                               DestinationChanges& changes, bool& stopped) {
    // Entries arrive with each folder ahead of its content, so a file's folder exists by its turn
    // and changes.created holds parents before children, which undo_changes walks backwards. The
    // first error ends the copy; undoing is left to MovePkg, except after a stop.
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
        if (stop_flag_.load() != 0) {
            send_text(item.pkg_id, "正在删除已移动或者复制的文件", from_console);
            undo_changes(changes);
            send_end(0, from_console);
            stopped = true;
            return false;
        }
        const SPkgMoveFile& f = files[i];
        int error = 0;
        if (f.is_file == 0) {
            // Missing parents first, each remembered so a failure removes only what was made.
            std::vector<std::string> missing;
            // With /g present and /g/a/b wanted, the walk up collects /g/a/b and /g/a, and the
            // loop below makes them in reverse.
            for (fs::path p = f.dst; !p.empty() && !exists_no_follow(p.string()); p = p.parent_path()) {
                missing.push_back(p.string());
                // The root is its own parent; without this break a root that cannot be examined
                // would keep the loop going for ever.
                if (p == p.parent_path()) break;
            }
            for (auto it = missing.rbegin(); it != missing.rend() && error == 0; ++it) {
                // A folder that appeared in the meantime (EEXIST) is used but not noted, so an
                // undo leaves it to whoever made it.
                if (::mkdir(it->c_str(), 0755) == 0) {
                    changes.created.push_back(*it);
                } else if (errno != EEXIST) {
                    error = errno;
                }
            }
            // The walk up takes a file or a link in this place for something existing; it is
            // refused here so that nothing is written through it.
            if (error == 0 && !is_real_folder(f.dst)) error = ENOTDIR;
        } else {
            // Without this test copy_one_file would set the whole folder aside as if it were a
            // replaced file.
            if (is_real_folder(f.dst)) {
                error = EISDIR;
            } else {
                copy_one_file(f.src, f.dst, changes, error);
            }
        }
        if (error != 0) {
            send_move_error(item.pkg_id, error, from_console);
            return false;
        }
        // Counts entries, not bytes, and stays below 100: the last of 8 gives 7 * 100 / 8 = 87.
        // MovePkg sends the 100 once the destination has been checked again.
        send_progress(item.pkg_id, static_cast<uint32_t>(i * 100 / n), from_console);
    }
    return true;
}

// Copies through a temporary file beside the destination and a rename, keeping the source's
// mode and times: a failed copy never leaves half a file. A file that was there is kept under
// another name until the whole package is copied (undo_changes puts it back).
bool CPkgMoveMgr::copy_one_file(const std::string& src, const std::string& dst, DestinationChanges& changes,
                                int& error) {
    error = 0;
    // O_NOFOLLOW makes the open fail when the file has been swapped for a link since it was
    // listed.
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        error = errno;
        ::close(in);
        return false;
    }
    const std::string temp = dst + kTempSuffix;
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        error = errno;
        ::close(in);
        return false;
    }
    std::vector<char> buffer(kCopyBuffer);
    while (error == 0) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            const ssize_t put = hooks_.write ? hooks_.write(out, buffer.data() + done, static_cast<size_t>(got) - done)
                                             : ::write(out, buffer.data() + done, static_cast<size_t>(got) - done);
            if (put < 0 && errno == EINTR) continue;
            // A write may take fewer bytes than asked, so the loop goes on from done. Zero bytes
            // without an error becomes EIO, as it could otherwise repeat for ever.
            if (put <= 0) {
                error = put < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(put);
        }
    }
    if (error == 0) {
        // The times are set after the last write, which would change them again. The data is
        // flushed before the rename gives it the real name, so that a crash does not leave that
        // name on unwritten data.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0 || ::fdatasync(out) != 0) error = errno;
    }
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    std::string kept;
    if (error == 0 && exists_no_follow(dst)) {
        kept = dst + kKeptSuffix;
        // A kept file from an earlier run may hold the only old content, and rename would silently
        // overwrite it, so a free name is sought: game.dat.orvkept~, then game.dat.orvkept~1,
        // game.dat.orvkept~2.
        for (int n = 1; exists_no_follow(kept); ++n) kept = dst + kKeptSuffix + std::to_string(n);
        if (::rename(dst.c_str(), kept.c_str()) != 0) error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), dst.c_str()) != 0) {
        error = errno;
        if (!kept.empty() && ::rename(kept.c_str(), dst.c_str()) != 0) {
            USTD_LOG(ustd::log::kError, "CPkgMoveMgr: %s stays as %s: %s", platform::log_name(dst).c_str(),
                     platform::log_name(kept).c_str(), std::strerror(errno));
        }
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Noted only once the new file stands; the two lists tell an undo whether to remove the file
    // or to put the earlier one back over it.
    if (kept.empty()) {
        changes.created.push_back(dst);
    } else {
        changes.replaced.emplace_back(dst, kept);
    }
    return true;
}

void CPkgMoveMgr::undo_changes(DestinationChanges& changes) {
    for (const auto& [file, kept] : changes.replaced) {
        if (::rename(kept.c_str(), file.c_str()) != 0) {
            USTD_LOG(ustd::log::kError, "CPkgMoveMgr: %s not put back from %s: %s",
                     platform::log_name(file).c_str(), platform::log_name(kept).c_str(),
                     std::strerror(errno));
        }
    }
    // Newest first: files and folders made inside a made folder go before it.
    for (auto it = changes.created.rbegin(); it != changes.created.rend(); ++it) {
        std::error_code ec;
        // This removes a folder only when it is empty, so one in which something else was put
        // meanwhile stays, with a warning.
        fs::remove(*it, ec);
        if (ec)
            USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: %s stays: %s", platform::log_name(*it).c_str(),
                     ec.message().c_str());
    }
    changes = DestinationChanges();
}

// Called once finish_move has succeeded: the earlier files are deleted here, which ends the chance
// to undo. One that cannot be deleted is left behind without failing the move.
void CPkgMoveMgr::keep_changes(DestinationChanges& changes) {
    for (const auto& [file, kept] : changes.replaced) {
        if (::unlink(kept.c_str()) != 0) {
            USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: %s stays: %s", platform::log_name(kept).c_str(),
                     std::strerror(errno));
        }
    }
    changes = DestinationChanges();
}

// Walks the tree depth first and puts each folder before its content, the order copy_entries
// relies on. False gives up the whole package before anything has been copied.
bool CPkgMoveMgr::build_file_list(const std::string& src, const std::string& dst, std::vector<SPkgMoveFile>& out) {
    if (!exists_no_follow(src)) return true;
    if (!is_real_folder(src)) return false;
    platform::FolderListing listing;
    std::string reason;
    if (!platform::list_folder(src, &listing, &reason)) {
        USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: cannot list %s: %s", platform::log_name(src).c_str(),
                 reason.c_str());
        return false;
    }
    // A name with no GBK form could not be named to the PCs from the new place either; the
    // package stays where it is rather than move without it.
    if (!listing.refused.empty()) {
        USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: %s/%s has no GBK name, not moved",
                 platform::log_name(src).c_str(), platform::escaped_name(listing.refused.front()).c_str());
        return false;
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.native < b.native; });
    for (const platform::FolderEntry& e : listing.entries) {
        if (stop_flag_.load() != 0) return false;
        const std::string source = (fs::path(src) / e.native).string();
        const std::string target = (fs::path(dst) / e.native).string();
        if (e.kind == platform::FolderEntry::Kind::kFolder) {
            out.push_back(SPkgMoveFile{source, target, 0});
            if (!build_file_list(source, target, out)) return false;
        } else if (e.kind == platform::FolderEntry::Kind::kFile) {
            out.push_back(SPkgMoveFile{source, target, 1});
        } else {
            // Links are never followed out of the package; nothing else belongs in one.
            USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: %s is no file or folder, not copied",
                     platform::log_name(source).c_str());
        }
    }
    return true;
}

bool CPkgMoveMgr::finish_move(const SPkgMoveItem& item, bool from_console) {
    if (item.copy == 1) {
        send_text(item.pkg_id, "游戏复制成功", from_console);
        return true;
    }
    send_text(item.pkg_id, "修改游戏路径", from_console);
    const int32_t type = hooks_.server_type ? hooks_.server_type() : cybs::config::Inicfghelper::instance().get_type();
    bool stored = false;
    dc::TempPkgInfo temp;
    dc::PkgInfo pkg;
    // Only the folder changes, in place: what another link changed meanwhile stays.
    const std::string& folder = item.dst_path;
    if (type == 1 && !from_console && cache_.get_temp_pkg_info(item.pkg_id, temp)) {
        stored = cache_.update_temp_pkg_info(
            item.pkg_id,
            [&folder](dc::TempPkgInfo& t) {
                t.pkg_path = folder;
                return true;
            },
            &temp);
        if (stored && hooks_.report_temp_pkg) hooks_.report_temp_pkg(temp);
    } else {
        stored = cache_.update_pkg_info(
            item.pkg_id,
            [&folder](dc::PkgInfo& p) {
                p.pkg_down_path = folder;
                return true;
            },
            &pkg);
        if (stored && from_console && hooks_.notify_consoles) hooks_.notify_consoles(pkg);
        if (stored && !from_console && hooks_.report_pkg) hooks_.report_pkg(pkg);
    }
    if (!stored) {
        // The old folder stays registered; deleting it now would lose the package.
        USTD_LOG(ustd::log::kError, "CPkgMoveMgr: new folder of %u not stored, %s kept", item.pkg_id,
                 item.src_path.c_str());
        send_text(item.pkg_id, "移动失败：修改游戏路径失败", from_console);
        return false;
    }
    send_text(item.pkg_id, "修改路径成功，开始删除源路径游戏。。。", from_console);
    // The move counts as done from here on: a source that cannot be deleted changes the notice
    // text, not the result, and the predownload outcome is not sent at all.
    const std::string deleted = delete_source(item.pkg_id, item.src_path);
    send_text(item.pkg_id, deleted + "，开始删除源预下载路径游戏。。。", from_console);
    if (!item.src_pre_path.empty()) static_cast<void>(delete_source(item.pkg_id, item.src_pre_path));
    send_text(item.pkg_id, "游戏移动成功", from_console);
    return true;
}

// Returns the text for the notice, not a status. A folder that is already gone counts as deleted,
// and when something is kept for other packages the text is made from the first of them.
std::string CPkgMoveMgr::delete_source(uint32_t pkg_id, const std::string& windows_path) {
    std::string native;
    if (!native_folder(windows_path, native)) return "源路径游戏删除失败";
    if (!exists_no_follow(native)) return "源路径游戏删除成功";
    std::string said;
    std::vector<dc::DbDataCache::PkgFolderUser> kept_for;
    const bool done = cache_.delete_pkg_folder(pkg_id, windows_path, game_roots(), said, &drives_, &kept_for);
    USTD_LOG(done ? ustd::log::kInfo : ustd::log::kWarning, "CPkgMoveMgr: source %s of %u %s", windows_path.c_str(),
             pkg_id, said.c_str());
    if (!done) return "源路径游戏删除失败";
    if (kept_for.empty()) return "源路径游戏删除成功";
    return dc::DbDataCache::pkg_folder_kept_text("源路径", kept_for.front());
}

// ---- paths ---------------------------------------------------------------------------------------

bool CPkgMoveMgr::refuse_taken_folder(const SPkgMoveItem& item, const std::string& folder, const char* what,
                                      bool from_console) {
    // A true result means the refusal notice has been sent, so callers just return; it names only
    // the first user found.
    const std::vector<dc::DbDataCache::PkgFolderUser> users = cache_.pkg_folder_users(folder, item.pkg_id);
    if (users.empty()) return false;
    const dc::DbDataCache::PkgFolderUser& user = users.front();
    const char* logged = "is the folder of";
    // The relation is told from the other package's side: with the destination D:\G\A, a package
    // at D:\G\A\B is kInside.
    if (user.relation == platform::FolderRelation::kInside) {
        logged = "holds the folder of";
    } else if (user.relation == platform::FolderRelation::kAround) {
        logged = "lies inside the folder of";
    }
    USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr::MovePkg: destination %s of %u refused: it %s package %u (%s) at %s",
             folder.c_str(), item.pkg_id, logged, user.pkg_id, user.pkg_name.c_str(), user.folder.c_str());
    send_text(item.pkg_id,
              std::string(item.copy == 1 ? "复制失败：" : "移动失败：") + what +
                  dc::DbDataCache::pkg_folder_user_text(user),
              from_console);
    return true;
}

// The gate between Windows paths and file calls: it needs a drive with at least one folder below
// it, and refuses links between the drive's root and the folder. Closing slashes are cut because a
// path ending in one makes a status call follow a final link.
bool CPkgMoveMgr::native_folder(const std::string& windows_path, std::string& native) {
    platform::WindowsPath parsed;
    std::string reason;
    std::string root;
    if (!platform::parse_windows_path(windows_path, false, &parsed, &reason) || parsed.drive == 0 ||
        parsed.parts.empty()) {
        if (reason.empty()) reason = "not a folder below a drive";
    } else if (drives_.drive_root(parsed.drive, &root, &reason) && drives_.to_native(windows_path, &native, &reason) &&
               platform::refuse_links_below(root, native, &reason)) {
        while (native.size() > 1 && native.back() == '/') native.pop_back();
        return true;
    }
    USTD_LOG(ustd::log::kWarning, "CPkgMoveMgr: folder %s refused: %s", windows_path.c_str(), reason.c_str());
    return false;
}

std::string CPkgMoveMgr::game_roots() {
    return cache_.get_bar_param_info().game_path + ";" + dc::game_path_from_game_disks(cache_.get_local_game_path());
}

std::string CPkgMoveMgr::pre_down_folder(const std::string& path, uint32_t pkg_id) const {
    return std::string(1, path[0]) + ":\\CyPreDownPkg\\" + std::to_string(pkg_id);
}

bool CPkgMoveMgr::free_bytes(char drive, uint64_t& out) {
    if (hooks_.free_space) return hooks_.free_space(drive, out);
    platform::DiskSpace space;
    std::string reason;
    if (!drives_.free_space(drive, &space, &reason)) return false;
    out = space.free_bytes;
    return true;
}

// ---- notices ------------------------------------------------------------------------------------

uint32_t CPkgMoveMgr::local_address() {
    const std::string ip = hooks_.local_server_ip ? hooks_.local_server_ip()
                                                  : cybs::config::Inicfghelper::instance().get_local_server_ip();
    uint32_t address = 0xFFFFFFFFu;
    if (!base::parse_ipv4(ip, &address)) address = 0xFFFFFFFFu;
    return address;
}

void CPkgMoveMgr::send_ack(uint32_t pkg_id, uint32_t copy_flag, uint32_t percent, uint32_t relayed,
                           uint32_t address, const std::string& text) {
    s::Packet<s::PkgMoveInfoAck, s::kPkgMoveInfo | s::kAckBit> p;
    p.values[0] = pkg_id;
    p.values[1] = copy_flag;
    p.values[2] = 0;
    p.values[3] = percent;
    p.values[4] = relayed;
    p.values[5] = address;
    p.text1 = text;
    if (!text.empty()) USTD_LOG(ustd::log::kInfo, "package move %u: %s", pkg_id, text.c_str());
    // A notice that cannot be sent is logged and dropped, and the move goes on. The hook is called
    // from the move thread and, for a replaced list, from the requesting thread.
    if (!hooks_.send || !hooks_.send(p)) {
        USTD_LOG(ustd::log::kWarning, "package move %u: notice not sent (no link to the main server)", pkg_id);
    }
}

void CPkgMoveMgr::send_text(uint32_t pkg_id, const std::string& text, bool from_console) {
    send_ack(pkg_id, 0, 0, from_console ? 0 : 1, local_address(), text);
}

void CPkgMoveMgr::send_progress(uint32_t pkg_id, uint32_t percent, bool from_console) {
    send_ack(pkg_id, 0, percent, from_console ? 0 : 1, local_address(), std::string());
}

void CPkgMoveMgr::send_move_error(uint32_t pkg_id, int error, bool from_console) {
    char buffer[256] = {};
    // This variant of strerror_r returns the text, which need not lie in buffer, so the returned
    // pointer is what counts.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    std::string reason = text != nullptr && text[0] != '\0' ? text : " Sorry, cannot find this error info. ";
    send_text(pkg_id, "移动异常：" + reason, from_console);
}

void CPkgMoveMgr::send_end(uint32_t failed, bool from_console) {
    s::Packet<s::PkgMoveOptionEnd, s::kPkgMoveOptionEnd> p;
    p.record.v0 = failed;
    // The same values as in send_ack: 0 for a list from a console, 1 for a relayed one.
    p.record.v1 = from_console ? 0 : 1;
    p.record.v2 = local_address();
    USTD_LOG(ustd::log::kInfo, "package move list ended: %u failed", failed);
    if (!hooks_.send || !hooks_.send(p)) {
        USTD_LOG(ustd::log::kWarning, "package move: end notice not sent (no link to the main server)");
    }
}

}  // namespace cybs::pkgmovemgr
