// The package catalogue: loading pkg_info, look-ups, setters, the merge of the cloud's package
// list, the re-queueing of pending work at start-up, finished downloads, deletion, the default
// install folder, the local package id sequence, local sync records and download attributes.
#include <cctype>
#include <filesystem>
#include <set>

#include "base/file_util.h"
#include "base/path_util.h"
#include "base/string_util.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/db_data_cache_schema.h"
#include "dbcache/db_data_cache_util.h"
#include "platform/drive_map.h"
#include "platform/folder_listing.h"
#include "platform/path_guard.h"
#include "services/BarserverclientService.h"
#include "services/BsP2pSSNMgrService.h"
#include "services/LssservertcpmgrService.h"
#include "services/PkgDownCacheMgrService.h"
#include "services/PkgresourcemgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

using detail::read_text;
using detail::read_u32;

namespace {

// The one state this code reports to the package source. report_down_status fills it in, so its
// callers pass just the id and the version.
constexpr uint32_t kReportDownloaded = 3;

// These packages get their download status forced to 1 on loading and merging, and are queued
// without a look at status or download attribute.
bool is_kept_current_special(uint32_t specialtype) {
    return specialtype == 2 || specialtype == 3 || specialtype == 4 || specialtype == 11;
}

// Has no value in common with the special types above. A type in neither group, such as 5, is
// stored but not queued for an update.
bool is_ordinary(uint32_t specialtype) {
    return specialtype == 1 || specialtype == 9;
}

bool out_of_date(const PkgInfo& p) {
    // Strictly greater: with cloud version 7, a local version of 7 or 8 counts as up to date.
    return p.pkg_idc_version > p.pkg_local_version;
}

bool announcement_pending(const PkgInfo& p) {
    // With version 9 announced, 8 predownloaded and 8 current, the announcement is pending. Once
    // the cloud version is 9 itself it is not, and the ordinary version comparison takes over.
    return p.pkg_issuever > p.pkg_issue_local_ver && p.pkg_issuever > p.pkg_idc_version;
}

// A predownloaded version that became the current one. A package without any announcement
// (all three 0) is not one.
bool predownload_ready(const PkgInfo& p) {
    return p.pkg_issuever != 0 && p.pkg_issuever == p.pkg_idc_version &&
           p.pkg_issuever == p.pkg_issue_local_ver;
}

uint32_t now_seconds() {
    // Whole seconds of the wall clock, the fraction dropped, in the 32-bit form the time columns
    // use.
    return static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000);
}

// Reports a package's download state to the package source server; false when the link is not
// there (secondary server, or not built) or did not send.
bool report_down_status(uint32_t pkg_id, uint32_t version) {
    cybs::lsssbs::LssservertcpmgrService* link = cybs::lsssbs::LssservertcpmgrService::get();
    return link != nullptr && link->do_report_pkg_down_status(pkg_id, version, kReportDownloaded);
}

// The update queue, or null while it is not there (then nothing is queued; init says so once).
down::PkgresourcemgrService* update_queue() {
    // Asked anew at each use instead of being kept, so a queue that appears later is found. Every
    // caller has to test for null.
    return down::PkgresourcemgrService::get();
}

}  // namespace

// ---- loading -------------------------------------------------------------------------------------

