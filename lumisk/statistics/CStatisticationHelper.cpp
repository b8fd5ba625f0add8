/*
 * Counts packages, downloads, servers and clients on a worker thread and formats the counts as
 * status bar texts. Callers post tasks; on_task recounts either the totals or one page's
 * selection, stores the result under its lock and notifies the bus with a page number.
 * get_status_text then copies the stored counts and builds that page's texts without recounting.
 * The page numbers are the shared key: they choose the count, the selection slot and the text, so
 * on_task, count_selection and get_status_text must agree on them.
 */
#include "statistics/CStatisticationHelper.h"

#include <map>

#include "base/string_util.h"
#include "common/formatters.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "ustd/log.h"

namespace cy::bv {
namespace {

// Read as a signed number this is -1, so the "greater than 0" test in bar_totals rejects it as
// well.
constexpr uint32_t kNotDownloaded = 0xFFFFFFFF;

// Types 3 to 8 and 10 are left out of the centre and bar totals; 9 is counted. Selection counts do
// not apply this filter.
bool excluded_type(const pkt::bsbv::PkgInfoItem& p) {
    const uint32_t type = p.pkg_specialtype;  // the record's third u32
    return (type >= 3 && type <= 8) || type == 10;
}

// Leaves out 0 (waiting), 5 (done), 6 (failed) and 7 (paused), which the callers count separately
// or not at all.
bool updating_state(uint32_t state) {
    return (state >= 1 && state <= 4) || (state >= 8 && state <= 10);
}

float mb_of_kb(uint32_t kb) {
    return static_cast<float>(kb) / 1024.0f;
}

}  // namespace

CStatisticationHelper& CStatisticationHelper::instance() {
    // Created on first use and never deleted, so the destructor does not run for this object at
    // exit; its worker is ended by calling stop().
    static CStatisticationHelper* const helper =
        new CStatisticationHelper(*DataMgr::instance(), PkgProgressStore::instance(), msg::NotifyMgr::instance());
    return *helper;
}

CStatisticationHelper::CStatisticationHelper(DataMgr& model, PkgProgressStore& progress, msg::Notifier& bus)
    : model_(model), progress_(progress), bus_(bus) {}

CStatisticationHelper::~CStatisticationHelper() {
    // The worker's callback holds this, so the worker is stopped before the members go away.
    stop();
}

bool CStatisticationHelper::Init() {
    if (!worker_.begin([this](const Task& task) { on_task(task); })) {
        USTD_LOG(ustd::log::kError, "统计线程开启失败！");
        return false;
    }
    return true;
}

void CStatisticationHelper::stop() {
    worker_.stop();
}

void CStatisticationHelper::post_task(uint32_t page) {
    // Kind 1 recounts totals, and the page only selects which group.
    worker_.post(Task{1, page, {}, 0});
}

// The keys matter for pages 15 and 16 alone, where they are the list of clients to count; the
// other totals read the stores themselves.
void CStatisticationHelper::post_list_task(uint32_t page, const std::vector<uint32_t>& keys) {
    worker_.post(Task{1, page, keys, 0});
}

// Kind 2 counts a selection. value is read for page 14 only, as the key of the server whose
// packages are selected.
void CStatisticationHelper::post_select_task(uint32_t page, const std::vector<uint32_t>& keys, uint32_t value) {
    worker_.post(Task{2, page, keys, value});
}

void CStatisticationHelper::notify(uint32_t page) {
    bus_.notify(msg::kNotifyStatusTexts, page, 0);
}

void CStatisticationHelper::on_task(const Task& task) {
    const uint32_t page = task.page;
    if (task.kind == 1) {
        // A total that changes while a page showing it is current is shown at once, not only
        // at the next page change.
        auto show_on = [this](uint32_t first, uint32_t last) {
            // Loaded once, so the page that is tested is also the page that is notified even if
            // the current page changes meanwhile.
            const uint32_t current = current_page_.load();
            if (current >= first && current <= last) notify(current);
        };
        if (page == 2) {
            centre_totals();
            show_on(2, 5);
        } else if (page == 6 || page == 7) {
            queue_totals();
            // Page 0's texts show download and client numbers whichever page is current, so they
            // are refreshed without a check. client_totals does the same.
            notify(0);
            show_on(6, 7);
        } else if (page == 8 || page == 11) {
            bar_totals();
            show_on(8, 11);
        } else if (page == 12 || page == 13) {
            server_total();
            show_on(12, 14);
        } else if (page == 15 || page == 16) {
            client_totals(task.keys);
            notify(0);
            show_on(15, 16);
        }
        return;
    }
    // Also keeps page within the selection arrays. Pages 12 and 13 show no selection, so there is
    // nothing to count.
    if (task.kind != 2 || page < 2 || page > 16 || page == 12 || page == 13) return;
    // Counted before a selection lock is taken, so a reader of the texts does not wait for the
    // lookups.
    const Selection counts = count_selection(task);
    // The two client lists share one selection.
    for (uint32_t target : {page, page == 15 ? 16u : (page == 16 ? 15u : page)}) {
        // For a page other than 15 and 16 both targets are the same and the second pass just
        // stores the same counts again. The locks are taken one at a time, never nested.
        std::lock_guard<std::mutex> guard(selection_locks_[target]);
        selections_[target] = counts;
    }
    const uint32_t current = current_page_.load();
    if (page <= 11) {
        if (current == page) notify(page);
    } else if (page == 14) {
        // A selection on page 14 refreshes whichever of pages 12 to 14 is current.
        if (current >= 12 && current <= 14) notify(current);
    } else if (current == 15 || current == 16) {
        // Pages 15 and 16 hold equal selections and share one text, so 16 serves for both.
        notify(16);
    }
}

void CStatisticationHelper::centre_totals() {
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model_.get_pkg_info_map(pkgs);
    int count = 0;
    float mb = 0;
    for (const auto& entry : pkgs) {
        // Package ids up to 9999 do not count as centre resources; 10000 is the first that does.
        // bar_totals has no such limit.
        if (excluded_type(entry.second) || entry.first <= 9999) continue;
        ++count;
        mb += mb_of_kb(entry.second.pkg_size);
    }
    // The lock covers only the assignments, so count and size are published together and always
    // belong to the same pass.
    std::lock_guard<std::mutex> guard(totals_lock_);
    totals_.centre_count = count;
    totals_.centre_mb = mb;
}

void CStatisticationHelper::bar_totals() {
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model_.get_pkg_info_map(pkgs);
    int count = 0;
    float mb = 0;
    for (const auto& entry : pkgs) {
        const pkt::bsbv::PkgInfoItem& p = entry.second;
        if (excluded_type(p)) continue;
        // A positive local version or a download path is enough. A package at version 0xFFFFFFFF
        // with a path counts; one at version 0 without a path does not.
        if (static_cast<int32_t>(p.pkg_local_version) > 0 || !p.pkg_down_path.empty()) {
            ++count;
            mb += mb_of_kb(p.pkg_size);
        }
    }
    std::lock_guard<std::mutex> guard(totals_lock_);
    totals_.bar_count = count;
    totals_.bar_mb = mb;
}

void CStatisticationHelper::queue_totals() {
    std::map<uint32_t, PkgProgressInfo> downloads;
    progress_.get_download_progress_map(downloads);
    int updating = 0, waiting = 0, paused = 0;
    float speed = 0;
    for (const auto& entry : downloads) {
        const PkgProgressInfo& r = entry.second;
        if (r.state == 7) {
            ++paused;
            // Paused downloads add nothing to the speed. States 5 and 6 raise none of the three
            // counters, but their speed is still added.
            continue;
        }
        if (r.state == 0) ++waiting;
        if (updating_state(r.state)) ++updating;
        // Scaled by 1024 for speed_kb: a record speed of 2048 adds 2.0.
        speed += static_cast<float>(r.speed) / 1024.0f;
    }
    std::lock_guard<std::mutex> guard(totals_lock_);
    totals_.updating = updating;
    totals_.waiting = waiting;
    totals_.paused = paused;
    totals_.speed_kb = speed;
}

void CStatisticationHelper::server_total() {
    std::map<std::string, pkt::bsbv::DisklessServerInfoItem> servers;
    model_.get_diskless_server_map(servers);
    std::lock_guard<std::mutex> guard(totals_lock_);
    totals_.servers = static_cast<int>(servers.size());
}

void CStatisticationHelper::client_totals(const std::vector<uint32_t>& keys) {
    int online = 0;
    for (uint32_t key : keys) {
        pkt::bsbv::ClientInfor client;
        // A key without a client record still counts in clients but never as online, so online
        // cannot exceed clients.
        if (model_.find_client_by_ip(key, client) && client.registry_value2 == 1) ++online;
    }
    std::lock_guard<std::mutex> guard(totals_lock_);
    totals_.clients = static_cast<int>(keys.size());
    totals_.online = online;
}

// Runs on the worker and returns a fresh Selection, so counts from an earlier selection never
// carry over.
CStatisticationHelper::Selection CStatisticationHelper::count_selection(const Task& task) {
    Selection s;
    const uint32_t page = task.page;
    // The number of posted keys, including any whose record has since gone; those add no size
    // below. Page 14 replaces this number with its own count.
    s.selected = static_cast<int>(task.keys.size());
    if (page == 15 || page == 16) {
        for (uint32_t key : task.keys) {
            pkt::bsbv::ClientInfor c;
            const bool found = model_.find_client_by_ip(key, c);
            // An unknown client counts as offline, so online plus offline equals selected.
            if (found && c.registry_value2 == 1) ++s.online; else ++s.offline;
            if (found && c.client_type == 1) ++s.super_admin;
            if (found && c.client_state == 1) ++s.disabled;
        }
        return s;
    }
    // Page 7 shows only the number selected.
    if (page == 7) return s;
    if (page == 6) {
        for (uint32_t key : task.keys) {
            PkgProgressInfo r;
            if (!progress_.get_download_progress(key, r)) continue;
            // Here size_mb is the full amount and size2_mb what remains. The division is done in
            // double and narrowed last: 3145728 bytes give 3.0.
            s.size_mb += static_cast<float>(static_cast<double>(r.bytes_total) / 1048576.0);
            s.size2_mb += static_cast<float>(static_cast<double>(r.bytes_left) / 1048576.0);
        }
        return s;
    }
    if (page == 14) {
        uint32_t role = 0;
        // A server that cannot be looked up is handled like one whose role is not 1.
        const bool main_server = model_.get_server_value(task.value, role) && role == 1;
        // Restarted from 0, because only packages that pass the lookups below count as selected.
        s.selected = 0;
        for (uint32_t key : task.keys) {
            pkt::bsbv::PkgInfoItem p;
            const bool found = model_.get_pkg_info(key, p);
            // For role 1 no sync record or sync state is consulted.
            if (main_server) {
                if (found) {
                    ++s.selected;
                    s.size_mb += mb_of_kb(p.pkg_size);
                }
                ++s.synced;
                continue;
            }
            pkt::bsbv::PkgInfoItem synced;
            // Skips packages that are unknown or have no sync record for this server.
            if (!found || !model_.get_sync_pkg(task.value, key, synced)) continue;
            ++s.selected;
            s.size_mb += mb_of_kb(p.pkg_size);
            uint32_t state = 0;
            // A live sync state decides when there is one; the record's pkg_down_status is
            // consulted only without it.
            if (progress_.get_sync_state(task.value, key, state)) {
                if (state == 0) ++s.waiting;
                else if (updating_state(state)) ++s.syncing;
                else if (state == 5) ++s.synced;
                else if (state == 6) ++s.failed;
                else if (state == 7) ++s.paused;
            } else if (synced.pkg_down_status == 1) {
                ++s.synced;
            }
        }
        return s;
    }
    for (uint32_t key : task.keys) {
        pkt::bsbv::PkgInfoItem p;
        if (!model_.get_pkg_info(key, p)) continue;
        s.size_mb += mb_of_kb(p.pkg_size);
        if (page == 2) {
            // The order of these tests matters. Equal versions win over the download status, so
            // local 7, centre 7 and status 2 counts as newest, while local 6 with status 2 goes to
            // the second not-downloaded slot.
            if (p.pkg_local_version == kNotDownloaded) {
                ++s.not_downloaded[0];
            } else if (p.pkg_local_version == p.pkg_idc_version) {
                ++s.newest;
            } else if (p.pkg_down_status == 0) {
                ++s.not_downloaded[0];
            } else if (p.pkg_down_status == 1) {
                uint32_t state = 0;
                const bool known = progress_.get_download_state(key, state);
                // Unlike updating_state this includes state 0, so a waiting download counts as
                // updating here.
                if (known && (state <= 4 || (state >= 8 && state <= 10))) ++s.updating;
                else if (known && state == 6) ++s.not_downloaded[0];
                else ++s.newest;
            } else if (p.pkg_down_status == 2) {
                ++s.not_downloaded[1];
            } else if (p.pkg_down_status == 3) {
                ++s.not_downloaded[2];
            } else {
                ++s.newest;
            }
        } else if (page == 8) {
            // Differing versions count as newest unless the status is 1 to 3: local 5, centre 6 is
            // newest with status 0 but other with status 2. Page 2 counts that status 0 case as
            // not downloaded.
            const bool newest = p.pkg_local_version != kNotDownloaded &&
                                (p.pkg_local_version == p.pkg_idc_version || p.pkg_down_status < 1 ||
                                 p.pkg_down_status > 3);
            if (newest) ++s.newest; else ++s.other;
        } else if (page == 11) {
            // One missing piece is enough: either no local version or no download path.
            if (p.pkg_local_version == kNotDownloaded || p.pkg_down_path.empty()) ++s.deleted;
        }
    }
    return s;
}

// Writes only the slots its page uses. Slot 2 keeps what the caller passed in when nothing is
// selected, so a caller reusing texts must clear it first.
void CStatisticationHelper::get_status_text(uint32_t page, Texts& texts) {
    if (page > 16) return;
    Totals t;
    {
        // Totals and selection are copied under separate locks that are never held together, and
        // formatting happens after both are released.
        std::lock_guard<std::mutex> guard(totals_lock_);
        t = totals_;
    }
    Selection s;
    // Pages 0 and 1 have no selection, so theirs stays at zero.
    if (page >= 2) {
        std::lock_guard<std::mutex> guard(selection_locks_[page]);
        s = selections_[page];
    }
    const bool any = s.selected != 0;
    using base::format_to_string;
    switch (page) {
        case 0:
            // Waiting and updating are added, paused is not: 2 waiting, 3 updating and 4 paused
            // show 5 tasks.
            texts[0] = format_to_string(" 下载任务：[%d 个]    下载速度：[%s]", t.waiting + t.updating,
                                        format_speed(t.speed_kb).c_str());
            texts[1] = format_to_string(" 客户机：[%d / %d 台]", t.online, t.clients);
            break;
        case 2:
            // The three not-downloaded slots are kept apart while counting and shown as one sum.
            if (any) {
                texts[2] = format_to_string(" 选中：[%d / %s]  未下载:[%d]  最新:[%d]  正在更新:[%d]", s.selected,
                                            format_size(s.size_mb).c_str(),
                                            s.not_downloaded[0] + s.not_downloaded[1] + s.not_downloaded[2],
                                            s.newest, s.updating);
            }
            texts[3] = format_to_string(" 中心资源：[%d / %s]", t.centre_count, format_size(t.centre_mb).c_str());
            break;
        case 3:
        case 4:
        case 5:
            if (any) texts[2] = format_to_string(" 选中：[%d / %s]", s.selected, format_size(s.size_mb).c_str());
            texts[3] = format_to_string(" 中心资源：[%d / %s]", t.centre_count, format_size(t.centre_mb).c_str());
            break;
        case 6:
            if (any) {
                texts[2] = format_to_string(" 选中：[%d]    需下载:[%s]    剩余:[%s]", s.selected,
                                            format_size(s.size_mb).c_str(), format_size(s.size2_mb).c_str());
            }
            texts[3] = format_to_string(" 正在更新:[%d]    等待更新:[%d]    暂停更新:[%d]", t.updating, t.waiting,
                                        t.paused);
            break;
        case 7:
            if (any) texts[2] = format_to_string("选中：[%d]", s.selected);
            texts[3] = format_to_string(" 正在更新:[%d]     等待更新:[%d]     暂停更新:[%d]", t.updating, t.waiting,
                                        t.paused);
            break;
        case 8:
            if (any) {
                texts[2] = format_to_string(" 选中：[%d / %s]  最新:[%d]  其他:[%d]", s.selected,
                                            format_size(s.size_mb).c_str(), s.newest, s.other);
            }
            texts[3] = format_to_string(" 网吧资源：[%d / %s]", t.bar_count, format_size(t.bar_mb).c_str());
            break;
        case 9:
        case 10:
            if (any) texts[2] = format_to_string(" 选中：[%d / %s]", s.selected, format_size(s.size_mb).c_str());
            texts[3] = format_to_string(" 网吧资源：[%d / %s]", t.bar_count, format_size(t.bar_mb).c_str());
            break;
        case 11:
            if (any) {
                texts[2] = format_to_string(" 选中：[%d / %s]  已删除:[%d]", s.selected, format_size(s.size_mb).c_str(),
                                            s.deleted);
            }
            texts[3] = format_to_string(" 网吧资源：[%d / %s]", t.bar_count, format_size(t.bar_mb).c_str());
            break;
        case 12:
        case 13:
            texts[3] = format_to_string(" 无盘服务器总数:[%d 台]", t.servers);
            break;
        case 14:
            // Failed and paused are shown together as not synced, waiting and syncing as in
            // progress: 1 failed and 2 paused show 3 not synced.
            if (any) {
                texts[2] = format_to_string(" 选中:[%d / %s]  已同步:[%d]  未同步:[%d]  正同步:[%d]", s.selected,
                                            format_size(s.size_mb).c_str(), s.synced, s.failed + s.paused,
                                            s.waiting + s.syncing);
            }
            texts[3] = format_to_string(" 无盘服务器总数:[%d 台]", t.servers);
            break;
        case 15:
        case 16:
            if (any) {
                texts[2] = format_to_string(" 选中:[%d 台]  在线:[%d 台]  离线:[%d 台]  超管:[%d 台]  禁用:[%d 台]",
                                            s.selected, s.online, s.offline, s.super_admin, s.disabled);
            }
            texts[3] = format_to_string(" 客户机总数:[%d 台]", t.clients);
            break;
        default:
            break;
    }
}

}  // namespace cy::bv
