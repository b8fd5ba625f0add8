/*
 * Plays the asking side of the block protocol on one link. A request is built as a typed packet,
 * serialised into a frame and sent; an answer is read back as a frame body, parsed, and cast to
 * the packet type the caller expects. connect() comes first, as it also sets the time-out that
 * later reads and the wait for a close use. bind() and query_block() take the very next frame as
 * their answer, so answers to requests sent raw have to be read before either is called.
 */
#include "peers/block_peer_standin.h"

#include <memory>

#include "down/down_packet_io.h"
#include "net/net_head.h"

namespace peers {

namespace {

using namespace pkt::down;

}  // namespace

bool BlockPeerStandin::connect(uint16_t port, int timeout_ms) { return connect(port, "127.0.0.1", timeout_ms); }

bool BlockPeerStandin::connect(uint16_t port, const std::string& source_ip, int timeout_ms) {
    timeout_ = std::chrono::milliseconds(timeout_ms);
    return open_link(port, source_ip);
}

void BlockPeerStandin::close() { close_link(); }

namespace {
// A packet in its frame; empty when it cannot be written.
template <class P>
std::vector<char> framed(const P& packet) {
    cy::net::NetFrame frame;
    std::vector<char> bytes;
    // The empty vector is the failure sign: bind(), query_block() and query_blocks() test for it
    // and give up before anything is sent.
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

bool BlockPeerStandin::send_raw(const std::vector<char>& bytes) { return send_bytes(bytes); }

// The mark is not checked: the length alone bounds what is read.
std::optional<size_t> BlockPeerStandin::body_size(const unsigned char* head) const {
    return length_body_size(head, 0, 1u << 20);
}

bool BlockPeerStandin::read_packet(std::vector<char>& body) { return read_frame(body, timeout_); }

// Sends one bind and reads one packet. result and reason are written only on success; a refusal by
// the server is still a true return, with the refusal in result.
bool BlockPeerStandin::bind(uint32_t pkg_id, uint32_t version, uint32_t link_kind, uint8_t& result,
                            uint32_t& reason) {
    const std::vector<char> bytes = bind_frame(pkg_id, version, link_kind);
    if (bytes.empty() || !send_raw(bytes)) return false;
    std::vector<char> answer;
    if (!read_packet(answer)) return false;
    std::shared_ptr<PacketHead> packet;
    if (!PacketIo::read(answer.data(), static_cast<uint32_t>(answer.size()), packet)) return false;
    // An answer carries its request's command with kAckBit set. The cast gives null for another
    // packet, so a different packet arriving first fails the bind instead of being skipped.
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
    // Packets other than the two bind answers leave result at 0, so cmd_id must be checked before
    // a 0 is taken as a bind's success.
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
    // The answer must name the block asked. If block 2's answer is still unread when block 3 is
    // asked, that older answer is taken here and the call fails.
    if (ack == nullptr || ack->block_index != block) return false;
    result = ack->result;
    data = ack->data;
    return true;
}

// The answers are not matched to the requests: the caller compares Answer::block itself. After a
// failure, answers keeps those read before it.
bool BlockPeerStandin::query_blocks(const std::vector<uint32_t>& blocks, std::vector<Answer>& answers) {
    answers.clear();
    std::vector<char> bytes;
    // The frames are joined first, so if one cannot be written none has been sent.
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

bool BlockPeerStandin::closed_by_server() { return wait_closed(timeout_); }

}  // namespace peers