bool DbDataCache::init_pkg_info() {
    // Loads the rows one by one: correct the status, hand the record to the table (which may queue
    // an update), then report its versions. Download attributes should already be loaded, because
    // the queueing looks them up.
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("pkg_info", "select_pkg_info_table failed", "select_pkg_info_table is empty", rs,
                      kCreatePkgInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    // A table of an older server lacks the last column: add it; this select reads it as 0.
    const bool has_issue_local_ver = rs->get_column_count() != 25;
    if (!has_issue_local_ver) db_alter_pkg_info();

    // With another conversion type the packages are loaded just the same, but nothing is queued
    // for update.
    const bool update = cybs::config::Inicfghelper::instance().get_conver_type() == 0;
    // Said once here because queue_pending_locked returns silently for each package when the queue
    // is missing.
    if (update && update_queue() == nullptr) {
        USTD_LOG(ustd::log::kWarning,
                 "init_pkg_info: update queue not available, pending updates not queued");
    }
    uint32_t unsent_reports = 0;
    for (; !rs->is_eof(); rs->move_next()) {
        PkgInfo p;
        p.pkg_id = read_u32(*rs, "pkg_id");
        p.pkg_name = read_text(*rs, "pkg_name");
        p.pkg_resource_type = read_u32(*rs, "pkg_resource_type");
        p.pkg_type = read_u32(*rs, "pkg_type");
        p.pkg_specialtype = read_u32(*rs, "pkg_specialtype");
        p.pkg_run_exe = read_text(*rs, "pkg_run_exe");
        p.pkg_main_exe = read_text(*rs, "pkg_main_exe");
        p.pkg_run_param = read_text(*rs, "pkg_run_param");
        p.pkg_idc_version = read_u32(*rs, "pkg_idc_version");
        p.pkg_local_version = read_u32(*rs, "pkg_local_version");
        p.pkg_issuever = read_u32(*rs, "pkg_issuever");
        p.pkg_issue_time = read_u32(*rs, "pkg_issue_time");
        p.pkg_idc_time = read_u32(*rs, "pkg_option_time");
        p.pkg_size = read_u32(*rs, "pkg_size");
        p.pkg_localdp = read_u32(*rs, "pkg_localdp");
        p.pkg_globaldp = read_u32(*rs, "pkg_globaldp");
        p.pkg_assoc_id = read_u32(*rs, "pkg_assoc_id");
        p.pkg_source = read_text(*rs, "pkg_source");
        p.pkg_alias = read_text(*rs, "pkg_alias");
        p.pkg_vdisk = read_text(*rs, "pkg_vdisk");
        p.pkg_idc_time = read_u32(*rs, "pkg_idc_time");  // the column pkg_idc_time wins
        p.pkg_local_time = read_u32(*rs, "pkg_local_time");
        p.pkg_idc_delete_status = read_u32(*rs, "pkg_idc_delete_status") == 1;
        p.pkg_down_status = read_u32(*rs, "pkg_down_status");
        p.pkg_down_path = read_text(*rs, "pkg_down_path");
        // With the older table the column is not asked for and the field keeps its initial value.
        if (has_issue_local_ver) p.pkg_issue_local_ver = read_u32(*rs, "pkg_issue_local_ver");

        if (p.pkg_resource_type == 1) {
            std::lock_guard<std::mutex> lock(sequence_mutex_);
            // Raises the sequence to the highest id among packages of resource type 1. Rows 10, 42
            // and 17 leave it at 42, so the next local package gets 43 and does not collide with a
            // stored one.
            if (p.pkg_id > local_pkg_sequence_) local_pkg_sequence_ = p.pkg_id;
        }
        // Must come before the record is handed over, since the queueing reads the status: an
        // ordinary package with status 0 is skipped there. Only the record in memory is corrected;
        // the row is not written here.
        if (is_kept_current_special(p.pkg_specialtype) || p.pkg_down_status == 3) p.pkg_down_status = 1;

        // The record moves into the table; the reports below need only its id and versions.
        const uint32_t id = p.pkg_id;
        // Reports go out just for packages of type 1 that do not have a local resource type.
        const bool reported = p.pkg_type == 1 && p.pkg_resource_type == 0;
        const uint32_t version = p.pkg_idc_version;
        const bool current = p.pkg_idc_version == p.pkg_local_version;
        const uint32_t announced = p.pkg_issuever;
        const bool announced_here = p.pkg_issuever != 0 && p.pkg_issuever == p.pkg_issue_local_ver;
        set_map_pkg_info_from_restart(std::move(p), update);

        if (reported) {
            // Sent after pkg_mutex_ has been released, so the link is not used under it. One
            // package can cause two reports: with 5 both current and local and 6 both announced
            // and predownloaded, 5 and 6 are reported. The counter therefore counts reports, not
            // packages.
            if (current && !report_down_status(id, version)) ++unsent_reports;
            if (announced_here && !report_down_status(id, announced)) ++unsent_reports;
        }
    }
    if (unsent_reports != 0) {
        USTD_LOG(ustd::log::kInfo,
                 "init_pkg_info: %u package state reports not sent (package source link down)",
                 unsent_reports);
    }
    return !rs->failed();
}

bool DbDataCache::init_temp_pkg_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("temp_pkg_info", "select_temp_pkg_info_table failed",
                      "select_temp_pkg_info_table is empty", rs, kCreateTempPkgInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        TempPkgInfo t;
        t.pkg_id = read_u32(*rs, "pkg_id");
        t.pkg_ver = read_u32(*rs, "pkg_ver");
        t.pkg_state = read_u32(*rs, "pkg_state");
        t.pkg_path = read_text(*rs, "pkg_path");
        // Puts the record into memory without writing it, as its row has just been read.
        set_map_temp_pkg_info(t);
    }
    return !rs->failed();
}

// Should run before init_pkg_info. The queueing there skips packages whose pkg_down_type is 1, and
// with an empty map it would queue them like the rest.
bool DbDataCache::init_pkg_down_attribute_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!select_table("pkg_down_attribute_info", "select_pkg_down_attribute_info failed",
                      "select_pkg_down_attribute_info is empty", rs, kCreatePkgDownAttributeInfo, nullptr)) {
        return false;
    }
    if (!rs) return true;
    for (; !rs->is_eof(); rs->move_next()) {
        PkgDownAttributeInfo a;
        a.pkg_id = read_u32(*rs, "pkg_id");
        a.pkg_down_type = read_u32(*rs, "pkg_down_type");
        a.pkg_level = read_u32(*rs, "pkg_level");
        // Locked row by row, so the mutex is not held while the next row is fetched.
        std::lock_guard<std::mutex> lock(down_attribute_mutex_);
        pkg_down_attribute_map_[a.pkg_id] = a;
    }
    return !rs->failed();
}

// ---- look-ups --------------------------------------------------------------------------------------

bool DbDataCache::get_pkg_info(uint32_t pkg_id, PkgInfo& out) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    auto it = pkg_map_.find(pkg_id);
    if (it == pkg_map_.end()) return false;
    out = it->second;
    return true;
}

// Gives a path just for a package that is known, not marked deleted and has a folder. path may be
// null when the caller merely wants to know whether there is one.
bool DbDataCache::get_pkg_serve_path(uint32_t pkg_id, std::string* path) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    auto it = pkg_map_.find(pkg_id);
    if (it == pkg_map_.end() || it->second.pkg_idc_delete_status || it->second.pkg_down_path.empty()) return false;
    if (path != nullptr) *path = it->second.pkg_down_path;
    return true;
}

void DbDataCache::get_pkg_ver_list(std::vector<PkgVerInfo>& out) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    // Counts what out already holds, because the entries are appended: 3 present and 5 packages
    // reserve 8.
    out.reserve(out.size() + pkg_map_.size());
    for (const auto& [id, p] : pkg_map_)
        out.push_back(PkgVerInfo{p.pkg_id, p.pkg_idc_version, p.pkg_idc_time});
}

