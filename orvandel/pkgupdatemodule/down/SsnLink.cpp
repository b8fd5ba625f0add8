/*
 * Runs the connections to one block server and keeps requests flowing on them. ensure_links opens
 * connections, send_bind introduces each to the server, and an accepted bind starts the first
 * window of requests. From then on on_packet passes answers to the task, and after_answer decides
 * from the task's result whether to ask for one more block, stop asking or fail the task. mutex_
 * guards the connection list, times and counters, and is released before calls to the transport or
 * the task. The held requests lie outside it and belong to the task thread.
 */
#include "down/SsnLink.h"

#include <algorithm>

#include "base/net_util.h"
#include "down/SteadySeconds.h"
#include "ustd/log.h"

namespace down {

namespace {
constexpr const char* kDiskFailText = "磁盘已满或者文件操作异常引起的任务失败";

std::string ip_text(uint32_t ip) { return base::format_ipv4(ip); }
}  // namespace

SsnLink::SsnLink(uint8_t mode, SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                 uint32_t want_links, bool from_bs, uint32_t pkg_id, uint32_t version)
    : mode_(mode), task_(task), transport_(transport), ip_(ip), port_(port), want_links_(want_links),
      from_bs_(from_bs), pkg_id_(pkg_id), version_(version) {}

size_t SsnLink::link_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return links_.size();
}

bool SsnLink::owns(uint32_t link_id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::find(links_.begin(), links_.end(), link_id) != links_.end();
}

uint64_t SsnLink::recv_bytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return recv_bytes_;
}

// The count is read again on each pass, since connections may be removed meanwhile. With 3 wanted
// and 1 present, two passes open the missing ones.
void SsnLink::ensure_links() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (links_.size() >= want_links_) return;
        }
        const uint32_t link_id = transport_->create_link();
        // Zero means that no connection could be made; trying stops until the next call.
        if (link_id == 0) {
            USTD_LOG(ustd::log::kError, "down module log: create link failed: %s:%u", ip_text(ip_).c_str(), port_);
            return;
        }
        transport_->bind_link(link_id, pkg_id_);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The id must be listed before connect, because the manager uses owns() to match
            // connected and closed events, which can arrive on other threads.
            links_.push_back(link_id);
        }
        if (!transport_->connect(link_id, ip_, port_, pkg_id_)) {
            USTD_LOG(ustd::log::kError, "down module log: connect failed: %s:%u", ip_text(ip_).c_str(), port_);
            return;  // the linker closes it; the closed event removes it
        }
    }
}

void SsnLink::send_bind(uint32_t link_id) {
    pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink> bind;
    bind.pkg_id = pkg_id_;
    bind.version = version_;
    bind.link_kind = from_bs_ ? 3 : task_->bind_mode();
    pkt::down::AttrItem option;
    option.type = pkt::down::kAttrU8;
    // The option's key, not a separate value, carries the flag: 1 with peer links enabled, 0
    // without.
    option.key = task_->p2p_enabled() ? 1 : 0;
    bind.attributes.push_back(option);
    static_cast<void>(transport_->send(link_id, bind));
    std::lock_guard<std::mutex> guard(mutex_);
    // emplace keeps the first bind time if one is already stored. The time is noted whatever send
    // returned.
    bind_time_.emplace(link_id, steady_seconds());
}

// Makes n attempts, not n guaranteed requests: an attempt for which the task has no block left
// sends nothing.
void SsnLink::ask_blocks(uint32_t link_id, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        if (mode_ == 1) {
            const uint32_t id = task_->get_left_query_index_block_id();
            if (id == kNoBlock) continue;
            pkt::down::Packet<pkt::down::QueryIndexBlock, pkt::down::kQueryIndexBlock> query;
            query.pkg_id = pkg_id_;
            query.version = version_;
            query.index_block = id;
            static_cast<void>(transport_->send(link_id, query));
        } else {
            const uint32_t id = task_->get_left_query_block_id();
            if (id == kNoBlock) continue;
            // While the task holds asks, data requests gather per connection and leave together at
            // eight. A window of 4 stays below that and waits for flush_asks. Index requests are
            // not held.
            if (task_->holds_asks()) {
                // A reference, so that send_held empties the stored list itself and its blocks are
                // not sent twice.
                std::vector<uint32_t>& held = held_asks_[link_id];
                held.push_back(id);
                if (held.size() >= kHeldAsks) send_held(link_id, held);
                continue;
            }
            pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock> query;
            query.block_index = id;
            static_cast<void>(transport_->send(link_id, query));
        }
    }
}

void SsnLink::send_held(uint32_t link_id, std::vector<uint32_t>& blocks) {
    if (blocks.empty()) return;
    // A request that did not leave is asked again by the task's re-ask, as a lost one is.
    static_cast<void>(transport_->send_block_queries(link_id, blocks));
    blocks.clear();
}

void SsnLink::flush_asks() {
    for (auto& [link_id, blocks] : held_asks_) send_held(link_id, blocks);
    // remove_link leaves held_asks_ alone because it runs on another thread, so entries of closed
    // connections go away here.
    held_asks_.clear();
}

