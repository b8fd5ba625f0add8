/*
 * Runs several scripted peers of the block exchange in one object, driven by network callbacks and
 * by the test's calls. A listening peer answers a bind, and later a block set with its own; a
 * connecting peer binds when its link comes up and sends its set once the bind is accepted. Both
 * kinds serve the blocks they hold, can ask for those the other side reports and check the answers
 * by CRC. link_peer_ maps a link to an index in peers_, which only grows, so an index stays valid.
 * mutex_ guards these tables against callbacks on other threads.
 */
#include "peers/downing_peer_standin.h"

#include "base/crc32.h"

namespace peers {

using namespace pkt::down;

DowningPeerStandin::DowningPeerStandin(LocalBlockSource source) : source_(std::move(source)) {}

DowningPeerStandin::~DowningPeerStandin() {
    // The callbacks use mutex_, peers_ and source_, which are destroyed once this body ends, so
    // closing and detaching have to come first.
    stop();
    detach();
}

uint16_t DowningPeerStandin::listen_peer(const Behaviour& behaviour, const std::string& host) {
    uint16_t port = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    // The lock is held from before listen() until the peer is stored; otherwise on_accepted() on
    // another thread could look for this listen id too early and leave the link without a peer.
    const uint32_t id = listen(host, 0, &port);
    if (id == 0) return 0;
    Peer peer;
    peer.behaviour = behaviour;
    peer.listen_id = id;
    peers_.push_back(peer);
    return port;
}

bool DowningPeerStandin::connect_peer(const std::string& host, uint16_t port, uint32_t pkg_id, uint32_t version,
                                      const Behaviour& behaviour, const std::string& local_host) {
    std::lock_guard<std::mutex> guard(mutex_);
    Peer peer;
    peer.behaviour = behaviour;
    peer.pkg_id = pkg_id;
    peer.version = version;
    peers_.push_back(peer);
    // The lock also covers the time between connect() and the link_peer_ entry, so on_connected()
    // on another thread waits and then finds the peer whose bind it must send. After a failed
    // connect the peer stays in peers_ and keeps its index, so the next peer gets the one after
    // it.
    const uint32_t id = connect(host, port, local_host);
    if (id == 0) return false;
    link_peer_[id] = peers_.size() - 1;
    return true;
}

void DowningPeerStandin::stop() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& peer : peers_) {
            if (peer.listen_id != 0) ids.push_back(peer.listen_id);
        }
        ids.insert(ids.end(), links_.begin(), links_.end());
    }
    // Closed from a copy and without the lock: on_closed() takes mutex_ and changes links_, so
    // holding the lock here could deadlock and walking links_ itself could break the loop.
    for (uint32_t id : ids) close(id);
}

DowningPeerStandin::Counters DowningPeerStandin::counters(size_t peer) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return peer < peers_.size() ? peers_[peer].counters : Counters{};
}

void DowningPeerStandin::announce(size_t index, const std::vector<uint32_t>& blocks) {
    std::vector<uint32_t> links;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= peers_.size()) return;
        // Added before the report goes out, so a request that the report brings on finds the block
        // held and is served.
        peers_[index].behaviour.held.insert(blocks.begin(), blocks.end());
        links = links_of_locked(index);
    }
    Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit> report;
    report.block_indexes = blocks;
    for (uint32_t id : links) static_cast<void>(send_packet(id, report));
}

void DowningPeerStandin::ask_now(size_t index, uint32_t block) {
    std::vector<uint32_t> links;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // No range check is needed: an index without a peer matches no link, and nothing is sent.
        links = links_of_locked(index);
    }
    // Goes around ask(), so neither the held blocks nor ask_limit apply, and the peer's asked
    // count does not move.
    Packet<QueryDowningBlock, kQueryDowningBlock> query;
    query.block_index = block;
    for (uint32_t id : links) static_cast<void>(send_packet(id, query));
}

// The caller must hold mutex_. One peer can have several links, since its listener may accept more
// than once.
std::vector<uint32_t> DowningPeerStandin::links_of_locked(size_t index) const {
    std::vector<uint32_t> links;
    for (const auto& [id, p] : link_peer_) {
        if (p == index) links.push_back(id);
    }
    return links;
}

void DowningPeerStandin::on_accepted(uint32_t listening_id, uint32_t new_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    links_.insert(new_id);
    for (size_t i = 0; i < peers_.size(); ++i) {
        if (peers_[i].listen_id == listening_id) link_peer_[new_id] = i;
    }
}

void DowningPeerStandin::on_connected(uint32_t id) {
    Packet<BindDowningLink, kBindDowningLink> bind;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Recorded before the peer lookup, so stop() also closes a link that belongs to no peer.
        links_.insert(id);
        auto it = link_peer_.find(id);
        if (it == link_peer_.end()) return;
        bind.pkg_id = peers_[it->second].pkg_id;
        bind.version = peers_[it->second].version;
    }
    bind.link_kind = kLinkFinishPeer;
    static_cast<void>(send_packet(id, bind));
}

