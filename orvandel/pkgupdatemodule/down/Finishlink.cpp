/*
 * Speaks the block protocol on one link to a peer with the finished version. send_bind opens the
 * exchange, an accepted bind asks for window_ blocks at once, and each block that is taken in asks
 * for one more, which keeps the number of open requests steady. The task chooses the block ids and
 * judges the data; the link only acts on its verdict.
 */
#include "down/Finishlink.h"

#include "base/net_util.h"
#include "ustd/log.h"

namespace down {

namespace {
constexpr const char* kDiskFailText = "磁盘已满或者文件操作异常引起的任务失败";
}  // namespace

Finishlink::Finishlink(PeerVia via, SsnLinkTask* task, LinkTransport* transport, uint32_t ip, uint16_t port,
                       uint32_t peer_id, uint32_t pkg_id, uint32_t version, uint32_t window)
    : PeerLink(via, transport, ip, port, peer_id, pkg_id, version), task_(task), window_(window) {}

void Finishlink::send_bind() {
    pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink> bind;
    bind.pkg_id = pkg_id();
    bind.version = version();
    bind.link_kind = kBindMode;
    static_cast<void>(send(bind));
    mark_bind_sent();
}

// An answer's type is its request's type with kAckBit set; false leaves other packets to the
// caller.
bool Finishlink::on_packet(const std::shared_ptr<pkt::down::PacketHead>& packet) {
    using namespace pkt::down;
    if (auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(*packet)) {
        on_recv_bind_ack_pkt(*ack);
        return true;
    }
    if (auto* block = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*packet)) {
        on_recv_query_block_ack_pkt(*block, packet->total_length);
        return true;
    }
    return false;
}

void Finishlink::on_recv_bind_ack_pkt(const pkt::down::BindQueryLinkAck& ack) {
    touch();
    // Only 1 is a refusal, and it ends the link; other results count as bound.
    if (ack.result == 1) {
        if (via() == PeerVia::kTcp) {
            USTD_LOG(ustd::log::kWarning, "down module log: on_recv_bind_ack_pkt: [%s:%u:%u:%u:%u]",
                     base::format_ipv4(ip()).c_str(), pkg_id(), version(), 1u, ack.reason);
        } else {
            USTD_LOG(ustd::log::kWarning, "down module log: UdpFinishlink on_recv_bind_ack_pkt: [%u:%u:%u]", pkg_id(),
                     version(), 1u);
        }
        drop();
        return;
    }
    set_bound();
    ask_blocks(window_);
}

void Finishlink::ask_blocks(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t id = task_->get_left_query_block_id();
        // No block is left to hand out, so this request is skipped and the link has fewer in
        // flight.
        if (id == kNoBlock) continue;
        pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock> query;
        query.block_index = id;
        static_cast<void>(send(query));
    }
}

void Finishlink::on_recv_query_block_ack_pkt(const pkt::down::QueryBlockAck& ack, uint32_t length) {
    touch();
    // Counts the whole packet before the block is judged, so rejected blocks are part of the
    // link's total too.
    recv_bytes_ += length;
    uint32_t result = kBlockStored;
    task_->on_recv_block_data_pkt(via() == PeerVia::kTcp ? kRecvTcpFinish : kRecvUdpFinish, ack, result);
    if (result == kBlockBad && via() == PeerVia::kTcp) {
        USTD_LOG(ustd::log::kError, "down file log: recv from p2pfinish datacrc error:%s:%d",
                 base::format_ipv4(ip()).c_str(), static_cast<int>(port()));
    }
    // A disk or file error fails the whole task, not just this link. The refused, bad, cancelled
    // and ended results ask for nothing further, so one request fewer stays open; any other result
    // replaces the answered request.
    switch (result) {
        case kBlockDiskFull:
        case kBlockFileError:
            task_->task_failed(kDiskFailText);
            return;
        case kBlockRefused:
        case kBlockBad:
        case kBlockCancelled:
        case kBlockJustFinished:
        case kBlockTaskFailed:
            return;
        default:
            ask_blocks(1);
    }
}

}  // namespace down
