// The block phase: the block sources, the next block to ask and each received block taken in.
#include "down/DownTask.h"
#include "down/DownTaskSource.h"
#include "ustd/log.h"

namespace down {

void DownTask::query_down_list() {
    if (cancelled_at("query_down_list")) return;
    if (!ask_source<pkt::lsssbs::QueryPkgDownList, pkt::lsssbs::kQueryPkgDownList>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query down list: send_packet failed: %u:%u", pkg_id_,
                 version_);
    }
}

void DownTask::on_query_down_list_ack(const pkt::lsssbs::QueryPkgDownListAck& ack) {
    if (cancelled_at("on_query_down_list_ack")) return;
    if (ack.pkg_id == pkg_id_ && ack.version == version_) {
        speed_low_ = speed_low();
        if (info_received_ && speed_low_) {
            block_mgr_->open(sources_of(ack.nodes), pkg_id_, version_, 1, false);
        } else if (index_left_ != 0) {
            index_mgr_->open(sources_of(ack.nodes), pkg_id_, version_, 1, false);
        }
    }
    if (!ack.nodes.empty()) {
        USTD_LOG(ustd::log::kInfo,
                 "query down list ack: id = %u, ver = %u, ack.id = %u, ack.ver = %u，count=%d", pkg_id_,
                 version_, ack.pkg_id, ack.version, static_cast<int>(ack.nodes.size()));
    }
}

void DownTask::start_block_phase() {
    block_mgr_->open(sources_, pkg_id_, version_, from_main_server_ ? kSyncLinksPerSource : 1, from_main_server_);
    arm_check_links_timer();
    if (local_sync_) {
        arm_meters_timer();  // no peers: only the speed meters roll
        return;
    }
    // Downing peers of this package send block sets and reports sized by its block count.
    transport_->allow_block_set(bits_.block_count());
    if (!from_main_server_) {
        query_p2p_finish_list();
        query_p2p_downing_list();
    }
    thread_.kill_timer(kTimerPeers);
    thread_.add_timer(kTimerPeers, kPeersMs, [this](unsigned) { on_timer_peers(); });
    thread_.kill_timer(kTimerReportBlocks);
    thread_.add_timer(kTimerReportBlocks, kReportBlocksMs, [this](unsigned) {
        tcp_downing_->report_recv_blocks(new_blocks_);
        new_blocks_.clear();
    });
    arm_meters_timer();
    serving_ = true;
}

void DownTask::arm_meters_timer() {
    // An expired window is closed even while nothing arrives.
    thread_.kill_timer(kTimerMeters);
    thread_.add_timer(kTimerMeters, kMetersMs, [this](unsigned) {
        source_meter_.add_bytes(0);
        finish_meter_.add_bytes(0);
        downing_meter_.add_bytes(0);
        // Writes held for a shared sync wait no longer than the batch's age limit.
        commit_sync_batch_when_due();
    });
}

bool DownTask::in_block_phase(uint32_t status) {
    return status == kTaskDownloading || status == kTaskPredownloading;
}

uint32_t DownTask::get_left_query_block_id() {
    // Before the comparison no block is missing yet: "none left" means nothing then, and a
    // finish would write an empty index over the package's own.
    if (!in_block_phase(status())) return kNoBlock;
    const uint32_t left = blocks_left();
    if (left == 0) {
        USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u] get left query block id: task finish", pkg_id_,
                 version_);
        down_finish();
        return kNoBlock;
    }
    return order_.next(bits_, now_seconds());
}

BaseDownFile* DownTask::find_file_by_block(uint32_t block) {
    auto it = files_.upper_bound(block);
    if (it == files_.begin()) return nullptr;
    return std::prev(it)->second.get();
}

void DownTask::on_recv_block_data_pkt(uint32_t link_kind, const pkt::down::QueryBlockAck& packet,
                                      uint32_t& result) {
    receive_block(link_kind, packet, result, false);
}

void DownTask::on_recv_downing_block_data_pkt(uint32_t link_kind, const pkt::down::QueryDowningBlockAck& packet,
                                              uint32_t& result) {
    receive_block(link_kind, packet, result, true);
}