bool DbDataCache::get_special_pkg_info(uint32_t specialtype, PkgInfo& out) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    // Several packages may share a special type; the first one met in the map is returned.
    for (const auto& [id, p] : pkg_map_) {
        if (p.pkg_specialtype == specialtype) {
            out = p;
            return true;
        }
    }
    return false;
}

// Searches the associations, not the package table, so it takes menu_assoc_mutex_ and says nothing
// about whether the package exists. A package under several menus gives the first one found, and
// menu_id stays unchanged when there is none.
bool DbDataCache::get_pkg_menu_id(uint32_t pkg_id, uint32_t& menu_id) {
    std::lock_guard<std::mutex> lock(menu_assoc_mutex_);
    for (const auto& [id, list] : menu_assoc_pkg_map_) {
        for (const MenuAssocPkgIdInfo& e : list) {
            if (e.pkg_id == pkg_id) {
                menu_id = id;
                return true;
            }
        }
    }
    return false;
}

// ---- setters ---------------------------------------------------------------------------------------

bool DbDataCache::set_map_pkg_info(const PkgInfo& info, bool& is_new) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    pkg_snapshot_.reset();
    auto [it, inserted] = pkg_map_.insert_or_assign(info.pkg_id, info);
    is_new = inserted;
    return true;
}

// Relies on memory and table knowing the same ids: is_new is derived from the map, so a package in
// memory without a row would get an update in place of an insert.
bool DbDataCache::insert_or_update_pkg_row(const PkgInfo& info, bool is_new) {
    return is_new ? db_insert_pkg_info(info) : db_update_pkg_info(info);
}

bool DbDataCache::set_pkg_info(const PkgInfo& info) {
    // The row first: memory takes the record only when it is stored.
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    // Decided under the lock that also covers the write. Otherwise two threads adding the same
    // package could both take it for new and insert twice.
    const bool is_new = pkg_map_.find(info.pkg_id) == pkg_map_.end();
    if (!insert_or_update_pkg_row(info, is_new)) return false;
    pkg_snapshot_.reset();
    pkg_map_[info.pkg_id] = info;
    return true;
}

// Reads, changes and stores one package as a single step. The callback gets a copy with pkg_mutex_
// held, so it must not call a method that locks the package table. False covers an id that may not
// be created, a refusal by the callback and a failed write; in all three memory keeps the old
// record.
bool DbDataCache::update_pkg_info(uint32_t pkg_id, const std::function<bool(PkgInfo&)>& change, PkgInfo* stored,
                                  bool create) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    auto it = pkg_map_.find(pkg_id);
    const bool is_new = it == pkg_map_.end();
    if (is_new && !create) return false;
    PkgInfo p;
    if (is_new) {
        p.pkg_id = pkg_id;
    } else {
        p = it->second;
    }
    if (!change(p)) return false;
    // Set again in case the callback altered the id, which would part the row from its key in the
    // map.
    p.pkg_id = pkg_id;
    if (!insert_or_update_pkg_row(p, is_new)) return false;
    pkg_snapshot_.reset();
    // Has to precede the moves below, which leave p without its texts.
    if (stored != nullptr) *stored = p;
    if (is_new) {
        pkg_map_.emplace(pkg_id, std::move(p));
    } else {
        // The iterator found at the top is still valid, as the lock was held throughout and
        // nothing was inserted or erased.
        it->second = std::move(p);
    }
    return true;
}

// Splits the plain false of update_pkg_info into two answers by means of listed, which the
// callback sets. Still false means that the package is marked deleted or the callback did not run;
// true means the edit was made but its row could not be stored.
DbDataCache::ListedPkgChange DbDataCache::update_listed_pkg_info(uint32_t pkg_id,
                                                                 const std::function<void(PkgInfo&)>& edit,
                                                                 PkgInfo* stored) {
    bool listed = false;
    const bool ok = update_pkg_info(
        pkg_id,
        [&](PkgInfo& p) {
            listed = !p.pkg_idc_delete_status;
            if (listed) edit(p);
            return listed;
        },
        stored);
    if (ok) return ListedPkgChange::kStored;
    return listed ? ListedPkgChange::kNotStored : ListedPkgChange::kNotListed;
}

// Removes the package from memory and leaves the row to the caller; delete_pkg_item_info deletes
// that first. An id that is not there gives true as well.
bool DbDataCache::erase_map_pkg_info(uint32_t pkg_id) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    pkg_snapshot_.reset();
    pkg_map_.erase(pkg_id);
    return true;
}

bool DbDataCache::set_pkg_globaldp(uint32_t pkg_id, uint32_t count) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    auto it = pkg_map_.find(pkg_id);
    if (it == pkg_map_.end()) return false;
    pkg_snapshot_.reset();
    it->second.pkg_localdp = count;
    return db_update_pkg_info(it->second);
}

uint32_t DbDataCache::next_sequence() {
    std::lock_guard<std::mutex> lock(sequence_mutex_);
    // Raises first and returns the new value, so a number is not given out twice in one run. The
    // sequence is not stored: after a restart it continues from the highest stored package of
    // resource type 1, and a number that never reached a row can come up again.
    return ++local_pkg_sequence_;
}

uint32_t DbDataCache::get_local_pkg_sequence() {
    // Reads the last number without using one up.
    std::lock_guard<std::mutex> lock(sequence_mutex_);
    return local_pkg_sequence_;
}

