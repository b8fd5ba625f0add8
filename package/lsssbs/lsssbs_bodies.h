// Bodies and shared records of the package source family (main bar server <->
// the cloud's package source server). Fields are listed in wire order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"
#include "down/attr_item.h"
#include "down/down_bodies.h"
#include "lsssbs/pkg_idx_field.h"
#include "pkgidx/pkg_idx_head.h"

namespace pkt::lsssbs {

using pkt::down::AttrItem;

using NoBody = pkt::codec::NoBody;
using U32Body = pkt::codec::U32Body;

// A place from which package blocks can be fetched (also carried by the
// server-to-server down-info answer). The download engine reads only address
// and port; the rest is carried.
struct PkgDownNode {
  uint8_t first_byte = 0;
  std::string text;
  uint32_t address = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  uint16_t port = 0;     // TCP port of the node's block service
  uint8_t second_byte = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::vector<AttrItem> attributes;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("first_byte", s.first_byte); v("text", s.text); v("address", s.address); v("port", s.port);
    v("second_byte", s.second_byte); v("value1", s.value1); v("value2", s.value2); v("value3", s.value3);
    v("value4", s.value4); v("attributes", s.attributes);
  }
};

// Node types of P2pPeerNode.
inline constexpr uint8_t kNodeTestPassed = 0;
inline constexpr uint8_t kNodeTestFailed = 2;

// A bar server reachable for peer transfer: the body of ReportP2pNodeInfo and
// the element of the peer lists.
struct P2pPeerNode {
  uint32_t league_id = 0;
  uint32_t city_id = 0;
  uint32_t province_id = 0;
  uint8_t isp = 0;
  uint8_t node_type = kNodeTestFailed;
  uint8_t nat_type = 0;
  uint32_t external_address = 0;  // as PkgDownNode::address
  uint16_t external_port = 0;
  uint32_t bar_id = 0;
  uint32_t link_count = 0;
  std::vector<uint8_t> extra;  // the bar server sends one byte: its serving links, cut to 8 bits
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("league_id", s.league_id); v("city_id", s.city_id); v("province_id", s.province_id); v("isp", s.isp);
    v("node_type", s.node_type); v("nat_type", s.nat_type); v("external_address", s.external_address);
    v("external_port", s.external_port); v("bar_id", s.bar_id); v("link_count", s.link_count); v("extra", s.extra);
  }
};

// Element of the package lists; carried, not read by this system.
struct LsssPkgRecord {
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  uint32_t numbers[10] = {};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("number1", s.number1); v("number2", s.number2); v("text1", s.text1); v("text2", s.text2);
    v("text3", s.text3); v("text4", s.text4); v("numbers", s.numbers);
  }
};

struct Login {
  std::string user_name;  // the bar id in decimal
  std::string password;
  uint32_t reserved = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("user_name", s.user_name); v("password", s.password); v("reserved", s.reserved);
  }
};

// {result (0 logged in, else the source's error code), two carried u32}.
struct LoginAck {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

struct KeepAlive : NoBody {};
struct KeepAliveAck : NoBody {};
struct QueryPkgList : NoBody {};
struct QueryExternalAddr : NoBody {};
struct QueryPkgModifyTimeList : NoBody {};

struct NotifyPkgStatus {
  uint32_t pkg_id = 0;
  uint8_t status = 0;
  uint32_t version = 0;
  PkgDownNode node;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("status", s.status); v("version", s.version); v("node", s.node);
  }
};

// {package id; version; third u32 (0, or the index block for QueryIndexBlock)}.
struct PkgVersionQuery {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t third = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("third", s.third);
  }
};
struct QueryPkgDownList : PkgVersionQuery {};
struct QueryPkgDownInfo : PkgVersionQuery {};
struct QueryPkgDowningList : PkgVersionQuery {};
struct QueryPkgP2pDowningList : PkgVersionQuery {};
struct QueryPkgP2pFinish : PkgVersionQuery {};
struct QueryIndexBlock : PkgVersionQuery {};

struct PkgNodeList {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t third = 0;  // carried
  std::vector<PkgDownNode> nodes;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("third", s.third); v("nodes", s.nodes);
  }
};
struct QueryPkgDownListAck : PkgNodeList {};
struct QueryPkgDowningListAck : PkgNodeList {};

// Also the body of the server-to-server answer of the same name.
struct QueryPkgDownInfoAck {
  uint32_t result = 0;  // 0 found
  pkt::pkgidx::PkgIdxHead index;
  std::vector<PkgDownNode> nodes;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("result", s.result); v("index", pkg_idx_field(s.index)); v("nodes", s.nodes);
  }
};

// {address as dotted text; port}.
struct AddrPort {
  std::string address;
  uint16_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("address", s.address); v("port", s.port); }
};
struct QueryExternalAddrAck : AddrPort {};
struct TestP2pNodeInfo : AddrPort {};

struct ReportP2pNodeInfo : P2pPeerNode {};

struct ReportP2pNodeInfoAck : U32Body {};  // result, 0 = success
struct TestP2pNodeInfoAck : U32Body {};    // result, 0 = success
struct QueryPkgInfo : U32Body {};          // package id

struct PeerList {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  uint32_t third = 0;  // carried
  std::vector<P2pPeerNode> peers;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("version", s.version); v("third", s.third); v("peers", s.peers);
  }
};
struct QueryPkgP2pDowningListAck : PeerList {};
struct QueryPkgP2pFinishAck : PeerList {};

struct PkgVersion {
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pkg_id", s.pkg_id); v("version", s.version); }
};

struct QueryPkgInfoList {
  std::vector<PkgVersion> packages;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); }
};

// Package version states; 3 reports a complete version.
inline constexpr uint8_t kPkgStatComplete = 3;

struct PkgStatItem {
  uint32_t pkg_id = 0;
  uint8_t status = 0;
  uint32_t version = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("status", s.status); v("version", s.version);
  }
};

struct ReportPkgStatList {
  std::vector<PkgStatItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

struct QueryIndexOfPkgIndex : PkgVersion {};

// The checksums of the index file's blocks, between carried words.
struct IndexOfIndexRecord {
  uint32_t word1 = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  std::vector<uint32_t> block_crcs;  // CRC-32 of each 32768-byte block of the index file
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("word1", s.word1); v("word2", s.word2); v("word3", s.word3); v("block_crcs", s.block_crcs);
    v("word4", s.word4); v("word5", s.word5);
  }
};

struct QueryIndexOfPkgIndexAck {
  uint32_t result = 0;  // 0 found
  uint32_t pkg_id = 0;
  uint32_t version = 0;
  IndexOfIndexRecord index_of_index;
  uint32_t further = 0;  // carried
  std::vector<PkgDownNode> nodes;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("result", s.result); v("pkg_id", s.pkg_id); v("version", s.version); v("index_of_index", s.index_of_index);
    v("further", s.further); v("nodes", s.nodes);
  }
};

using QueryIndexBlockAck = pkt::down::QueryIndexBlockAck;

struct PkgRecordList {
  std::vector<LsssPkgRecord> packages;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); }
};
struct QueryPkgListAck : PkgRecordList {};
struct QueryPkgInfoListAck : PkgRecordList {};

struct QueryPkgInfoAck {
  uint32_t value = 0;
  LsssPkgRecord package;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("package", s.package); }
};

struct QueryPkgModifyTimeListAck {
  std::vector<pkt::codec::U32x3> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

}  // namespace pkt::lsssbs
