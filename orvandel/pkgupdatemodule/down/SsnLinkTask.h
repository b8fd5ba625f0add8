#pragma once
// What the block-source links need of their download task, and how they reach the network.
// Both are interfaces so the links can be driven by a test without a task thread or sockets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "down/down_packet_io.h"

namespace down {

// Result codes a task hands back for a received block (the links act on them).
enum BlockResult : uint32_t {
    kBlockStored = 0,
    kBlockRefused = 1,      // the source did not serve it
    kBlockBad = 2,          // failed its checks
    kBlockDiskFull = 3,
    kBlockFileError = 4,
    kBlockNotInFile = 5,
    kBlockCancelled = 6,
    kBlockJustFinished = 7,
    kBlockTaskFailed = 8,
    kBlockAlreadyHeld = 9,
    kBlockNoFile = 10,
};

inline constexpr uint32_t kNoBlock = 0xFFFFFFFF;

// Link kinds passed with a received block (the task counts bytes by them).
enum RecvLinkKind : uint32_t {
    kRecvSsn = 0,
    kRecvTcpFinish = 1,
    kRecvTcpDowning = 2,
    kRecvUdpFinish = 3,
    kRecvUdpDowning = 4,
    kRecvPredown = 6,  // a block taken from the predownload of the same version
};

class SsnLinkTask {
public:
    virtual ~SsnLinkTask() = default;
    // Next block (or index block) to ask, kNoBlock when none. Task thread.
    virtual uint32_t get_left_query_block_id() = 0;
    virtual uint32_t get_left_query_index_block_id() = 0;
    virtual void on_recv_block_data_pkt(uint32_t link_kind, const pkt::down::QueryBlockAck& packet,
                                        uint32_t& result) = 0;
    virtual void on_recv_index_block_data_pkt(const pkt::down::QueryIndexBlockAck& packet, uint32_t& result) = 0;
    virtual void task_failed(const std::string& message) = 0;
    // The bind mode the task asks with now (6 at start), and whether P2P is on. Any thread.
    virtual uint32_t bind_mode() const = 0;
    virtual bool p2p_enabled() const = 0;
    // True while the task handles answers that more answers wait behind: the block requests
    // they free are held and sent together once the task flushes them (SsnLinkMgr::flush_asks).
    // Task thread.
    virtual bool holds_asks() const { return false; }
};

// The TCP side the links use: in the server the download linker and the download manager.
class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // An unconnected TCP link on 0.0.0.0 port 0; 0 when none could be made.
    virtual uint32_t create_link() = 0;
    // Routes the link's events and packets to the task of the package.
    virtual void bind_link(uint32_t link_id, uint32_t pkg_id) = 0;
    virtual bool connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id) = 0;
    [[nodiscard]] virtual bool send(uint32_t link_id, const pkt::down::PacketHead& packet) = 0;
    // QueryBlock for each block, in this order; false when they could not all be sent. A
    // transport that can puts them into one send (one system call here, one wake-up there).
    [[nodiscard]] virtual bool send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) {
        bool ok = true;
        for (uint32_t block : blocks) {
            pkt::down::Packet<pkt::down::QueryBlock, pkt::down::kQueryBlock> query;
            query.block_index = block;
            ok = send(link_id, query) && ok;
        }
        return ok;
    }
    // Closes the connection; its closed event comes later.
    virtual void close(uint32_t link_id) = 0;
    // The task's package has block_count blocks: links to downing peers, made from now on, carry
    // block sets and reports of that many blocks.
    virtual void allow_block_set(uint32_t /*block_count*/) {}

    // Links a peer opened to this server's block server (peers that download the same package);
    // none unless the server installs them.
    [[nodiscard]] virtual bool send_accepted(uint32_t /*link_id*/, const pkt::down::PacketHead& /*packet*/) { return false; }
    virtual void close_accepted(uint32_t /*link_id*/) {}
    virtual bool remote_address(uint32_t /*link_id*/, uint32_t& /*ip*/, uint16_t& /*port*/) { return false; }
    // This server's own address on an accepted link; false when unknown.
    virtual bool local_address(uint32_t /*link_id*/, uint32_t& /*ip*/) { return false; }
    // Routes the accepted link's packets and close to the task of the package from now on.
    virtual void adopt_accepted(uint32_t /*link_id*/, uint32_t /*pkg_id*/) {}

    // Sessions to peers through the NAT traversal layer; none until that layer is installed.
    virtual bool start_session(uint32_t /*peer_id*/, uint32_t& /*session_id*/) { return false; }
    virtual void release_session(uint32_t /*session_id*/) {}
    virtual bool session_address(uint32_t /*session_id*/, uint32_t& /*ip*/, uint16_t& /*port*/) { return false; }
    [[nodiscard]] virtual bool send_session(uint32_t /*session_id*/, const pkt::down::PacketHead& /*packet*/) { return false; }
    // Routes the session's packets and events to the task of the package.
    virtual void bind_session(uint32_t /*session_id*/, uint32_t /*pkg_id*/) {}
};

}  // namespace down