// The caller must hold pkg_mutex_. The queue is called under that lock, so its start methods must
// not come back into the package table on the same thread.
void DbDataCache::queue_pending_locked(const PkgInfo& p) {
    if (is_ordinary(p.pkg_specialtype)) {
        // An ordinary package with status 0 is not downloaded of its own accord.
        if (p.pkg_down_status == 0) return;
        {
            // No code may lock the package table while it holds this mutex, or the two orders
            // could block each other. The inner block releases it before the queue is called.
            std::lock_guard<std::mutex> attr(down_attribute_mutex_);  // package table, then attributes
            auto it = pkg_down_attribute_map_.find(p.pkg_id);
            // Type 1 is the one the merge below calls manual: such a package is not updated
            // automatically. A package without an attribute record is.
            if (it != pkg_down_attribute_map_.end() && it->second.pkg_down_type == 1) return;
        }
        down::PkgresourcemgrService* q = update_queue();
        if (q == nullptr) return;
        // The first case that applies wins, so a package gets at most one task: with cloud version
        // 8, local 7 and 9 announced, 8 is queued and the announcement is not considered in this
        // pass.
        if (out_of_date(p)) {
            q->start_update_pkg_from_restart_bs(p.pkg_globaldp, p, p.pkg_idc_version, p.pkg_down_status,
                                                false);
        } else if (announcement_pending(p)) {
            // The last argument marks a predownload; the target is then the announced version, not
            // the current one.
            q->start_update_pkg_from_restart_bs(p.pkg_globaldp, p, p.pkg_issuever, p.pkg_down_status, true);
        } else if (predownload_ready(p)) {
            // Reached when the cloud version is not above the local one, since that was tested
            // first; all four versions being 9 is such a case.
            q->start_update_pkg_from_restart_bs(p.pkg_globaldp, p, p.pkg_idc_version, p.pkg_down_status,
                                                false);
        }
    } else if (is_kept_current_special(p.pkg_specialtype)) {
        down::PkgresourcemgrService* q = update_queue();
        if (q == nullptr) return;
        // The same three cases in the same order as for ordinary packages, but without the tests
        // of status and attribute.
        if (out_of_date(p)) {
            q->start_update_special_pkg(p, p.pkg_idc_version, false);
        } else if (announcement_pending(p)) {
            q->start_update_special_pkg(p, p.pkg_issuever, true);
        } else if (predownload_ready(p)) {
            q->start_update_special_pkg(p, p.pkg_idc_version, false);
        }
    }
}

bool DbDataCache::set_map_pkg_info_from_restart(PkgInfo info, bool update) {
    std::lock_guard<std::mutex> lock(pkg_mutex_);
    pkg_snapshot_.reset();
    // Packages marked deleted and local ones of resource type 1 are put into the table but not
    // queued. The queueing comes before the move below, while the record is still whole.
    if (update && !info.pkg_idc_delete_status && info.pkg_resource_type != 1) queue_pending_locked(info);
    // Copied out so that the key does not come from the record being moved from.
    const uint32_t id = info.pkg_id;
    pkg_map_.insert_or_assign(id, std::move(info));
    return true;
}

bool DbDataCache::set_pkg_info_from_lsvs(const LsvsPkgMap& items) {
    const bool stored = add_map_pkg_info_from_lsvs_new(items);
    // Left as it was when even one package could not be stored, so the stamp does not present a
    // partly stored list as the complete catalogue.
    if (stored) rewrite_data_time_row(kDataPkgCatalogue);
    rewrite_data_time_row(kDataLocalPkg);  // the packages that were stored changed all the same
    return stored;
}