void DowningPeerStandin::on_closed(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    links_.erase(id);
    auto it = link_peer_.find(id);
    if (it == link_peer_.end()) return;
    // The counter outlives the link, and the erase below makes a repeated call for the same id
    // return early, so a link counts once.
    ++peers_[it->second].counters.closed;
    link_peer_.erase(it);
}

void DowningPeerStandin::send_set(uint32_t id, const Peer& peer) {
    const auto count = static_cast<uint32_t>(source_.index().blocks.size());
    Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit> set;
    set.block_count = peer.behaviour.claimed_count >= 0 ? static_cast<uint32_t>(peer.behaviour.claimed_count) : count;
    // One bit per block, lowest bit first: 10 blocks take (10 + 7) / 8 = 2 bytes, and block 9 sets
    // bit 1 of byte 1. The size follows the claimed count when there is one, so held blocks beyond
    // it must be left out to stay inside the set.
    set.block_set.assign((set.block_count + 7) / 8, 0);
    for (uint32_t b : peer.behaviour.held) {
        if (b < set.block_count) set.block_set[b / 8] = static_cast<char>(set.block_set[b / 8] | (1 << (b % 8)));
    }
    static_cast<void>(send_packet(id, set));
}

void DowningPeerStandin::ask(uint32_t id, Peer& peer, uint32_t block) {
    // mutex_ must be held, as asked is read and changed here. A block already held does not use up
    // the limit. Verified blocks are not added to held, so a second report of one asks for it
    // again.
    if (peer.asked >= peer.behaviour.ask_limit || peer.behaviour.held.count(block) != 0) return;
    ++peer.asked;
    Packet<QueryDowningBlock, kQueryDowningBlock> query;
    query.block_index = block;
    static_cast<void>(send_packet(id, query));
}

void DowningPeerStandin::on_packet(uint32_t id, PacketPtr& packet) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = link_peer_.find(id);
    if (it == link_peer_.end()) return;
    Peer& peer = peers_[it->second];
    if (auto* bind = pkt::codec::packet_cast<Packet<BindDowningLink, kBindDowningLink>>(*packet)) {
        (void)bind;
        ++peer.counters.binds;
        Packet<BindDowningLinkAck, kBindDowningLink | kAckBit> ack;
        ack.result = 0;
        lock.unlock();
        static_cast<void>(send_packet(id, ack));
    } else if (auto* ack = pkt::codec::packet_cast<Packet<BindDowningLinkAck, kBindDowningLink | kAckBit>>(*packet)) {
        peer.counters.bind_result = ack->result;
        if (ack->result != 0) return;
        // Copied because, once the lock is released, a new peer can reallocate peers_ and
        // announce() can change held while the set is being built.
        const Peer copy = peer;
        lock.unlock();
        send_set(id, copy);
    } else if (pkt::codec::packet_cast<Packet<QueryDowningBlockSetInfoAck, kQueryDowningBlockSetInfo | kAckBit>>(
                   *packet)) {
        ++peer.counters.sets_received;
        // The side that accepted the link answers with its own set.
        if (peer.listen_id != 0) {
            // Limited to the listening side: if the connecting side answered a set too, two such
            // peers would send sets back and forth without end.
            const Peer copy = peer;
            lock.unlock();
            send_set(id, copy);
        }
    } else if (auto* query = pkt::codec::packet_cast<Packet<QueryDowningBlock, kQueryDowningBlock>>(*packet)) {
        // A request for a block not held gets no answer at all, not an error result.
        if (peer.behaviour.held.count(query->block_index) == 0) return;
        ++peer.counters.served;
        lock.unlock();
        Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit> answer;
        answer.block_index = query->block_index;
        if (!source_.read_block(query->block_index, answer.data)) return;
        static_cast<void>(send_packet(id, answer));
    } else if (auto* block = pkt::codec::packet_cast<Packet<QueryDowningBlockAck, kQueryDowningBlock | kAckBit>>(
                   *packet)) {
        const auto& blocks = source_.index().blocks;
        // The order matters: the index is checked against the block list before it selects a CRC.
        // Answers are not matched to earlier asks, so one brought on by ask_now() counts like the
        // rest.
        const bool good = block->result == 0 && block->block_index < blocks.size() &&
                          ustd::crc32(block->data.data(), static_cast<int>(block->data.size())) ==
                              blocks[block->block_index].crc;
        ++(good ? peer.counters.verified : peer.counters.bad);
    } else if (auto* report = pkt::codec::packet_cast<
                   Packet<ReportRecvDowningBlockAck, kReportRecvDowningBlock | kAckBit>>(*packet)) {
        ++peer.counters.reports;
        if (!peer.behaviour.ask_reported) return;
        for (uint32_t b : report->block_indexes) ask(id, peer, b);
    }
}

}  // namespace peers
