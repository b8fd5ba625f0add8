// The peers: their lists from the package source, and the blocks served to downing peers.
#include "base/crc32.h"
#include "down/DownTask.h"
#include "down/DownTaskSource.h"
#include "ustd/log.h"

namespace down {

// Does nothing when the task runs from the main server, as the list comes from the package source.
// on_timer_peers asks again when a link check reports that more peers are wanted.
void DownTask::query_p2p_downing_list() {
    if (from_main_server_ || cancelled_at("query_p2p_downing_list")) return;
    if (!ask_source<pkt::lsssbs::QueryPkgP2pDowningList, pkt::lsssbs::kQueryPkgP2pDowningList>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query_p2p_downing_list: send_packet failed[%u:%u]", pkg_id_,
                 version_);
    }
}

// Gives one peer list to both the TCP and the UDP manager, each of which opens its own links from
// it. An answer for another package or version is dropped.
void DownTask::on_query_p2p_downing_list_ack(const pkt::lsssbs::QueryPkgP2pDowningListAck& ack) {
    if (cancelled_at("query p2p downing list ack")) return;
    if (!ack.peers.empty()) {
        USTD_LOG(ustd::log::kInfo,
                 "query p2p downing list ack: id = %u, ver = %u, ack.id = %u, ack.ver = %u, count = %u", pkg_id_,
                 version_, ack.pkg_id, ack.version, static_cast<unsigned>(ack.peers.size()));
    }
    if (ack.pkg_id != pkg_id_ || ack.version != version_ || !peer_lists_wanted("downing")) return;
    // The casts give both managers one common pointer type, which the braced list needs in order
    // to be looped over.
    for (auto* mgr : {static_cast<DowningLinkMgr*>(tcp_downing_.get()), static_cast<DowningLinkMgr*>(udp_downing_.get())}) {
        mgr->set_bar_area(bar_city_.load(), bar_province_.load());
        mgr->open(ack.peers, pkg_id_, version_);
    }
}

void DownTask::query_p2p_finish_list() {
    if (from_main_server_) return;
    if (!ask_source<pkt::lsssbs::QueryPkgP2pFinish, pkt::lsssbs::kQueryPkgP2pFinish>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query_p2p_finish_list: send_packet failed[%u:%u]", pkg_id_,
                 version_);
    }
}

// The counterpart for peers that have finished the package, with the same checks before the list
// reaches the two managers.
void DownTask::on_query_p2p_finish_list_ack(const pkt::lsssbs::QueryPkgP2pFinishAck& ack) {
    if (!ack.peers.empty()) {
        USTD_LOG(ustd::log::kInfo, "on_query_p2p_finish_list_ack %u:%u, size: %u", ack.pkg_id, ack.version,
                 static_cast<unsigned>(ack.peers.size()));
    }
    if (ack.pkg_id != pkg_id_ || ack.version != version_ || !peer_lists_wanted("finish")) return;
    for (auto* mgr : {static_cast<FinishLinkMgr*>(tcp_finish_.get()), static_cast<FinishLinkMgr*>(udp_finish_.get())}) {
        mgr->set_bar_area(bar_city_.load(), bar_province_.load());
        mgr->open(ack.peers, pkg_id_, version_);
    }
}

// Decides whether a peer list may be used now. A list refused here is dropped, not kept for later.
bool DownTask::peer_lists_wanted(const char* which) const {
    // A peer link asks blocks at once; before the block phase there are none to ask. The block
    // phase asks for both lists itself.
    if (serving_) return true;
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u] %s peer list before the block phase ignored", pkg_id_,
             version_, which);
    return false;
}

// Picks from a peer's offer the blocks that are neither held nor recently asked for. If 4, 7 and 9
// are offered, 4 is held and 7 was just asked, needed gains 9. It is appended to without being
// cleared, so the result speaks for the offer alone only if the caller passes an empty vector.
// Nothing is marked as asked here.
bool DownTask::get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) {
    const int64_t now = now_seconds();
    for (uint32_t block : offered) {
        if (order_.recently_asked(block, now) || bits_.TestBlock(block) != 0) continue;
        needed.push_back(block);
    }
    return !needed.empty();
}

// A peer may bind only while the task is serving, has neither failed nor been cancelled, and is
// for the same package and version.
bool DownTask::process_bind_downing_link_pkt(uint32_t pkg_id, uint32_t version) {
    const uint32_t s = status();
    if (s != kTaskFailed && s != kTaskCancelled && serving_) {
        if (pkg_id == pkg_id_ && version == version_) return true;
        USTD_LOG(ustd::log::kWarning, "down file log: process_bind_downing_link_pkt: %u:%u:%u:%u can not bind", pkg_id,
                 version, pkg_id_, version_);
        return false;
    }
    USTD_LOG(ustd::log::kWarning, "down file log: process_bind_downing_link_pkt: %u:%u can not bind", pkg_id_,
             version_);
    return false;
}

// Reads a held block back from disk for a downing peer. data may already be filled when the CRC
// test at the end returns false, so the caller must use it only on true.
bool DownTask::process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) {
    const uint32_t s = status();
    if (s == kTaskFailed || s == kTaskCancelled) {
        USTD_LOG(ustd::log::kWarning, "down file log: process_query_downing_block_pkt cancel or failed: %u:%u:%u",
                 pkg_id_, version_, s);
        return false;
    }
    // The order matters: the bit is tested only once the array is known to exist and the block to
    // lie inside it.
    if (!bits_.has_array() || block >= bits_.block_count() || bits_.TestBlock(block) == 0) {
        USTD_LOG(ustd::log::kWarning,
                 "down file log: process_query_downing_block_pkt query block is not recved: %u:%u:%u", pkg_id_,
                 version_, block);
        return false;
    }
    const uint32_t left = blocks_left();
    // A task with nothing left stops serving as a downing peer, even though it holds the block,
    // and a paused one serves nothing.
    if (pause_.load() || left == 0) {
        USTD_LOG(ustd::log::kWarning, "down file log: process_query_downing_block_pkt pkgdown is finished: %u:%u:%u",
                 pkg_id_, version_, s);
        return false;
    }
    BaseDownFile* file = find_file_by_block(block);
    if (file == nullptr) {
        USTD_LOG(ustd::log::kInfo, "down file log: on_query_downing_block no find file:[%u:%u], %u", pkg_id_,
                 version_, block);
        return false;
    }
    // The range test guards the CRC lookup below, since the bounds check above was made against
    // bits_ and not against the index's own block list.
    if (!file->load_block(block, data) || block >= new_index_.blocks.size()) return false;
    // Only what matches the index leaves: a block set marks a block the disk may have lost since.
    return ustd::crc32(data.data(), static_cast<int>(data.size())) == new_index_.blocks[block].crc;
}

}  // namespace down