// Merges the list package by package: store the cloud's fields, queue an update if one is due,
// report versions that are present, clear a withdrawn announcement. The map is keyed by version
// and package id, so a package can appear twice, with its current and with its announced version.
// One that cannot be stored is logged and passed over while the rest go on.
bool DbDataCache::add_map_pkg_info_from_lsvs_new(const LsvsPkgMap& items) {
    bool all_stored = true;
    for (const auto& entry : items) {
        const LsvsPkgItem& item = entry.second;  // a plain reference: the change below captures it
        // Decides which version field the item updates and which kind of task may follow.
        const bool announced = item.is_issue == 1;
        PkgInfo p;
        const bool stored = update_pkg_info(
            item.pkg_id,
            [&](PkgInfo& r) {
                // Overwrites only what the cloud decides. Local version, folder, local time and,
                // for ordinary packages, download status keep their values when the package is
                // known already.
                r.pkg_name = item.pkg_name;
                r.pkg_type = item.pkg_type;
                r.pkg_specialtype = item.pkg_specialtype;
                r.pkg_run_exe = item.pkg_run_exe;
                r.pkg_main_exe = item.pkg_main_exe;
                r.pkg_run_param = item.pkg_run_param;
                r.pkg_issue_time = item.issue_time;
                r.pkg_idc_time = item.idc_time;
                r.pkg_size = item.pkg_size;
                r.pkg_globaldp = item.globaldp;
                r.pkg_assoc_id = item.pkg_assoc_id;
                r.pkg_source = item.pkg_source;
                r.pkg_alias = item.pkg_alias;
                r.pkg_resource_type = 0;
                // Being in the list makes the package valid again, so an earlier deletion mark is
                // lifted.
                r.pkg_idc_delete_status = false;
                if (announced) {
                    // An announced 9 goes here and leaves a current 8 untouched; the announcement
                    // does not make the local copy look out of date.
                    r.pkg_issuever = item.version;
                } else {
                    r.pkg_idc_version = item.version;
                }
                if (is_kept_current_special(item.pkg_specialtype)) r.pkg_down_status = 1;
                return true;
            },
            &p, true);
        // The update was called with creation allowed, so an unknown id became a new row. On
        // success p is the record as stored, and the decisions below work on that copy without
        // pkg_mutex_.
        if (!stored) {
            USTD_LOG(ustd::log::kError, "add_map_pkg_info_from_lsvs_new: package %u not stored", item.pkg_id);
            all_stored = false;
            continue;
        }

        // Packages of type 2 are stored and nothing more: no task, no report, no check for a
        // withdrawn announcement.
        if (item.pkg_type == 2) continue;

        if (is_ordinary(item.pkg_specialtype)) {
            PkgDownAttributeInfo attr;
            // Takes the attribute lock by itself. Without an attribute record the package counts
            // as not manual.
            const bool manual = get_pkg_down_attribute_info(p.pkg_id, attr) && attr.pkg_down_type == 1;
            if (p.pkg_down_status != 0 && !manual) {
                if (announced) {
                    // A predownload starts once the current version is in place. With 8 current, 8
                    // local, 9 announced and 8 predownloaded, 9 is fetched; with 7 local it is
                    // not, because the update to 8 comes first.
                    if (p.pkg_idc_version == p.pkg_local_version && p.pkg_issuever > p.pkg_issue_local_ver) {
                        USTD_LOG(ustd::log::kInfo, "触发预下载:%u:%u", p.pkg_id, item.version);
                        if (down::PkgresourcemgrService* q = update_queue()) {
                            q->start_update_pkg_from_idc(item.globaldp, p, p.pkg_issuever, p.pkg_down_status,
                                                         true);
                        }
                    }
                } else if (out_of_date(p)) {
                    if (down::PkgresourcemgrService* q = update_queue()) {
                        q->start_update_pkg_from_idc(item.globaldp, p, p.pkg_idc_version, p.pkg_down_status,
                                                     false);
                    }
                }
            }
        } else if (is_kept_current_special(item.pkg_specialtype)) {
            // Special packages follow the same version rules but are not held back by status or
            // attribute.
            if (announced) {
                if (p.pkg_idc_version == p.pkg_local_version && p.pkg_issuever > p.pkg_issue_local_ver) {
                    if (down::PkgresourcemgrService* q = update_queue()) {
                        q->start_update_special_pkg(p, p.pkg_issuever, true);
                    }
                }
            } else if (out_of_date(p)) {
                if (down::PkgresourcemgrService* q = update_queue()) {
                    q->start_update_special_pkg(p, p.pkg_idc_version, false);
                }
            }
        }

        // The tests against 0 keep a package that has no version yet, with 0 on both sides, from
        // being reported as present.
        const bool current_here = p.pkg_idc_version != 0 && p.pkg_idc_version == p.pkg_local_version;
        const bool announced_here = p.pkg_issuever != 0 && p.pkg_issuever == p.pkg_issue_local_ver;
        if (current_here || announced_here) {
            // One report per entry, with the current version preferred when both are present. A
            // report that is not sent is not repeated here.
            report_down_status(p.pkg_id, current_here ? p.pkg_idc_version : p.pkg_issuever);
        }

        // Nothing is on record as announced or predownloaded, so there is nothing to withdraw.
        if (p.pkg_issuever == 0 && p.pkg_issue_local_ver == 0) continue;
        // Looks for the recorded announcement under its own key: for version 9 of package 100 that
        // is {9, 100}. An entry in which 9 has meanwhile become the current version is found as
        // well, and the announcement then stays.
        if (items.find({p.pkg_issuever, p.pkg_id}) == items.end()) {
            // The announcement was withdrawn.
            update_pkg_info(p.pkg_id, [](PkgInfo& again) {
                again.pkg_issuever = 0;
                again.pkg_issue_local_ver = 0;
                return true;
            });
            USTD_LOG(ustd::log::kInfo, "清空预下载版本信息:%u:%u", p.pkg_id, item.version);
        }
    }
    return all_stored;
}

// Records a finished download. With which equal to 1 the version is a predownload and the current
// one stays; with another value it becomes the local version.
bool DbDataCache::set_pkg_new_ver(uint32_t pkg_id, uint32_t version, uint32_t which) {
    const uint32_t now = now_seconds();
    bool announced_now_local = false;
    const bool stored = update_pkg_info(pkg_id, [&](PkgInfo& p) {
        if (which == 1) {
            p.pkg_issue_local_ver = version;
        } else {
            p.pkg_local_version = version;
            // Once the announced version is installed the announcement is used up: with 9
            // announced, storing 9 clears both fields, while storing 8 leaves them for the later
            // predownload.
            if (version == p.pkg_issuever) {
                announced_now_local = true;
                p.pkg_issuever = 0;
                p.pkg_issue_local_ver = 0;
            }
        }
        // Set once, at the first download; later versions keep the original time.
        if (p.pkg_local_time == 0) p.pkg_local_time = now;
        if (p.pkg_down_status == 3) p.pkg_down_status = 1;
        return true;
    });
    if (announced_now_local) USTD_LOG(ustd::log::kInfo, "set pkg new ver:%u:%u", pkg_id, version);
    // Uses the same time as the record above, and is skipped when the row was not stored.
    if (stored) set_data_time_info(kDataLocalPkg, now, false);
    return stored;
}

// Has two separate effects. With clear, the package stays listed but everything about its local
// copy is forgotten, and status 0 keeps an ordinary one from being queued. Without it, the package
// is merely marked deleted, which makes get_pkg_serve_path refuse it, and its folder and versions
// remain on record.
bool DbDataCache::reset_pkg_local_state(uint32_t pkg_id, bool clear) {
    return update_pkg_info(pkg_id, [&](PkgInfo& p) {
        if (clear) {
            p.pkg_down_path.clear();
            p.pkg_local_version = 0;
            p.pkg_localdp = 0;
            p.pkg_issue_local_ver = 0;
            p.pkg_down_status = 0;
        } else {
            p.pkg_idc_delete_status = true;
        }
        return true;
    });
}