bool SsnLink::on_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    using namespace pkt::down;
    const uint32_t id = packet->cmd_id;
    // Other packets are left to the caller, and do not count as a sign of life for the connection.
    if (id != (kBindQueryLink | kAckBit) && id != (kQueryBlock | kAckBit) && id != (kQueryIndexBlock | kAckBit)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Stamped before the task handles the answer, so a refused bind or a bad block also counts
        // as an answer.
        recv_time_[link_id] = steady_seconds();
    }
    if (auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(*packet)) {
        on_recv_bind_ack_pkt(link_id, *ack);
    } else if (auto* block = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*packet)) {
        on_recv_query_block_ack_pkt(link_id, *block, packet->total_length);
    } else if (auto* index =
                   pkt::codec::packet_cast<Packet<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>>(*packet)) {
        on_recv_query_index_block_ack_pkt(link_id, *index, packet->total_length);
    }
    return true;
}

void SsnLink::on_recv_bind_ack_pkt(uint32_t link_id, const pkt::down::BindQueryLinkAck& ack) {
    // A refused bind closes the connection; its entries are cleaned up later by the closed event
    // through remove_link.
    if (ack.result == 1) {
        USTD_LOG(ustd::log::kWarning, "down module log: on_recv_bind_ack_pkt: [%s:%u:%u:%u:%u]", ip_text(ip_).c_str(),
                 pkg_id_, version_, 1u, ack.reason);
        transport_->close(link_id);
        return;
    }
    // This sets the number in flight: with a window of 4, four requests go out now and each stored
    // answer replaces itself with one.
    ask_blocks(link_id, window_);
}

// Takes the packet's total length and runs before the task judges the block, so rejected blocks
// are counted as well.
void SsnLink::count_bytes(uint32_t link_id, uint32_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    link_bytes_[link_id] += length;
    recv_bytes_ += length;
}

// Returning without ask_blocks lowers the number of requests in flight by one: after one bad
// block, a window of 4 goes on with 3.
void SsnLink::after_answer(uint32_t link_id, uint32_t result, bool data_block) {
    if (from_bs_) {
        if (result == kBlockCancelled || result == kBlockJustFinished) return;
        // With from_bs_ set, a refused or bad block fails the whole task, whereas for another
        // server it merely ends that request's chain.
        if (result == kBlockRefused || result == kBlockBad || result == kBlockDiskFull || result == kBlockFileError ||
            result == kBlockTaskFailed) {
            task_->task_failed(kDiskFailText);
            return;
        }
        ask_blocks(link_id, 1);
        return;
    }
    if (result == kBlockBad && data_block) {
        USTD_LOG(ustd::log::kError, "down file log: recv from ssn datacrc error:%s:%d", ip_text(ip_).c_str(),
                 static_cast<int>(port_));
    }
    if (result == kBlockRefused || result == kBlockBad || result == kBlockCancelled || result == kBlockJustFinished ||
        result == kBlockTaskFailed) {
        return;
    }
    if (result == kBlockDiskFull || result == kBlockFileError) {
        task_->task_failed(kDiskFailText);
        return;
    }
    ask_blocks(link_id, 1);
}

void SsnLink::on_recv_query_block_ack_pkt(uint32_t link_id, const pkt::down::QueryBlockAck& ack, uint32_t length) {
    count_bytes(link_id, length);
    // The preset means that a task which leaves result alone gets the next request sent.
    uint32_t result = kBlockStored;
    task_->on_recv_block_data_pkt(kRecvSsn, ack, result);
    after_answer(link_id, result, true);
}

void SsnLink::on_recv_query_index_block_ack_pkt(uint32_t link_id, const pkt::down::QueryIndexBlockAck& ack,
                                                uint32_t length) {
    count_bytes(link_id, length);
    uint32_t result = kBlockStored;
    task_->on_recv_index_block_data_pkt(ack, result);
    after_answer(link_id, result, false);
}

// Returns how many connections remain, so that the manager can drop the server at 0. *bind_time
// receives the steady second of the bind, not a duration, and 0 if there was none; an unknown link
// yields zeros.
size_t SsnLink::remove_link(uint32_t link_id, uint32_t* bind_time, uint64_t* link_bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    links_.remove(link_id);
    auto bt = bind_time_.find(link_id);
    *bind_time = bt == bind_time_.end() ? 0 : bt->second;
    if (bt != bind_time_.end()) bind_time_.erase(bt);
    auto lb = link_bytes_.find(link_id);
    *link_bytes = lb == link_bytes_.end() ? 0 : lb->second;
    if (lb != link_bytes_.end()) link_bytes_.erase(lb);
    recv_time_.erase(link_id);
    return links_.size();
}

void SsnLink::link_stats(uint32_t link_id, uint32_t* bind_time, uint64_t* link_bytes) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto bt = bind_time_.find(link_id);
    *bind_time = bt == bind_time_.end() ? 0 : bt->second;
    auto lb = link_bytes_.find(link_id);
    *link_bytes = lb == link_bytes_.end() ? 0 : lb->second;
}

void SsnLink::check_links() {
    const uint32_t now = steady_seconds();
    std::vector<uint32_t> silent;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [link_id, at] : recv_time_) {
            // With the limit at 120, a connection silent for 120 seconds stays and one silent for
            // 121 is closed.
            if (seconds_since(at, now) > silence_seconds_) silent.push_back(link_id);
        }
    }
    // Closing happens after the lock is released, as the closed event leads to remove_link, which
    // takes mutex_ itself.
    for (uint32_t link_id : silent) transport_->close(link_id);
}

}  // namespace down
