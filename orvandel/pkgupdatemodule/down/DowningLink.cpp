/*
 * Runs the exchange of blocks with a peer that is fetching the same version. The outgoing side
 * sends its block set once the bind is accepted, the accepted side replies with its own, and each
 * side starts asking when the other's set arrives. A request costs one credit; a block that is
 * taken gives it back and sets off the next request, which keeps the link busy. Block data and the
 * record of recent requests belong to the task, while credit, peer set and last block asked belong
 * to the link and are touched under state_mutex_.
 */
#include "down/DowningLink.h"

#include "base/net_util.h"
#include "ustd/log.h"

namespace down {

namespace {
constexpr const char* kDiskFailText = "磁盘已满或者文件操作异常引起的任务失败";
using namespace pkt::down;
}  // namespace

DowningLink::DowningLink(PeerVia via, PeerLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                         uint32_t peer_id, uint32_t pkg_id, uint32_t version, bool accepted)
    : PeerLink(via, transport, ip, port, peer_id, pkg_id, version, accepted), task_(task) {}

bool DowningLink::peer_set_known() const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return peer_set_known_;
}

int32_t DowningLink::credit() const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return credit_;
}

void DowningLink::set_credit(int32_t credit) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    credit_ = credit;
}

// False until the peer's set has arrived, and for numbers past its end. Also false for a block
// that pick_locked has cleared because this side holds it.
bool DowningLink::peer_holds(uint32_t block) const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return peer_blocks_.has_array() && block < peer_blocks_.block_count() && peer_blocks_.TestBlock(block) != 0;
}

uint32_t DowningLink::last_asked() const {
    std::lock_guard<std::mutex> guard(state_mutex_);
    return last_asked_;
}

void DowningLink::send_bind() {
    Packet<BindDowningLink, kBindDowningLink> bind;
    bind.pkg_id = pkg_id();
    bind.version = version();
    bind.link_kind = kBindType;
    static_cast<void>(send(bind));
    mark_bind_sent();
}

// Sorts a packet by its type to one handler. Only the recognised types call touch, so an unknown
// packet does not count as a sign of life, even over TCP, where it is reported as handled.
bool DowningLink::on_packet(const std::shared_ptr<PacketHead>& packet) {
    if (auto* query = pkt::codec::packet_cast<Packet<QueryDowningBlock, kQueryDowningBlock>>(*packet)) {
        touch();
        on_query_block(*query);
    } else if (auto* ack = pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(*packet)) {
        touch();
        on_bind_ack(*ack);
    } else if (auto* set = pkt::codec::packet_cast<
                   Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit>>(*packet)) {
        touch();
        on_block_set(*set);
    } else if (auto* block =
                   pkt::codec::packet_cast<Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit>>(*packet)) {
        touch();
        on_block_ack(*block, packet->total_length);
    } else if (auto* report = pkt::codec::packet_cast<
                   Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit>>(*packet)) {
        touch();
        on_report(*report);
    } else {
        return via() == PeerVia::kTcp;
    }
    return true;
}

// A result other than 0 is a refusal and drops the link. When the task has been cancelled or has
// failed, the link stays unbound and sends no set.
void DowningLink::on_bind_ack(const BindDowningLinkAck& ack) {
    if (ack.result != 0) {
        drop();
        return;
    }
    if (task_->cancelled_or_failed()) {
        USTD_LOG(ustd::log::kWarning, "down file log: process_bind_downing_link_pkt_ack failed: %u:%u", pkg_id(),
                 version());
        return;
    }
    set_bound();
    send_block_set();
}

void DowningLink::send_block_set() {
    const CPkgBlockBitSet& mine = task_->block_bits();
    Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit> set;
    set.block_count = mine.block_count();
    set.block_set.assign(mine.bytes().begin(), mine.bytes().end());
    static_cast<void>(send(set));
}

void DowningLink::on_block_set(const QueryDowningBlockSetInfoAck& set) {
    const uint32_t count = task_->block_bits().block_count();
    // A set of another size cannot be of this version: it would size nothing here.
    if (set.block_count != count || set.block_set.size() != (size_t{count} + 7) / 8) {
        USTD_LOG(ustd::log::kError, "down file log: downing peer block set refused: %s:%u %u:%u blocks %u, ours %u",
                 base::format_ipv4(ip()).c_str(), port(), pkg_id(), version(), set.block_count, count);
        drop();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        peer_blocks_.SetBlockData(set.block_count, set.block_set.data(), static_cast<uint32_t>(set.block_set.size()));
        peer_set_known_ = true;
        // With the starting credit of 4, up to four blocks are asked for at once. A TCP link with
        // no credit gets one, so that the new set leads to a request; a UDP link without credit
        // asks nothing.
        if (credit_ > 0) {
            ask_blocks_locked(static_cast<uint32_t>(credit_));
        } else if (via() == PeerVia::kTcp) {
            ++credit_;
            ask_blocks_locked(1);
        }
    }
    // Only the accepted side replies. If both did, each set would call forth another without end.
    if (accepted()) send_block_set();
}

// When the task does not supply the block, no answer goes out at all. Only block data that was
// sent counts towards sent_bytes_, whereas recv_bytes_ counts whole packets.
void DowningLink::on_query_block(const QueryDowningBlock& query) {
    Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit> ack;
    if (!task_->process_query_downing_block_pkt(query.block_index, ack.data)) return;
    ack.result = 0;
    ack.block_index = query.block_index;
    if (send(ack)) sent_bytes_ += ack.data.size();
}

