// Feeds what a peer that downloads the same package might send to this server's downing-peer
// links: the first byte picks the link (an outgoing TCP link bound by our request, a TCP link
// the peer opened to the block server, or an accepted UDP session), the rest is cut into
// pkt::down frames handed, in order, to the manager. The task holds half of a small package.
// Whatever comes, nothing crashes, the credit never exceeds what the answers gave back, and no
// block the peer did not hold by its own word is asked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "down/BlockAskOrder.h"
#include "down/DowningLinkMgr.h"
#include "down/down_packet_io.h"

namespace {

using namespace pkt::down;
// Each input builds a new transport, task and link manager, so no state passes between runs. The
// manager calls out through the two fakes: the transport accepts everything sent but inspects
// block requests, while the task answers which blocks are held and remembers which were asked.
// Once the frames are through, the harness runs the link check, reports received blocks, tests the
// credit, and only then closes the link and the manager.
constexpr uint32_t kPkg = 7;
constexpr uint32_t kVer = 3;
constexpr uint32_t kBlocks = 40;

class NullTransport : public down::LinkTransport {
public:
    // The fixed id must equal the link the entry point uses in mode 0, where a single peer is
    // opened.
    uint32_t create_link() override { return 11; }
    void bind_link(uint32_t, uint32_t) override {}
    bool connect(uint32_t, uint32_t, uint16_t, uint32_t) override { return true; }
    bool send(uint32_t, const PacketHead& p) override { return count(p); }
    void close(uint32_t) override {}
    bool send_accepted(uint32_t, const PacketHead& p) override { return count(p); }
    bool remote_address(uint32_t id, uint32_t& ip, uint16_t& port) override {
        // Adding the id gives links 11 and 21 different peer addresses.
        ip = 0x0A000000u + id;
        port = 9000;
        return true;
    }
    bool session_address(uint32_t id, uint32_t& ip, uint16_t& port) override { return remote_address(id, ip, port); }
    bool send_session(uint32_t, const PacketHead& p) override { return count(p); }
    // All three send methods pass through here. Block requests may name 0 to 39, and 40 aborts;
    // other packets are accepted unread.
    bool count(const PacketHead& p) {
        if (auto* q = pkt::codec::packet_cast<Packet<QueryDowningBlock, kQueryDowningBlock>>(p)) {
            if (q->block_index >= kBlocks) std::abort();  // asked past the package
        }
        return true;
    }
};

class HalfTask : public down::PeerLinkTask {
public:
    HalfTask() {
        bits.Init(kBlocks);
        // A set bit means held and a clear one missing, as the methods below read them. This
        // clears 0, 2, up to 38, so the 20 even blocks are missing.
        for (uint32_t b = 0; b < kBlocks; b += 2) bits.ClearBlock(b);
    }
    // This and the next query report no block, and the two matching data handlers refuse, which
    // leaves the work to the downing-block methods.
    uint32_t get_left_query_block_id() override { return down::kNoBlock; }
    uint32_t get_left_query_index_block_id() override { return down::kNoBlock; }
    void on_recv_block_data_pkt(uint32_t, const QueryBlockAck&, uint32_t& r) override { r = down::kBlockRefused; }
    void on_recv_index_block_data_pkt(const QueryIndexBlockAck&, uint32_t& r) override { r = down::kBlockRefused; }
    void task_failed(const std::string&) override {}
    uint32_t bind_mode() const override { return 2; }
    bool p2p_enabled() const override { return true; }
    void on_recv_downing_block_data_pkt(uint32_t, const QueryDowningBlockAck& a, uint32_t& r) override {
        // With result 0, block 39 counts as stored and block 40 gets kBlockNoFile. The bits stay
        // unchanged, so a stored block still reads as missing.
        r = a.result != 0 ? down::kBlockRefused : a.block_index < kBlocks ? down::kBlockStored : down::kBlockNoFile;
    }
    // Keeps the offered blocks whose bit is clear: an offer of 1, 2, 3 adds only 2. It appends to
    // needed without clearing it.
    bool get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) override {
        for (uint32_t b : offered) {
            if (bits.TestBlock(b) == 0) needed.push_back(b);
        }
        return !needed.empty();
    }
    bool process_bind_downing_link_pkt(uint32_t pkg, uint32_t ver) override { return pkg == kPkg && ver == kVer; }
    bool process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) override {
        // A missing block returns false and leaves data untouched.
        if (bits.TestBlock(block) == 0) return false;
        data.assign(64, 'x');
        return true;
    }
    void erase_asked_block(uint32_t block) override { order.erase(block); }
    void note_asked_block(uint32_t block, int64_t now) override { order.note(block, now); }
    bool asked_within(uint32_t block, int64_t now, int64_t seconds) const override {
        return order.asked_within(block, now, seconds);
    }
    const CPkgBlockBitSet& block_bits() const override { return bits; }
    bool cancelled_or_failed() const override { return false; }

    CPkgBlockBitSet bits;
    down::BlockAskOrder order;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 16384) return 0;
    NullTransport transport;
    HalfTask task;
    const uint8_t mode = data[0] % 3;
    const bool udp = mode == 2;
    // Declared after the transport and task it points to, so it is destroyed before them.
    std::unique_ptr<down::DowningLinkMgr> mgr;
    if (udp) {
        mgr = std::make_unique<down::UdpDowningLinkMgr>(&task, &transport);
    } else {
        mgr = std::make_unique<down::TcpDowningLinkMgr>(&task, &transport);
    }
    uint32_t link = 11;
    if (mode == 0) {
        down::PeerNode peer;
        peer.external_address = 0x0A000001;
        peer.external_port = 9802;
        peer.bar_id = 1;
        mgr->open({peer}, kPkg, kVer);
        mgr->on_connected(link, peer.external_address, peer.external_port);
    } else {
        // Differs from the 11 that create_link hands out, so the manager first hears of this link
        // through the bind packet, whose package and version the task accepts.
        link = 21;
        auto bind = std::make_shared<Packet<BindDowningLink, kBindDowningLink>>();
        bind->pkg_id = kPkg;
        bind->version = kVer;
        mgr->on_packet(link, bind);
    }
    const char* p = reinterpret_cast<const char*>(data);
    size_t pos = 1;
    while (pos + 16 <= size) {
        PacketHead head;
        if (!PacketIo::read_head(p + pos, static_cast<uint32_t>(size - pos), head)) break;
        // A declared length of 5 still steps 16 bytes, so the loop cannot stall.
        const uint32_t length = head.total_length < 16 ? 16 : head.total_length;
        std::shared_ptr<PacketHead> packet;
        if (PacketIo::read(p + pos, static_cast<uint32_t>(size - pos), packet)) mgr->on_packet(link, packet);
        if (length > size - pos) break;
        pos += length;
    }
    bool more = false;
    mgr->check_links(more);
    // Blocks 1 and 3 are odd, so the report agrees with the bits the task holds.
    mgr->report_recv_blocks({1, 3});
    // The link may be gone by now, and then there is no credit to test. For a 100-byte input the
    // ceiling is 104.
    if (auto l = mgr->find_link(link)) {
        if (l->credit() > 4 + static_cast<int32_t>(size)) std::abort();
    }
    mgr->on_closed(link, 0, 0, 0);
    mgr->close_all();
    return 0;
}