// True when the path is itself one of the game roots, not when it lies below one: with
// "D:\;E:\Games", "E:\Games" matches and "E:\Games\A" does not.
bool is_game_root(const std::string& windows_path, const std::string& game_roots) {
    std::vector<std::string> roots;
    base::split_string(game_roots, ";", roots);
    for (const std::string& root : roots) {
        platform::WindowsPath r;
        std::string ignored;
        // Empty entries, as left by a trailing ';', and entries that do not parse are skipped and
        // do not make the whole test fail.
        if (root.empty() || !platform::parse_windows_path(root, false, &r, &ignored)) continue;
        if (r.drive == 0) continue;  // a GamePath entry names only a drive, whose root is refused anyway
        platform::FolderRelation relation;
        if (platform::relate_windows_folders(windows_path, root, &relation) &&
            relation == platform::FolderRelation::kSame) {
            return true;
        }
    }
    return false;
}

// Turns the relation into a number: 0 same, 1 inside, 2 around, 3 apart. -1 means that the two
// could not be compared, so a caller must not take everything other than 0 for apart. The order of
// a and b matters for 1 and 2.
int compare_windows_folders(const std::string& a, const std::string& b) {
    platform::FolderRelation relation;
    if (!platform::relate_windows_folders(a, b, &relation)) return -1;
    switch (relation) {
        case platform::FolderRelation::kSame: return 0;
        case platform::FolderRelation::kInside: return 1;
        case platform::FolderRelation::kAround: return 2;
        case platform::FolderRelation::kApart: break;
    }
    return 3;
}

// Accepts a folder when it lies below the root of a drive named in game_roots. On success confined
// holds the path to use; on failure reason says why not.
bool confine_game_folder(const std::string& path, const std::string& game_roots, std::string& confined,
                         std::string& reason) {
    // Set ahead of the parsing because a path that parses but names no drive returns below without
    // a text of its own.
    reason = "not on a game drive";
    platform::WindowsPath parsed;
    if (!platform::parse_windows_path(path, true, &parsed, &reason) || parsed.drive == 0 || parsed.parts.empty()) {
        if (parsed.parts.empty() && parsed.drive != 0) reason = "a drive root";
        return false;
    }
    std::set<char> drives;
    std::vector<std::string> roots;
    base::split_string(game_roots, ";", roots);
    for (const std::string& entry : roots) {
        // Only the first letter of an entry counts, in upper case to match the parsed drive:
        // "d:\;E" allows D and E. The cast is needed because isalpha and toupper are undefined for
        // negative char values.
        if (!entry.empty() && std::isalpha(static_cast<unsigned char>(entry[0]))) {
            drives.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0]))));
        }
    }
    if (drives.count(parsed.drive) == 0) {
        reason = "not on a game drive";
        return false;
    }
    const std::string root = std::string(1, parsed.drive) + ":\\";
    // The drive test alone does not settle it; this last step checks the whole path against the
    // drive root and writes the result.
    return platform::confine_within(root, path, &confined, &reason);
}

namespace {

// Deletes what native_folder (windows_folder in Windows form) holds but the folders of keep
// below it and the folders on the way to them. A name on disk without a GBK form names no
// package's folder and goes. Links are removed, never followed.
bool delete_all_but(const std::string& native_folder, const std::string& windows_folder,
                    const std::vector<std::string>& keep) {
    // With "D:\Games\A\data" kept and "D:\Games" as the folder, B is removed, A is on the way and
    // gets entered, and inside A all but data is removed. The folder itself stays.
    platform::FolderListing listing;
    std::string reason;
    // A folder that cannot be listed counts as done just when it does not exist.
    if (!platform::list_folder(native_folder, &listing, &reason)) return !ustd::file_exists(native_folder);
    // A folder goes with all it holds; a file or link alone (delete_directory_tree leaves those).
    auto remove = [](const std::string& native) {
        std::error_code ec;
        // symlink_status looks at the link and not at its target, so a link whose target is gone
        // still counts as existing and gets deleted.
        return ustd::delete_directory_tree(native) &&
               (!std::filesystem::exists(std::filesystem::symlink_status(native, ec)) || ustd::delete_file(native));
    };
    bool deleted = true;
    for (const platform::FolderEntry& entry : listing.entries) {
        // Both spellings are carried down together: deletion needs the native one, the comparison
        // with keep the Windows one.
        const std::string native = native_folder + "/" + entry.native;
        const std::string windows = windows_folder + "\\" + entry.name;
        const platform::KeptPlace place = platform::place_among_kept(windows, keep);
        const bool is_folder = entry.kind == platform::FolderEntry::Kind::kFolder;
        if (place == platform::KeptPlace::kKept) continue;
        if (place == platform::KeptPlace::kOnTheWay && is_folder) {
            // The call stands before && so that it runs even after an earlier failure. With the
            // operands swapped, the first failure would skip all later entries.
            deleted = delete_all_but(native, windows, keep) && deleted;
        } else {
            // Also takes a file or link that bears the name of a folder on the way, since it is
            // not a folder to go into.
            deleted = remove(native) && deleted;
        }
    }
    for (const std::string& name : listing.refused) {
        deleted = remove(native_folder + "/" + name) && deleted;
    }
    return deleted;
}

}  // namespace

