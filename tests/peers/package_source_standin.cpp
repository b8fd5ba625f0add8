/*
 * Answers package source requests over TCP from scripted state and records what arrives. on_packet
 * notes each command id, then replies itself or passes the request to answer_package_query or
 * answer_peer_query. Peer lists depend on log-in order: login_links_ turns a link id into an index
 * into peer_lists_, so a link should log in before it asks for peers. Records, scripts and the
 * open links share lock_, while the simple flags and counters are atomics.
 */
#include "peers/package_source_standin.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/crc32.h"

#include "peers/socket_io.h"

namespace peers {

namespace ls = pkt::lsssbs;

// Links are closed in this body because on_closed needs lock_ and links_, which are gone once the
// members are destroyed.
PackageSourceStandin::~PackageSourceStandin() {
    detach();
    stop();
}

uint16_t PackageSourceStandin::start(uint16_t port) {
    uint16_t bound = 0;
    listen_id_ = listen("127.0.0.1", port, &bound);
    // An id of 0 stands for a failed listen, and the caller then gets port 0. Otherwise bound
    // carries the real port, which matters when 0 was asked for.
    return listen_id_ == 0 ? 0 : bound;
}

void PackageSourceStandin::stop() {
    if (listen_id_ != 0) close(listen_id_);
    // Clearing the id lets stop run again, as it does from the destructor after an explicit call,
    // without closing the listener twice.
    listen_id_ = 0;
    std::vector<uint32_t> links;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The ids are copied so that close runs without lock_: on_closed takes the same
        // non-recursive mutex and also edits links_, which would upset a loop over it.
        links = links_;
    }
    for (uint32_t id : links) close(id);
}

void PackageSourceStandin::set_external_address(const std::string& address) {
    std::lock_guard<std::mutex> g(lock_);
    external_ = address;
}

// All four values change under one lock, so a query sees either the old package or the new one,
// not a mix.
void PackageSourceStandin::serve_package(uint32_t pkg_id, uint32_t version, std::string index_bytes,
                                         uint16_t block_port) {
    std::lock_guard<std::mutex> g(lock_);
    pkg_id_ = pkg_id;
    version_ = version;
    index_bytes_ = std::move(index_bytes);
    block_port_ = block_port;
}

void PackageSourceStandin::set_peer_lists(size_t login, std::vector<ls::P2pPeerNode> finished,
                                          std::vector<ls::P2pPeerNode> downing) {
    std::lock_guard<std::mutex> g(lock_);
    // Lists can be set in any order. Setting log-in 2 first grows the vector to three entries, and
    // 0 and 1 stay empty until they are set.
    if (peer_lists_.size() <= login) peer_lists_.resize(login + 1);
    peer_lists_[login] = {std::move(finished), std::move(downing)};
}

// Returns a copy made under the lock, as the getters below do, so the result does not change while
// further packets arrive.
std::vector<uint32_t> PackageSourceStandin::received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

std::vector<std::string> PackageSourceStandin::logins() {
    std::lock_guard<std::mutex> g(lock_);
    return logins_;
}

std::vector<std::vector<char>> PackageSourceStandin::node_reports() {
    std::lock_guard<std::mutex> g(lock_);
    return node_reports_;
}

std::vector<std::vector<ls::PkgStatItem>> PackageSourceStandin::status_lists() {
    std::lock_guard<std::mutex> g(lock_);
    return status_lists_;
}

std::vector<uint16_t> PackageSourceStandin::reached_ports() {
    std::lock_guard<std::mutex> g(lock_);
    return reached_;
}

uint32_t PackageSourceStandin::links() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<uint32_t>(links_.size());
}

void PackageSourceStandin::on_accepted(uint32_t, uint32_t new_id) {
    // This counts links ever accepted and does not go down, while links_ holds only the open ones.
    ++accepted_;
    std::lock_guard<std::mutex> g(lock_);
    links_.push_back(new_id);
}

void PackageSourceStandin::on_closed(uint32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    // Only links_ forgets the id. It stays in login_links_, so a closed link does not shift the
    // log-in index of the later ones.
    links_.erase(std::remove(links_.begin(), links_.end(), id), links_.end());
}

// The real source tests the port from the internet; here only loopback is ever dialled.
bool PackageSourceStandin::test_node(const std::string& address, uint16_t port) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) return false;
    const int fd = connect_loopback(port, 1000);
    if (fd < 0) return false;
    ::close(fd);
    // The lock is taken after the connect, so a slow connect does not hold up other handlers or
    // the getters.
    std::lock_guard<std::mutex> g(lock_);
    reached_.push_back(port);
    return true;
}

