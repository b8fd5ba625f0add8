#pragma once
// What the links to peer bar servers (finished peers and peers that download the same
// version) need of their download task beyond the block-source links' needs. Task thread,
// except where said.
#include <cstdint>
#include <vector>

#include "down/CPkgBlockBitSet.h"
#include "down/SsnLinkTask.h"

namespace down {

class PeerLinkTask : public SsnLinkTask {
public:
    // A QueryDowningBlockAck from a peer that downloads the same version (kinds 2 and 4).
    virtual void on_recv_downing_block_data_pkt(uint32_t link_kind, const pkt::down::QueryDowningBlockAck& packet,
                                                uint32_t& result) = 0;
    // The offered blocks this task lacks and has not asked within the last 20 s.
    virtual bool get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) = 0;
    // A peer binds to this task; true when it runs this very package and version and serves.
    virtual bool process_bind_downing_link_pkt(uint32_t pkg_id, uint32_t version) = 0;
    // The bytes of a block this task holds and whose CRC matches its index; false otherwise.
    virtual bool process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) = 0;
    // The task's asked-block map, shared by every link.
    virtual void erase_asked_block(uint32_t block) = 0;
    virtual void note_asked_block(uint32_t block, int64_t now) = 0;
    virtual bool asked_within(uint32_t block, int64_t now, int64_t seconds) const = 0;
    // The task's own block set (bit set = held).
    virtual const CPkgBlockBitSet& block_bits() const = 0;
    // Cancelled or failed. Any thread.
    virtual bool cancelled_or_failed() const = 0;
};

}  // namespace down
