// Bodies of the block transfer family (a downloading server <-> its block
// sources and downing peers). Fields are listed in wire order.
//
// Limits a reader can rely on: block data and index-block data are never
// longer than the longest block of the block rule (kMaxBlockBytes), and a block
// set always holds at least the bytes its block count needs. Both are checked
// in writing and in reading. Block and index-block numbers cannot be checked
// here: the receiver compares them with its own index before using them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "down/attr_item.h"
#include "down/block_set.h"

namespace pkt::down {

// Longest block there is: a full block of 32768 bytes plus the longest tail
// (10921 bytes) that joins it.
inline constexpr uint32_t kBlockBytes = 32768;
inline constexpr uint32_t kMaxBlockBytes = 43689;

// Fails the visitor (reader or writer) when `good` is false.
template <class V>
void require(V& v, bool good) {
  if constexpr (requires { v.fail(); }) {
    if (!good) v.fail();
  }
}

using NoBody = pkt::codec::NoBody;

struct KeepAlive : NoBody {};
struct KeepAliveAck : NoBody {};
struct QueryDowningBlockSetInfo : NoBody {};
struct ReportRecvDowningBlock : NoBody {};

// Link kinds of the binds.
inline constexpr uint32_t kLinkFinishPeer = 2;  // also the only kind a downing peer accepts
inline constexpr uint32_t kLinkLocalSync = 3;   // not counted against the upload-link limit

struct BindQueryLink {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t reserved = 0;  // sent as 0; not read
  uint32_t link_kind = 0;
  std::vector<AttrItem> attributes;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("reserved", s.reserved); v("link_kind", s.link_kind);
    v("attributes", s.attributes);
  }
};

// Reasons a block server gives for refusing a query link.
inline constexpr uint32_t kBindNoPackage = 2;
inline constexpr uint32_t kBindDownloading = 3;
inline constexpr uint32_t kBindBusy = 5;
inline constexpr uint32_t kBindNoVersion = 7;
inline constexpr uint32_t kBindMoving = 8;

struct BindQueryLinkAck {
  uint8_t result = 0;   // 0 bound, 1 refused
  uint32_t reason = 0;  // 0 when bound
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); v("reason", s.reason); }
};

struct BlockQuery {
  uint32_t block_index = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("block_index", s.block_index); }
};
struct QueryBlock : BlockQuery {};
struct QueryDowningBlock : BlockQuery {};

// The block data body of QueryBlockAck and QueryDowningBlockAck.
struct BlockData {
  uint8_t result = 0;     // 0: the data follows; other values: not served
  uint32_t reserved = 0;  // sent as 0; only logged
  uint32_t block_index = 0;
  std::vector<char> data;  // empty when result is not 0
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("result", s.result); v("reserved", s.reserved); v("block_index", s.block_index); v("data", s.data);
    require(v, s.data.size() <= kMaxBlockBytes);
  }
};
struct QueryBlockAck : BlockData {};
struct QueryDowningBlockAck : BlockData {};

struct QueryIndexBlock {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t index_block = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("index_block", s.index_block);
  }
};

// Also the body of the package source's answer 0x8200000c.
struct QueryIndexBlockAck {
  uint32_t pkg_id = 0;
  uint32_t index_block = 0;
  std::vector<char> data;  // the index file's bytes from index_block * 32768 on
  uint32_t fourth_word = 0;  // only logged
  uint32_t checksum = 0;     // CRC-32 of data
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("index_block", s.index_block); v("data", s.data); v("fourth_word", s.fourth_word);
    v("checksum", s.checksum);
    require(v, s.data.size() <= kMaxBlockBytes);
  }
};

struct BindDowningLink {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t link_kind = kLinkFinishPeer;
  std::vector<AttrItem> attributes;  // sent empty; not read
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("link_kind", s.link_kind); v("attributes", s.attributes);
  }
};

struct BindDowningLinkAck {
  uint32_t result = 0;    // 0 bound, 1 refused
  uint32_t reserved = 0;  // sent as 0; not read
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); v("reserved", s.reserved); }
};

// The sender's block set (block_set.h); the bytes cover at least block_count bits.
struct QueryDowningBlockSetInfoAck {
  uint32_t block_count = 0;
  std::vector<char> block_set;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("block_count", s.block_count); v("block_set", s.block_set);
    require(v, s.block_set.size() >= block_set_bytes(s.block_count));
  }
};

struct ReportRecvDowningBlockAck {
  std::vector<uint32_t> block_indexes;
  template <class Self, class V> static void fields(Self& s, V& v) { v("block_indexes", s.block_indexes); }
};

}  // namespace pkt::down
