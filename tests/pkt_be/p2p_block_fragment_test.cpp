// Block transfer over a peer session: a block answer of the block transfer
// family, framed as on TCP, travels as the data of a peer transport Fragment
// whose checksum is the CRC-32 of that data, and comes out whole on the far side.
#include <gtest/gtest.h>

#include "down/down_packet_io.h"
#include "net/net_head.h"
#include "net_p2p/net_p2p_packet_io.h"
#include "pkgidx/pkg_idx_block_rule.h"

namespace {

// Proves a framed 32 KiB block answer survives the Fragment round trip, its
// checksum matches, and the block's CRC and sums match the index record made
// from the same bytes.
TEST(P2pBlockFragment, framed_block_answer_travels_inside_a_fragment) {
  pkt::down::Packet<pkt::down::QueryBlockAck, pkt::down::kQueryBlock | pkt::down::kAckBit> ack;
  ack.block_index = 3;
  ack.data.resize(32768);
  for (size_t i = 0; i < ack.data.size(); ++i) ack.data[i] = static_cast<char>(i * 7 + 1);
  const pkt::pkgidx::PkgIdxBlockInfo recorded = pkt::pkgidx::make_block_info(ack.data.data(), 32768);

  cy::net::NetFrame frame;
  frame.mark = 0xF0F0;
  frame.flags = 0;
  ASSERT_TRUE(pkt::down::PacketIo::write(ack, frame.body));
  std::vector<char> framed;
  ASSERT_TRUE(cy::net::pack_frame(framed, frame));

  pkt::net_p2p::Packet<pkt::net_p2p::Fragment, pkt::net_p2p::kFragment> frag;
  frag.sequence = 1;
  frag.data = framed;
  frag.checksum = cy::net::crc32(framed.data(), static_cast<uint32_t>(framed.size()));
  std::vector<char> wire;
  ASSERT_TRUE(pkt::net_p2p::PacketIo::write(frag, wire));
  ASSERT_EQ(wire.size(), 16u + 4 + 4 + 4 + framed.size());

  std::shared_ptr<pkt::net_p2p::PacketHead> got;
  ASSERT_TRUE(pkt::net_p2p::PacketIo::read(wire.data(), static_cast<uint32_t>(wire.size()), got));
  auto f = pkt::codec::packet_cast<pkt::net_p2p::Packet<pkt::net_p2p::Fragment, pkt::net_p2p::kFragment>>(got);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->checksum, cy::net::crc32(f->data.data(), static_cast<uint32_t>(f->data.size())));

  uint32_t pos = 0;
  cy::net::NetFrame out;
  ASSERT_TRUE(cy::net::unpack_frame(f->data.data(), static_cast<uint32_t>(f->data.size()), pos, out));
  std::shared_ptr<pkt::down::PacketHead> block;
  ASSERT_TRUE(pkt::down::PacketIo::read(out.body.data(), static_cast<uint32_t>(out.body.size()), block));
  auto b = pkt::codec::packet_cast<decltype(ack)>(block);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->block_index, 3u);
  EXPECT_EQ(pkt::pkgidx::make_block_info(b->data.data(), static_cast<uint32_t>(b->data.size())), recorded);
}

}  // namespace
