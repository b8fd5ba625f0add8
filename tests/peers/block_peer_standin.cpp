#include "peers/block_peer_standin.h"

#include <memory>

#include "down/down_packet_io.h"
#include "net/net_head.h"
#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

namespace {

using namespace pkt::down;

}  // namespace

BlockPeerStandin::~BlockPeerStandin() {
    close();
}

bool BlockPeerStandin::connect(uint16_t port, int timeout_ms) {
    close();
    fd_ = connect_loopback(port, timeout_ms);
    return fd_ >= 0;
}

bool BlockPeerStandin::connect(uint16_t port, const std::string& source_ip, int timeout_ms) {
    close();
    fd_ = support::connect_from(source_ip, port);
    if (fd_ < 0) return false;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

void BlockPeerStandin::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {
// A packet in its frame; empty when it cannot be written.
template <class P>
std::vector<char> framed(const P& packet) {
    cy::net::NetFrame frame;
    std::vector<char> bytes;
    if (!PacketIo::write(packet, frame.body) || !cy::net::pack_frame(bytes, frame)) return {};
    return bytes;
}
}  // namespace

std::vector<char> BlockPeerStandin::bind_frame(uint32_t pkg_id, uint32_t version, uint32_t link_kind) {
    Packet<BindQueryLink, kBindQueryLink> bind;
    bind.pkg_id = pkg_id;
    bind.version = version;
    bind.link_kind = link_kind;
    return framed(bind);
}

std::vector<char> BlockPeerStandin::query_block_frame(uint32_t block) {
    Packet<QueryBlock, kQueryBlock> query;
    query.block_index = block;
    return framed(query);
}

bool BlockPeerStandin::send_raw(const std::vector<char>& bytes) {
    return fd_ >= 0 && send_all(fd_, bytes.data(), bytes.size());
}

bool BlockPeerStandin::read_packet(std::vector<char>& body) {
    char head[cy::net::kNetHeadSize];
    if (fd_ < 0 || !recv_exact(fd_, head, sizeof head)) return false;
    uint32_t pos = 0;
    cy::net::NetHead net;
    if (!cy::net::read_net_head(head, sizeof head, pos, net) || net.length > (1u << 20)) return false;
    body.resize(net.length);
    return recv_exact(fd_, body.data(), body.size());
}

bool BlockPeerStandin::bind(uint32_t pkg_id, uint32_t version, uint32_t link_kind, uint8_t& result,
                            uint32_t& reason) {
    const std::vector<char> bytes = bind_frame(pkg_id, version, link_kind);
    if (bytes.empty() || !send_raw(bytes)) return false;
    std::vector<char> answer;
    if (!read_packet(answer)) return false;
    std::shared_ptr<PacketHead> packet;
    if (!PacketIo::read(answer.data(), static_cast<uint32_t>(answer.size()), packet)) return false;
    const auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(*packet);
    if (ack == nullptr) return false;
    result = ack->result;
    reason = ack->reason;
    return true;
}

bool BlockPeerStandin::read_answer(uint32_t& cmd_id, uint32_t& result) {
    std::vector<char> answer;
    std::shared_ptr<PacketHead> packet;
    if (!read_packet(answer) || !PacketIo::read(answer.data(), static_cast<uint32_t>(answer.size()), packet)) {
        return false;
    }
    cmd_id = packet->cmd_id;
    result = 0;
    if (const auto* ack = pkt::codec::packet_cast<Packet<BindQueryLinkAck, kBindQueryLink | kAckBit>>(*packet)) {
        result = ack->result;
    } else if (const auto* downing =
                   pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(*packet)) {
        result = downing->result;
    }
    return true;
}

bool BlockPeerStandin::query_block(uint32_t block, uint8_t& result, std::vector<char>& data) {
    const std::vector<char> bytes = query_block_frame(block);
    if (bytes.empty() || !send_raw(bytes)) return false;
    std::vector<char> answer;
    if (!read_packet(answer)) return false;
    std::shared_ptr<PacketHead> packet;
    if (!PacketIo::read(answer.data(), static_cast<uint32_t>(answer.size()), packet)) return false;
    const auto* ack = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*packet);
    if (ack == nullptr || ack->block_index != block) return false;
    result = ack->result;
    data = ack->data;
    return true;
}

bool BlockPeerStandin::query_blocks(const std::vector<uint32_t>& blocks, std::vector<Answer>& answers) {
    answers.clear();
    std::vector<char> bytes;
    for (const uint32_t block : blocks) {
        const std::vector<char> one = query_block_frame(block);
        if (one.empty()) return false;
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    if (!send_raw(bytes)) return false;
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::vector<char> answer;
        if (!read_packet(answer)) return false;
        std::shared_ptr<PacketHead> packet;
        if (!PacketIo::read(answer.data(), static_cast<uint32_t>(answer.size()), packet)) return false;
        const auto* ack = pkt::codec::packet_cast<Packet<QueryBlockAck, kQueryBlock | kAckBit>>(*packet);
        if (ack == nullptr) return false;
        answers.push_back({ack->block_index, ack->result, ack->data});
    }
    return true;
}

bool BlockPeerStandin::closed_by_server() {
    return fd_ >= 0 && wait_closed(fd_);
}

}  // namespace peers