// Runs through all its checks before anything is deleted, and each refusal returns false with a
// reason. With an empty keep the folder goes completely; otherwise the folders in keep and the way
// to them remain.
bool delete_windows_folder(const std::string& windows_path, const std::string& game_roots, std::string& reason,
                           platform::DriveMap* drive_map, const std::vector<std::string>& keep) {
    platform::WindowsPath parsed;
    if (!platform::parse_windows_path(windows_path, false, &parsed, &reason)) return false;
    // A drive root such as "D:\" has no parts and is refused, as is a path without a drive.
    if (parsed.drive == 0 || parsed.parts.empty()) {
        reason = "not a folder below a drive";
        return false;
    }
    if (is_game_root(windows_path, game_roots)) {
        reason = "a game root is not a package folder";
        return false;
    }
    std::string root;
    std::string native;
    // Callers may pass their own drive table; null selects the shared one.
    platform::DriveMap& drives = drive_map != nullptr ? *drive_map : platform::DriveMap::instance();
    if (!drives.drive_root(parsed.drive, &root, &reason) ||
        !drives.to_native(windows_path, &native, &reason)) {
        return false;
    }
    // Refuses a path that leads through a link below the drive root, because the deletion could
    // then reach a folder in another place.
    if (!platform::refuse_links_below(root, native, &reason)) return false;
    const bool deleted = keep.empty() ? ustd::delete_directory_tree(native)
                                      : delete_all_but(native, windows_path, keep);
    if (!deleted) {
        reason = "delete failed";
        return false;
    }
    return true;
}

void DbDataCache::delete_pkg_folders(const PkgInfo& p, std::vector<std::string>* kept) {
    // Uploads are stopped and the cache entry is dropped before the files go. A service that is
    // not there gives a warning and does not stop the deletion.
    if (cybs::bs::BsP2pSSNMgrService* bs = cybs::bs::BsP2pSSNMgrService::get()) {
        bs->stop_upload_pkg(p.pkg_id, 0);
    } else {
        USTD_LOG(ustd::log::kWarning, "delete_pkg_item_info: block server not available: %u", p.pkg_id);
    }
    if (PkgDownCacheMgrService* cache = PkgDownCacheMgrService::get()) {
        cache->remove_pkg(p.pkg_id);
    } else {
        USTD_LOG(ustd::log::kWarning, "delete_pkg_item_info: upload cache not available: %u", p.pkg_id);
    }
    // Both the bar's game path and the local one count as roots that must not be deleted. The
    // empty entries the joining may produce are skipped where the list is split.
    const std::string game_roots = get_bar_param_info().game_path + ";" + get_local_game_path();
    if (p.pkg_down_path.empty()) return;
    // The first two characters are the drive: for "D:\Games\A" and package 42 the second folder is
    // CyPreDownPkg\42 on D:.
    const std::string predown =
        base::path_join(p.pkg_down_path.substr(0, 2), "CyPreDownPkg\\" + std::to_string(p.pkg_id));
    for (const std::string& folder : {p.pkg_down_path, predown}) {
        std::string said;
        std::vector<PkgFolderUser> kept_for;
        // The two folders are handled independently, and a failure is logged without ending the
        // loop or reaching the caller.
        const bool done = delete_pkg_folder(p.pkg_id, folder, game_roots, said, nullptr, &kept_for);
        USTD_LOG(done ? ustd::log::kInfo : ustd::log::kError, "delete_pkg_item_info: %u:%s %s", p.pkg_id,
                 folder.c_str(), said.c_str());
        // A null kept means the caller does not want the texts about folders that stay because of
        // another user.
        if (kept == nullptr) continue;
        const char* what = folder == predown ? "预下载路径" : "游戏路径";
        for (const PkgFolderUser& user : kept_for) kept->push_back(pkg_folder_kept_text(what + folder, user));
    }
}

// Works on a copy of the record, so pkg_mutex_ is not held while files are deleted.
bool DbDataCache::delete_pkg_item_info(uint32_t pkg_id, bool delete_files, bool clear,
                                       std::vector<std::string>* kept) {
    PkgInfo p;
    if (!get_pkg_info(pkg_id, p)) {
        USTD_LOG(ustd::log::kError, "delete_pkg_item_info: get [%u] info failed", pkg_id);
        return false;
    }
    if (delete_files) delete_pkg_folders(p, kept);
    // Local packages and those of type 2 disappear entirely. Others keep their row and have their
    // state reset; clear matters for these alone.
    if (p.pkg_resource_type == 1 || p.pkg_type == 2) {
        if (!db_delete_item_pkg_info(pkg_id)) return false;  // memory keeps the stored package
        erase_map_pkg_info(pkg_id);
        return true;
    }
    return reset_pkg_local_state(pkg_id, clear);
}

