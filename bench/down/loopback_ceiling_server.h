#pragma once
// The loopback ceiling of block serving: the least a server must do to answer a peer's blocks on
// this machine. A thread per link reads each request, reads the block with pread, checks its
// CRC-32 and sums against the index (in one pass, as the block reader does) and writes the
// answer with one writev: no hand-over between threads, no event loop, no look-ups. It speaks
// the same frames as the block server, so the same peer stand-in fetches from both and only the
// server's side differs.
//
// With `kept_copies`, it also keeps a copy of every block it serves in a ring of that many slots,
// as the upload cache must keep the last 3,201: the least that cache costs. The copy goes from the
// thread's own buffer with streaming stores, the cheapest way measured here (reading straight
// into the slot, as the cache's buffers are reused, cost more), and nothing looks the copies up.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "down/down_packet_io.h"
#include "net/net_head.h"
#include "peers/socket_io.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_head.h"

namespace bench_down {

class LoopbackCeilingServer {
public:
    // files: the package's files in block order, each `blocks_per_file` blocks of 32 KiB.
    LoopbackCeilingServer(const std::vector<std::string>& files, uint32_t blocks_per_file,
                          const pkt::pkgidx::PkgIdxHead& index, uint32_t kept_copies = 0)
        : blocks_per_file_(blocks_per_file),
          index_(index),
          kept_copies_(kept_copies),
          copies_(size_t{kept_copies} * kBlock) {  // zero-filled: its pages exist before the first fetch
        for (const auto& path : files) fds_.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 256);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackCeilingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& t : links_) t.join();
        ::close(listener_);
        for (int fd : fds_) ::close(fd);
    }
    LoopbackCeilingServer(const LoopbackCeilingServer&) = delete;
    LoopbackCeilingServer& operator=(const LoopbackCeilingServer&) = delete;

    uint16_t port() const { return port_; }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            links_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Copies a block into the next slot of the ring, past the processor's caches: the slot was
    // last written thousands of blocks ago and is not read again here.
    void keep_copy(const char* block, size_t length) {
        char* to = copies_.data() + (next_copy_.fetch_add(1, std::memory_order_relaxed) % kept_copies_) * kBlock;
#if defined(__SSE2__)
        size_t at = 0;
        for (; at + 64 <= length; at += 64) {  // slots are 32 KiB apart in a vector: 16-byte aligned
            for (size_t piece = 0; piece < 64; piece += 16) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + piece),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at + piece)));
            }
        }
        _mm_sfence();
        std::memcpy(to + at, block + at, length - at);
#else
        std::memcpy(to, block, length);
#endif
    }

    static bool send_frame(int fd, const std::vector<char>& encoded, const char* tail, uint32_t tail_size) {
        cy::net::NetHead head;
        head.mark = 0xF0F0;
        head.length = head.checksum = static_cast<uint32_t>(encoded.size() + tail_size);
        char head_bytes[cy::net::kNetHeadSize];
        cy::net::put_net_head(head_bytes, head);
        iovec parts[3] = {{head_bytes, sizeof head_bytes},
                          {const_cast<char*>(encoded.data()), encoded.size()},
                          {const_cast<char*>(tail), tail_size}};
        const size_t total = sizeof head_bytes + encoded.size() + tail_size;
        const ssize_t n = ::writev(fd, parts, tail_size != 0 ? 3 : 2);
        if (n == static_cast<ssize_t>(total)) return true;
        if (n < 0) return false;
        std::vector<char> rest(head_bytes, head_bytes + sizeof head_bytes);  // rare: a short write
        rest.insert(rest.end(), encoded.begin(), encoded.end());
        rest.insert(rest.end(), tail, tail + tail_size);
        return peers::send_all(fd, rest.data() + n, total - static_cast<size_t>(n));
    }

    // The answer's encoding with an empty block, then the block's count and the packet's length
    // set as if the block stood in it (the block goes out from its own buffer). The family is
    // big-endian; its 16-byte head holds the packet's length at byte 12.
    static void set_block_count(std::vector<char>& encoded, uint32_t count) {
        static_assert(pkt::down::PacketIo::kHeadSize == 16);
        const auto put = [](char* at, uint32_t value) {
            for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (24 - 8 * i));
        };
        put(encoded.data() + encoded.size() - 4, count);
        put(encoded.data() + 12, static_cast<uint32_t>(encoded.size()) + count);
    }

    void serve(int fd) {
        using namespace pkt::down;
        std::vector<char> body, encoded, block(pkt::pkgidx::kPkgIdxMaxBlockLength);
        char head_bytes[cy::net::kNetHeadSize];
        while (peers::recv_exact(fd, head_bytes, sizeof head_bytes)) {
            uint32_t at = 0;
            cy::net::NetHead head;
            if (!cy::net::read_net_head(head_bytes, sizeof head_bytes, at, head) || head.length > 4096) return;
            body.resize(head.length);
            if (!peers::recv_exact(fd, body.data(), body.size())) return;
            std::shared_ptr<PacketHead> packet;
            if (!PacketIo::read(body.data(), static_cast<uint32_t>(body.size()), packet)) return;
            encoded.clear();
            if (packet->cmd_id == kBindQueryLink) {
                Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ack;
                ack.result = 0;
                if (!PacketIo::write(ack, encoded) || !send_frame(fd, encoded, nullptr, 0)) return;
                continue;
            }
            const auto* query = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*packet);
            if (query == nullptr || query->block_index >= index_.blocks.size()) return;
            const uint32_t id = query->block_index;
            const ssize_t n = ::pread(fds_[id / blocks_per_file_], block.data(), kBlock,
                                      static_cast<off_t>(id % blocks_per_file_) * kBlock);
            if (n <= 0) return;
            // The same one-pass check as the block reader's.
            const pkt::pkgidx::PkgIdxBlockInfo got = pkt::pkgidx::make_block_info(block.data(), static_cast<uint32_t>(n));
            const auto& want = index_.blocks[id];
            const bool good = got.crc == want.crc && got.sum1 == want.sum1 && got.sum2 == want.sum2;
            if (good && kept_copies_ != 0) keep_copy(block.data(), static_cast<size_t>(n));
            Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
            ack.block_index = id;
            ack.result = good ? 0 : 1;
            if (!PacketIo::write(ack, encoded)) return;
            set_block_count(encoded, good ? static_cast<uint32_t>(n) : 0);
            if (!send_frame(fd, encoded, block.data(), good ? static_cast<uint32_t>(n) : 0)) return;
        }
    }

    static constexpr size_t kBlock = 32768;  // the bench's blocks, all of one size
    const uint32_t blocks_per_file_;
    const pkt::pkgidx::PkgIdxHead& index_;
    const uint32_t kept_copies_;
    std::vector<char> copies_;  // kept_copies_ slots of kBlock bytes
    std::atomic<uint64_t> next_copy_{0};
    std::vector<int> fds_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> links_;  // only the acceptor adds; joined after it ended
};

}  // namespace bench_down