void DownTask::receive_block(uint32_t link_kind, const pkt::down::BlockData& packet, uint32_t& result,
                             bool downing) {
    if (cancel_.load()) {
        result = kBlockCancelled;
        return;
    }
    const uint32_t s = status();
    if (s == kTaskFailed) {
        result = kBlockTaskFailed;
        return;
    }
    if (s == kTaskFinished) {
        result = kBlockJustFinished;
        return;
    }
    if (!in_block_phase(s)) {
        // No file takes a block before the comparison has planned them.
        result = kBlockNoFile;
        return;
    }
    const uint32_t left = blocks_left();
    if (left == 0) {
        result = kBlockJustFinished;
        down_finish();
        return;
    }
    const uint32_t block = packet.block_index;
    if (packet.result != 0) {
        USTD_LOG(ustd::log::kError, "query_block_ack failed(linktype=%u, pkg_id=%d,ver=%d,blockid=%d,fr=%d",
                 link_kind, static_cast<int>(pkg_id_), static_cast<int>(version_), static_cast<int>(block),
                 static_cast<int>(packet.reserved));
        result = kBlockRefused;
        return;
    }
    if (bits_.TestBlock(block)) {
        if (downing) {
            USTD_LOG(ustd::log::kWarning, "down file log: query_block_ack_recv_same_block: %u:%u:%u:%u", link_kind,
                     pkg_id_, version_, block);
        }
        ++duplicates_;
        result = kBlockAlreadyHeld;
        return;
    }
    BaseDownFile* file = find_file_by_block(block);
    if (file == nullptr) {
        USTD_LOG(ustd::log::kError,
                 "down file log: query_block_ack no file(linktype=0x%08x, pkg_id=%d,ver=%d,blockid=%d",
                 link_kind, static_cast<int>(pkg_id_), static_cast<int>(version_), static_cast<int>(block));
        result = kBlockNoFile;
        return;
    }
    int code = 0;
    const auto length = static_cast<uint32_t>(packet.data.size());
    if (!file->recv_block_data({block, packet.data, false}, code)) {
        USTD_LOG(ustd::log::kError, "down file log: recv block data file process falied: %u:%u:%u:%u:%u",
                 link_kind, pkg_id_, version_, block, static_cast<unsigned>(code));
        result = static_cast<uint32_t>(code);
        return;
    }
    order_.erase(block);
    if (!from_main_server_) on_head_block_recv(block);
    bits_.SetBlock(block);
    new_blocks_.push_back(block);
    if (link_kind < link_bytes_.size()) link_bytes_[link_kind] += length;
    if (link_kind == kRecvSsn) {
        source_meter_.add_bytes(length);
    } else if (link_kind == kRecvTcpFinish || link_kind == kRecvUdpFinish) {
        finish_meter_.add_bytes(length);
    } else if (link_kind == kRecvTcpDowning || link_kind == kRecvUdpDowning) {
        downing_meter_.add_bytes(length);
    }
    ++received_;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        if (info_.blocks_left > 0) --info_.blocks_left;
        info_.bytes_left = info_.bytes_left > length ? info_.bytes_left - length : 0;
        info_.source_kib = static_cast<uint32_t>(link_bytes_[0].load() >> 10);
        info_.tcp_kib = static_cast<uint32_t>(
            (link_bytes_[0].load() + link_bytes_[1].load() + link_bytes_[2].load()) >> 10);
        info_.udp_kib = static_cast<uint32_t>((link_bytes_[3].load() + link_bytes_[4].load()) >> 10);
    }
    result = kBlockStored;
    commit_sync_batch_when_due();
    if (down_type_ == kDownPredown && !downing && received_ % 64 == 0) {
        // The tag file may only name blocks that are on disk: the files write in batches, so
        // the held ones go out first.
        for (auto& [first, held] : files_) {
            int flush_code = 0;
            if (held->pending_count() != 0) held->flush_blocks(flush_code, true);
        }
        save_predown_tag(bits_);
    }
    // A downing link asks from its peer's set, never through get_left_query_block_id: when the
    // last block comes from one, nothing else would finish the task.
    if (downing) {
        std::unique_lock<std::mutex> guard(info_mutex_);
        const bool last = info_.blocks_left == 0;
        guard.unlock();
        if (last) down_finish();
    }
}

void DownTask::on_head_block_recv(uint32_t block) {
    head_part_.erase(block);
    if (!head_part_.empty() || head_done_) return;
    head_done_ = true;
    // The block sources have served this bar's own part; from now on they serve only while the
    // whole download stays slow (the next source list measures it again).
    block_mgr_->close_all();
    speed_low_ = false;
    std::lock_guard<std::mutex> guard(mode_mutex_);
    bind_mode_ = 2;
}

}  // namespace down