// Builds the proposed folder from disk, menu name and package name. Disk "D:\", menu "\Online" and
// package "Foo" ask for Online\Foo below D:. An empty result means that no folder can be proposed.
std::string DbDataCache::get_pkg_default_path(uint32_t pkg_id, const std::string& disk) {
    if (disk.empty()) return {};
    PkgInfo p;
    if (!get_pkg_info(pkg_id, p)) return {};
    const std::string root = base::strip_trailing_backslashes(disk);
    // A disk text made up of backslashes alone is empty after stripping.
    if (root.empty()) return {};

    std::string menu_folder;
    uint32_t menu_id = 0;
    MenuInfo menu;
    // The second look-up needs the id found by the first. If either fails, or the menu's name is
    // empty, the fixed folder name below is used.
    if (get_pkg_menu_id(pkg_id, menu_id) && get_menu_info(menu_id, menu)) {
        // For an empty name or one of backslashes alone find_first_not_of gives npos; min turns
        // that into the size, so substr returns empty text where npos would make it throw.
        menu_folder =
            menu.menu_name.substr(std::min(menu.menu_name.find_first_not_of('\\'), menu.menu_name.size()));
    }
    if (menu_folder.empty()) menu_folder = "热门游戏";
    const std::string pkg_folder =
        p.pkg_name.substr(std::min(p.pkg_name.find_first_not_of('\\'), p.pkg_name.size()));

    // Menu and package names come from the cloud or a console: the folder must stay on the disk.
    std::string confined;
    std::string reason;
    if (!platform::confine_relative(root, menu_folder + "\\" + pkg_folder, &confined, &reason)) {
        USTD_LOG(ustd::log::kError, "get_pkg_default_path: folder of %u refused: %s", pkg_id, reason.c_str());
        return {};
    }
    return confined;
}

// ---- local sync records -----------------------------------------------------------------------------

bool DbDataCache::get_temp_pkg_info(uint32_t pkg_id, TempPkgInfo& out) {
    std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
    auto it = temp_pkg_map_.find(pkg_id);
    if (it == temp_pkg_map_.end()) return false;
    out = it->second;
    return true;
}

// Memory alone, for records whose row exists already; set_temp_pkg_info is the one that stores.
bool DbDataCache::set_map_temp_pkg_info(const TempPkgInfo& info) {
    std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
    temp_pkg_map_[info.pkg_id] = info;
    return true;
}

bool DbDataCache::set_temp_pkg_info(const TempPkgInfo& info) {
    // Memory and row change together, so that two writers store their rows in the order memory
    // has; memory takes the record only once its row is stored.
    std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
    // Memory decides between update and insert, so the loader has to have run before records are
    // stored.
    const bool known = temp_pkg_map_.count(info.pkg_id) != 0;
    if (!(known ? db_update_temp_pkg_info(info) : db_insert_temp_pkg_info(info))) return false;
    temp_pkg_map_[info.pkg_id] = info;
    return true;
}

// Works like update_pkg_info, but an unknown id is refused and not created. The callback runs
// under temp_pkg_mutex_ and must not call the other methods for these records.
bool DbDataCache::update_temp_pkg_info(uint32_t pkg_id, const std::function<bool(TempPkgInfo&)>& change,
                                       TempPkgInfo* stored) {
    std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
    auto it = temp_pkg_map_.find(pkg_id);
    if (it == temp_pkg_map_.end()) return false;
    TempPkgInfo t = it->second;
    if (!change(t)) return false;
    // Undoes a change of id by the callback, so row and map key stay together.
    t.pkg_id = pkg_id;
    if (!db_update_temp_pkg_info(t)) return false;
    it->second = t;
    if (stored != nullptr) *stored = t;
    return true;
}

// Sets version and state in one update, so no reader sees the new version with the old state.
// False when the package has no sync record.
bool DbDataCache::set_temp_pkg_state(uint32_t pkg_id, uint32_t version) {
    return update_temp_pkg_info(pkg_id, [&](TempPkgInfo& t) {
        t.pkg_ver = version;
        t.pkg_state = 1;
        return true;
    });
}

bool DbDataCache::delete_temp_pkg_info(uint32_t pkg_id) {
    std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
    // The record leaves memory whatever happens to the row; the result speaks of the row alone.
    temp_pkg_map_.erase(pkg_id);
    return db_delete_item_temp_pkg_info(pkg_id);
}

// ---- download attributes ----------------------------------------------------------------------------

void DbDataCache::get_pkg_down_attribute_map(std::map<uint32_t, PkgDownAttributeInfo>& out) {
    std::lock_guard<std::mutex> lock(down_attribute_mutex_);
    // Replaces the contents of out, unlike the list getters, which append.
    out = pkg_down_attribute_map_;
}

bool DbDataCache::get_pkg_down_attribute_info(uint32_t pkg_id, PkgDownAttributeInfo& out) {
    std::lock_guard<std::mutex> lock(down_attribute_mutex_);
    auto it = pkg_down_attribute_map_.find(pkg_id);
    if (it == pkg_down_attribute_map_.end()) return false;
    out = it->second;
    return true;
}

// Merges the list into the stored attributes: packages not mentioned keep theirs, and an empty
// list removes nothing.
bool DbDataCache::set_pkg_down_attribute_info(const std::vector<PkgDownAttributeInfo>& list) {
    std::lock_guard<std::mutex> lock(down_attribute_mutex_);
    const bool stored = store_in_transaction("pkg_down_attribute_info", [&] {
        std::map<uint32_t, bool> written;  // an id twice in the list: its second entry updates
        for (const PkgDownAttributeInfo& a : list) {
            // The map is not touched until the transaction has succeeded, so it cannot show rows
            // inserted a moment ago; written does. For a new id 5 given twice, the first entry
            // inserts and the second updates.
            const bool known = pkg_down_attribute_map_.count(a.pkg_id) != 0 || written.count(a.pkg_id) != 0;
            if (!(known ? db_update_pkg_down_attribute_info(a) : db_insert_pkg_down_attribute_info(a))) return false;
            written[a.pkg_id] = true;
        }
        return true;
    });
    if (!stored) return false;
    // Applied in the same order as the rows, so for a repeated id the last entry counts in both
    // places.
    for (const PkgDownAttributeInfo& a : list) pkg_down_attribute_map_.insert_or_assign(a.pkg_id, a);
    return true;
}

}  // namespace cy::dbdatacache