void PackageSourceStandin::on_packet(uint32_t id, PacketPtr& packet) {
    if (!packet) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the switch, so commands that get no answer show up in received() too.
        received_.push_back(packet->cmd_id);
    }
    switch (packet->cmd_id) {
        case ls::kLogin: {
            if (auto login = pkt::codec::packet_cast<ls::Packet<ls::Login, ls::kLogin>>(packet)) {
                // The log-in is stored before the ack is sent, so a client that waits for the ack
                // and then asks for peers is already in login_links_. Both vectors are extended
                // together and keep the same order.
                std::lock_guard<std::mutex> g(lock_);
                logins_.push_back(login->user_name + "/" + login->password);
                login_links_.push_back(id);
            }
            ls::Packet<ls::LoginAck, ls::kLogin | ls::kAckBit> ack;
            ack.record.v0 = login_code_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kKeepAlive: {
            // Only the answer is dropped; the command id has already been recorded.
            if (silent_) break;
            ls::Packet<ls::KeepAliveAck, ls::kKeepAlive | ls::kAckBit> ack;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kQueryExternalAddr: {
            ls::Packet<ls::QueryExternalAddrAck, ls::kQueryExternalAddr | ls::kAckBit> ack;
            {
                std::lock_guard<std::mutex> g(lock_);
                ack.address = external_;
            }
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kTestP2pNodeInfo: {
            auto test = pkt::codec::packet_cast<ls::Packet<ls::TestP2pNodeInfo, ls::kTestP2pNodeInfo>>(packet);
            if (!test) break;
            ls::Packet<ls::TestP2pNodeInfoAck, ls::kTestP2pNodeInfo | ls::kAckBit> ack;
            // 0 means the port was reached. A refused connect and an address outside loopback both
            // give 1.
            ack.value = test_node(test->address, test->port) ? 0 : 1;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kReportP2pNodeInfo: {
            std::vector<char> bytes;
            // The stored bytes are the decoded packet encoded afresh, not a copy of what came off
            // the wire.
            ls::PacketIo::write(*packet, bytes);
            {
                std::lock_guard<std::mutex> g(lock_);
                node_reports_.push_back(std::move(bytes));
            }
            ls::Packet<ls::ReportP2pNodeInfoAck, ls::kReportP2pNodeInfo | ls::kAckBit> ack;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kReportPkgStatList: {
            auto list = pkt::codec::packet_cast<ls::Packet<ls::ReportPkgStatList, ls::kReportPkgStatList>>(packet);
            if (!list) break;
            std::lock_guard<std::mutex> g(lock_);
            status_lists_.push_back(list->items);
            break;
        }
        // These three share one handler, which tells them apart again by the packet type that the
        // cast accepts.
        case ls::kQueryIndexOfPkgIndex:
        case ls::kQueryPkgDownList:
        case ls::kQueryIndexBlock: answer_package_query(id, packet); break;
        case ls::kQueryPkgP2pFinish:
        case ls::kQueryPkgP2pDowningList: answer_peer_query(id, packet); break;
        default: break;
    }
}

// The index file travels in blocks of 32768 bytes, each with its CRC-32.
void PackageSourceStandin::answer_package_query(uint32_t id, const PacketPtr& packet) {
    // The CRC list and the block answers below must cut the file at the same size, or a block's
    // checksum would not match its listed CRC.
    constexpr size_t kIndexBlock = 32768;
    std::lock_guard<std::mutex> g(lock_);
    ls::PkgDownNode node;
    node.address = 0x7F000001;
    node.port = block_port_;
    if (auto query = pkt::codec::packet_cast<ls::Packet<ls::QueryIndexOfPkgIndex, ls::kQueryIndexOfPkgIndex>>(packet)) {
        if (query->pkg_id != pkg_id_ || query->version != version_) return;
        ls::Packet<ls::QueryIndexOfPkgIndexAck, ls::kQueryIndexOfPkgIndex | ls::kAckBit> ack;
        ack.pkg_id = pkg_id_;
        ack.version = version_;
        ack.index_of_index.word2 = static_cast<uint32_t>(index_bytes_.size());
        // For an index of 70000 bytes the blocks are 32768, 32768 and 4464 bytes, so word2 is
        // 70000, three CRCs are listed and word3 is 3. An empty index lists none.
        for (size_t at = 0; at < index_bytes_.size(); at += kIndexBlock) {
            const auto n = static_cast<int>(std::min(kIndexBlock, index_bytes_.size() - at));
            ack.index_of_index.block_crcs.push_back(ustd::crc32(index_bytes_.data() + at, n));
        }
        ack.index_of_index.word3 = static_cast<uint32_t>(ack.index_of_index.block_crcs.size());
        ack.nodes.push_back(node);
        static_cast<void>(send_packet(id, ack));
    } else if (auto list = pkt::codec::packet_cast<ls::Packet<ls::QueryPkgDownList, ls::kQueryPkgDownList>>(packet)) {
        if (list->pkg_id != pkg_id_ || list->version != version_) return;
        ls::Packet<ls::QueryPkgDownListAck, ls::kQueryPkgDownList | ls::kAckBit> ack;
        ack.pkg_id = pkg_id_;
        ack.version = version_;
        ack.nodes.push_back(node);
        static_cast<void>(send_packet(id, ack));
    } else if (auto block = pkt::codec::packet_cast<ls::Packet<ls::QueryIndexBlock, ls::kQueryIndexBlock>>(packet)) {
        // Widening to size_t before multiplying keeps a large block number from wrapping at 32
        // bits where size_t is 64 bits wide. With 70000 bytes, block 2 starts at 65536 and is cut
        // to 4464 bytes; block 3 would start at 98304, past the end, and gets no answer.
        const size_t at = size_t{block->third} * kIndexBlock;
        if (block->pkg_id != pkg_id_ || at >= index_bytes_.size()) return;
        ls::Packet<ls::QueryIndexBlockAck, ls::kQueryIndexBlock | ls::kAckBit> ack;
        ack.pkg_id = pkg_id_;
        ack.index_block = block->third;
        ack.data.assign(index_bytes_.begin() + static_cast<long>(at),
                        index_bytes_.begin() + static_cast<long>(std::min(index_bytes_.size(), at + kIndexBlock)));
        ack.checksum = ustd::crc32(ack.data.data(), static_cast<int>(ack.data.size()));
        static_cast<void>(send_packet(id, ack));
    }
}

// Zero means no hold. The count is looked at only when a peer query arrives, so set it before the
// links start asking.
void PackageSourceStandin::hold_peer_lists_until(size_t logins) {
    std::lock_guard<std::mutex> g(lock_);
    hold_until_ = logins;
}

void PackageSourceStandin::answer_peer_query(uint32_t id, const PacketPtr& packet) {
    std::lock_guard<std::mutex> g(lock_);
    if (hold_until_ == 0) {
        answer_peer_query_locked(id, packet);
        return;
    }
    const auto at = std::find(login_links_.begin(), login_links_.end(), id);
    // The set holds log-in indexes, so a link that asks for both lists counts once. With a hold
    // until 2, two queries from the first link wait, and one from the second link releases all
    // three.
    held_logins_.insert(static_cast<size_t>(at - login_links_.begin()));
    held_queries_.emplace_back(id, packet);
    if (held_logins_.size() < hold_until_) return;
    // The hold ends for good here, so later queries are answered directly. The held ones go out in
    // order of arrival, with lock_ still held, which is why the locked variant is used.
    hold_until_ = 0;
    for (const auto& [link, query] : held_queries_) answer_peer_query_locked(link, query);
    held_queries_.clear();
}

// The lists of the link's log-in; a link that logged in again keeps the lists of its first log-in.
void PackageSourceStandin::answer_peer_query_locked(uint32_t id, const PacketPtr& packet) {
    const auto at = std::find(login_links_.begin(), login_links_.end(), id);
    const size_t login = static_cast<size_t>(at - login_links_.begin());
    const PeerLists none;
    // A log-in index past the scripted lists uses the empty pair, so the client gets an ack
    // without peers instead of silence.
    const PeerLists& lists = login < peer_lists_.size() ? peer_lists_[login] : none;
    if (auto query = pkt::codec::packet_cast<ls::Packet<ls::QueryPkgP2pFinish, ls::kQueryPkgP2pFinish>>(packet)) {
        // Counted before the package check, so queries for another package count as well. A held
        // query is counted only when it is released.
        ++finish_queries_;
        if (query->pkg_id != pkg_id_ || query->version != version_) return;
        ls::Packet<ls::QueryPkgP2pFinishAck, ls::kQueryPkgP2pFinish | ls::kAckBit> ack;
        ack.pkg_id = pkg_id_;
        ack.version = version_;
        ack.peers = lists.finished;
        static_cast<void>(send_packet(id, ack));
    } else if (auto query2 = pkt::codec::packet_cast<ls::Packet<ls::QueryPkgP2pDowningList, ls::kQueryPkgP2pDowningList>>(
                   packet)) {
        ++downing_queries_;
        if (query2->pkg_id != pkg_id_ || query2->version != version_) return;
        ls::Packet<ls::QueryPkgP2pDowningListAck, ls::kQueryPkgP2pDowningList | ls::kAckBit> ack;
        ack.pkg_id = pkg_id_;
        ack.version = version_;
        ack.peers = lists.downing;
        static_cast<void>(send_packet(id, ack));
    }
}

}  // namespace peers
