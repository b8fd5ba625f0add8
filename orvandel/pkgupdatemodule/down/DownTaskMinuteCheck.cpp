// The block phase's minute checks: the links to sources and peers, held blocks and idle files.
#include "down/DownTask.h"
#include "down/DownTaskSource.h"
#include "ustd/clock.h"

namespace down {

namespace {

constexpr const char* kFlushFailed = "磁盘已满或者文件操作异常.";
// A local sync's text where it differs from a download's.
constexpr const char* kSyncFlushFailed = "磁盘已满或者文件操作异常";

}  // namespace

void DownTask::arm_check_links_timer() {
    thread_.kill_timer(kTimerCheckLinks);
    thread_.add_timer(kTimerCheckLinks, kCheckLinksMs, [this](unsigned) {
        block_mgr_->check_links();
        if (local_sync_) {
            // Sources that lost links are brought back to five.
            block_mgr_->open(sources_, pkg_id_, version_, kSyncLinksPerSource, true);
        } else {
            query_down_list();
        }
        check_files();
    });
}

void DownTask::check_files() {
    size_t held = 0;
    const uint32_t now = ustd::Clock::tick_count();
    for (auto& [first, file] : files_) {
        if (file->finished()) {
            if (now - file->last_use_tick() > kIdleFileMs) file->close_files();
        } else {
            held += file->pending_count();
            if (held >= kHeldBlocksToFlush) break;
        }
    }
    if (held < kHeldBlocksToFlush) {
        commit_sync_batch();
        return;
    }
    uint32_t n = 0;
    for (auto& [first, file] : files_) {
        if (n++ >= kHeldBlocksToFlush) break;
        int code = 0;
        if (!file->flush_blocks(code, true) && (code == kDownCodeDiskFull || code == kDownCodeFileError)) {
            task_failed(local_sync_ ? kSyncFlushFailed : kFlushFailed);
            return;
        }
    }
    commit_sync_batch();
}

bool DownTask::commit_sync_batch() {
    if (sync_batch_.commit()) return true;
    task_failed(local_sync_ ? kSyncFlushFailed : kFlushFailed);
    return false;
}

void DownTask::commit_sync_batch_when_due() {
    // A finished sync is collected at once; a due batch starts its sync beside the writes.
    bool ok = sync_batch_.collect(false);
    if (ok && sync_batch_.due(ustd::Clock::tick_count())) ok = sync_batch_.start();
    if (!ok) task_failed(local_sync_ ? kSyncFlushFailed : kFlushFailed);
}

void DownTask::on_timer_peers() {
    bool tcp_more = false, udp_more = false;
    tcp_finish_->check_links(tcp_more);
    udp_finish_->check_links(udp_more);
    if (tcp_more || udp_more) query_p2p_finish_list();
    tcp_more = udp_more = false;
    tcp_downing_->check_links(tcp_more);
    udp_downing_->check_links(udp_more);
    if (tcp_more || udp_more) query_p2p_downing_list();
}

}  // namespace down
