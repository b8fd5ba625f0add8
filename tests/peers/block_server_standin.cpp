/*
 * Serves package blocks to a downloader and misbehaves on demand. Network callbacks drive it:
 * on_accepted() and on_closed() keep the sets of links, and on_packet() answers binds, block
 * requests and keep-alives according to the switches a test has set. The switches and simple
 * counters are atomics, while the sets and lists share mutex_, which is taken for short steps and
 * not held while a block is read or an answer sent. Tests look at the results through getters that
 * copy or count under the same lock.
 */
#include "peers/block_server_standin.h"

#include "net/net_head.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace peers {

using namespace pkt::down;

BlockServerStandin::BlockServerStandin(LocalBlockSource source) : source_(std::move(source)) {}

BlockServerStandin::~BlockServerStandin() {
    // The listeners go first, then the links they accepted, and detach() comes last.
    stop();
    // Its accepted links end with it: the requests still in flight on them would otherwise reach
    // the next stand-in of this kind, which then receives this one's callbacks.
    std::set<uint32_t> links;
    {
        // on_closed() takes mutex_ and erases from links_, so the ids are copied out and closed
        // without the lock. Closing under it could deadlock, and an erase during the walk could
        // invalidate the iterator.
        std::lock_guard<std::mutex> guard(mutex_);
        links = links_;
    }
    for (uint32_t id : links) close(id);
    detach();
}

uint16_t BlockServerStandin::start() {
    uint16_t port = 0;
    const uint32_t id = listen("127.0.0.1", 0, &port);
    if (id == 0) return 0;
    // The order matters: on_accepted() treats entry 0 as the first listener, the one whose links
    // get corrupted blocks.
    listen_ids_.push_back(id);
    return port;
}

void BlockServerStandin::stop() {
    for (uint32_t id : listen_ids_) close(id);
    listen_ids_.clear();
}

std::vector<uint32_t> BlockServerStandin::bind_modes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bind_modes_;
}

std::vector<uint32_t> BlockServerStandin::asked_blocks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return asked_;
}

size_t BlockServerStandin::open_links() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return links_.size();
}

size_t BlockServerStandin::distinct_blocks_served() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return distinct_.size();
}

// Only the round's own set and count are reset. distinct_ stays, so a serve limit goes on counting
// across rounds.
void BlockServerStandin::begin_round() {
    std::lock_guard<std::mutex> guard(mutex_);
    round_links_.clear();
    round_served_ = 0;
}

uint32_t BlockServerStandin::blocks_served_this_round() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return round_served_;
}

void BlockServerStandin::on_accepted(uint32_t listening_id, uint32_t new_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    links_.insert(new_id);
    round_links_.insert(new_id);
    if (!listen_ids_.empty() && listening_id == listen_ids_[0]) first_listener_.insert(new_id);
}

void BlockServerStandin::refuse_block(uint32_t block) {
    std::lock_guard<std::mutex> guard(mutex_);
    refused_.insert(block);
}

void BlockServerStandin::corrupt_block(uint32_t block) {
    std::lock_guard<std::mutex> guard(mutex_);
    corrupt_.insert(block);
}

// The id stays in round_links_, so an answer still being prepared when its link closes is counted
// in the round.
void BlockServerStandin::on_closed(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    links_.erase(id);
    first_listener_.erase(id);
}

void BlockServerStandin::on_packet(uint32_t id, PacketPtr& packet) {
    // Tested ahead of the normal bind branch, so such a bind gets no BindQueryLinkAck and is not
    // recorded in bind_modes_.
    if (packet->cmd_id == kBindQueryLink && oversized_ != 0) {
        // Only the 12-byte frame head: the receiver must refuse it from the length alone.
        char head[12];
        cy::net::NetHead h;
        h.length = oversized_;
        h.checksum = oversized_;
        cy::net::put_net_head(head, h);
        static_cast<void>(ustd::net::asio::tcp::TcpPool::instance().send(id, head, sizeof head));
        return;
    }
    if (auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet)) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            bind_modes_.push_back(bind->link_kind);
        }
        // A refusal is only an answer: the link is not closed here, and no bound state is kept for
        // later requests to be checked against.
        Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ack;
        ack.result = refuse_binds_ ? 1 : 0;
        ack.reason = refuse_binds_ ? kBindBusy : 0;
        static_cast<void>(send_packet(id, ack));
        if (send_keepalive_) {
            Packet<KeepAlive, kKeepAlive> alive;
            static_cast<void>(send_packet(id, alive));
        }
    } else if (packet->cmd_id == (kKeepAlive | kAckBit)) {
        ++keepalive_acks_;
    } else if (auto* query = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*packet)) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Noted before the limit is tested, so asked_blocks() also lists requests that get no
            // answer.
            asked_.push_back(query->block_index);
            // A server that hangs: past its limit it reads requests and answers none. The limit
            // counts distinct blocks, as a download asks its outstanding blocks again on other
            // links once all are out and may have the same block answered twice.
            const int64_t limit = serve_limit_.load();
            // With a limit of 2, requests for 5, 5 and 7 are answered; distinct_ then holds two
            // blocks and every later request is dropped, even one for 5. Testing and inserting
            // under one lock keeps two workers from both taking the last place.
            if (limit >= 0 && static_cast<int64_t>(distinct_.size()) >= limit) return;
            distinct_.insert(query->block_index);
        }
        Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
        ack.block_index = query->block_index;
        bool refused = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            refused = refused_.count(query->block_index) != 0;
        }
        // read_block() runs without mutex_, so a slow read does not hold up requests on other
        // links. A block that cannot be read is answered just like a refused one, and the data is
        // cleared so that no part of it goes out.
        if (refused || !source_.read_block(query->block_index, ack.data)) {
            ack.result = 1;
            ack.data.clear();
        } else {
            std::lock_guard<std::mutex> guard(mutex_);
            if (corrupt_.count(query->block_index) && first_listener_.count(id) && !ack.data.empty()) {
                // One bit changes and the length does not: a first byte of 0x41 goes out as 0x61.
                // The same block asked over a later listener's link is sent unchanged.
                ack.data[0] ^= 0x20;
            }
        }
        // Refused blocks count too. Counting comes before the send, so a test that already holds
        // the answer finds it counted.
        ++served_;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (round_links_.count(id) != 0) ++round_served_;
        }
        static_cast<void>(send_packet(id, ack));
    } else if (packet->cmd_id == kKeepAlive) {
        Packet<KeepAliveAck, kKeepAlive | kAckBit> ack;
        static_cast<void>(send_packet(id, ack));
    }
}

}  // namespace peers