void DowningLink::on_block_ack(const QueryDowningBlockAck& ack, uint32_t length) {
    recv_bytes_ += length;
    uint32_t result = kBlockStored;
    // Called without state_mutex_: the mutex is not recursive, and a call back into report() from
    // there would block on it.
    task_->on_recv_downing_block_data_pkt(via() == PeerVia::kTcp ? kRecvTcpDowning : kRecvUdpDowning, ack, result);
    if (result == kBlockBad && via() == PeerVia::kTcp) {
        USTD_LOG(ustd::log::kError, "down file log: recv from p2pdowning datacrc error:%s:%d",
                 base::format_ipv4(ip()).c_str(), static_cast<int>(port()));
    }
    switch (result) {
        case kBlockDiskFull:
        case kBlockFileError:
            task_->task_failed(kDiskFailText);
            return;
        // These results give no credit back and ask for nothing more, so the link does not go on
        // requesting after a bad block or for a task that is over.
        case kBlockRefused:
        case kBlockBad:
        case kBlockCancelled:
        case kBlockJustFinished:
        case kBlockTaskFailed:
            return;
        default: {
            std::lock_guard<std::mutex> guard(state_mutex_);
            ++credit_;
            ask_blocks_locked(1);
        }
    }
}

// Notes the blocks the peer has newly received and asks for those the task still needs. The list
// may not be longer than the version's block count.
void DowningLink::on_report(const ReportRecvDowningBlockAck& report) {
    if (report.block_indexes.size() > task_->block_bits().block_count()) {
        USTD_LOG(ustd::log::kWarning, "down file log: downing peer report of %u blocks refused: %s:%u",
                 static_cast<unsigned>(report.block_indexes.size()), base::format_ipv4(ip()).c_str(), port());
        return;
    }
    std::vector<uint32_t> needed;
    std::lock_guard<std::mutex> guard(state_mutex_);
    for (uint32_t block : report.block_indexes) peer_blocks_.SetBlock(block);  // ids past the set are ignored
    task_->get_need_block_list(report.block_indexes, needed);
    const int64_t now = now_seconds();
    if (via() == PeerVia::kTcp) {
        if (needed.empty()) {
            // Nothing in the report is needed, but the link is given a credit if it has none, so
            // it can ask for another block of the peer's set.
            if (credit_ <= 0) ++credit_;
            ask_blocks_locked(1);
            return;
        }
        for (uint32_t block : needed) {
            // Reported blocks are asked for directly while credit lasts, then one more on an extra
            // credit. With a credit of 2 and five needed blocks, three are asked for and the
            // credit ends at 0.
            if (credit_ <= 0) {
                ++credit_;
                ask_locked(block, now);
                return;
            }
            if (!ask_locked(block, now)) return;
        }
        return;
    }
    // UDP gets no extra credit, and pick_locked chooses the blocks, so they need not be the
    // reported ones.
    for (size_t i = 0; i < needed.size() && credit_ > 0; ++i) ask_blocks_locked(1);
}

void DowningLink::ask_blocks(uint32_t n) {
    std::lock_guard<std::mutex> guard(state_mutex_);
    ask_blocks_locked(n);
}

void DowningLink::ask_blocks_locked(uint32_t n) {
    const int64_t now = now_seconds();
    for (uint32_t turn = 0; turn < n; ++turn) {
        if (credit_ <= 0) continue;
        const uint32_t block = pick_locked(now);
        if (block == kNoBlock) continue;
        if (!ask_locked(block, now)) return;
    }
}

// Finds the next block to ask for, going once round the peer's set from the one after last_asked_.
// With 10 blocks and 7 asked last, the order is 8, 9, 0 and on to 7. Returns kNoBlock when no set
// is known or nothing fits.
uint32_t DowningLink::pick_locked(int64_t now) {
    const uint32_t n = peer_blocks_.block_count();
    if (!peer_blocks_.has_array() || n == 0) return kNoBlock;
    const CPkgBlockBitSet& mine = task_->block_bits();
    const uint32_t start = last_asked_ == kNoBlock || last_asked_ + 1 >= n ? 0 : last_asked_ + 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = (start + i) % n;
        if (peer_blocks_.TestBlock(block) == 0) continue;
        if (task_->asked_within(block, now, kPeerAskSeconds)) continue;
        if (mine.has_array() && (block >= mine.block_count() || mine.TestBlock(block) != 0)) {
            // Already held here, so the bit is cleared and later searches pass over it at once.
            peer_blocks_.ClearBlock(block);
            continue;
        }
        return block;
    }
    return kNoBlock;
}

// Spends one credit and sends the request. The task records the block only once it is sent; after
// a failed send the record is erased, so that asked_within does not keep other links from asking
// for it. last_asked_ moves on in both cases, and the next search starts past this block.
bool DowningLink::ask_locked(uint32_t block, int64_t now) {
    if (block == kNoBlock || credit_ <= 0) return false;
    --credit_;
    last_asked_ = block;
    Packet<QueryDowningBlock, kQueryDowningBlock> query;
    query.block_index = block;
    if (!send(query)) {
        task_->erase_asked_block(block);
        return false;
    }
    task_->note_asked_block(block, now);
    return true;
}

// Sends nothing and returns false for an empty list or before the peer's set has come.
bool DowningLink::report(const std::vector<uint32_t>& blocks) {
    if (blocks.empty() || !peer_set_known()) return false;
    Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit> packet;
    packet.block_indexes = blocks;
    return send(packet);
}

}  // namespace down
