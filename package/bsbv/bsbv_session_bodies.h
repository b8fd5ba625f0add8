// Console family bodies: log-in, keep-alive, bar record, remote view,
// peer-to-peer test, server drives and block-server port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_shapes.h"
#include "codec/field_kinds.h"

namespace pkt::bsbv {

struct LoginBs {
  std::string version;   // protocol version text, "1.1.1"
  std::string password;  // checked against the bar parameter user_local_password
  template <class Self, class V> static void fields(Self& s, V& v) { v("version", s.version); v("password", s.password); }
};

struct LoginBsAck {
  uint32_t is_local = 0;  // 1 when the console runs on one of the server's own addresses
  uint32_t result = 0;    // 0 logged in, 1 refused
  template <class Self, class V> static void fields(Self& s, V& v) { v("is_local", s.is_local); v("result", s.result); }
};

// The log-in that the console sends. The second string carries the password
// the operator typed (empty for the console's automatic attempt on the server's
// own machine); its place on the wire is that of the old fixed access token.
struct LoginBsEx {
  std::string address;   // the console machine's address as dotted text; the server uses the peer address
  std::string password;
  template <class Self, class V> static void fields(Self& s, V& v) { v("address", s.address); v("password", s.password); }
};

// New cloud account from the console: the server logs in to the cloud data server again.
struct LoginIdc {
  std::string user_name;
  std::string password;
  uint32_t kind = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("user_name", s.user_name); v("password", s.password); v("kind", s.kind);
  }
};

// The cloud data server's answer to a log-in with the account a console gave (0 logged in),
// pushed to every console after the link states.
struct LoginIdcAck {
  uint32_t code = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("code", s.code); }
};

// The two cloud link states that consoles show.
struct IdcStatusInfoAck {
  uint32_t data_server_state = 0;
  uint32_t package_source_state = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("data_server_state", s.data_server_state); v("package_source_state", s.package_source_state);
  }
};

struct LoginBsExAck {
  uint32_t is_local = 0;
  std::string product_version;
  std::string file_version;
  uint32_t result = 0;  // 0 logged in, 1 password refused, 103 not a main server, 5 not supported
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("is_local", s.is_local); v("product_version", s.product_version); v("file_version", s.file_version);
    v("result", s.result);
  }
};

struct KeepAlive : NoBody {};
struct KeepAliveAck : U32Body {};  // always 0

struct UserInfo : NoBody {};
struct UserInfoAck {
  uint32_t bar_id = 0;
  std::string bar_name;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t reserved3 = 0;
  std::string bar_alliance_name;
  std::string bar_alliance_telenum;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("bar_name", s.bar_name); v("reserved1", s.reserved1); v("reserved2", s.reserved2);
    v("reserved3", s.reserved3); v("bar_alliance_name", s.bar_alliance_name);
    v("bar_alliance_telenum", s.bar_alliance_telenum);
  }
};

// Remote view of a client PC.
struct QuerySessionInfo {
  uint32_t client_ip = 0;
  uint32_t view_only = 0;  // 1 = watch without control
  template <class Self, class V> static void fields(Self& s, V& v) { v("client_ip", s.client_ip); v("view_only", s.view_only); }
};

struct QuerySessionInfoAck {
  std::string password;  // of the remote-view server on the client PC; empty on failure
  uint32_t value = 0;    // returned by the monitor program
  uint32_t client_ip = 0;
  uint32_t result = 0;   // 0 success, 1 not passed to the monitor program
  uint32_t view_only = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("password", s.password); v("value", s.value); v("client_ip", s.client_ip); v("result", s.result);
    v("view_only", s.view_only);
  }
};

struct NotifyP2pNatTest {
  uint32_t p2p_enable = 0;
  uint32_t p2p_nat_type = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("p2p_enable", s.p2p_enable); v("p2p_nat_type", s.p2p_nat_type);
  }
};
struct NotifyP2pNatTestAck : U32Body {};

struct NotifyP2pNatTestEx {
  uint32_t p2p_enable = 0;
  uint32_t p2p_nat_type = 0;
  uint16_t port = 0;  // new block-server port for peers; the family's only 16-bit field
  std::string text;   // carried, not used
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("p2p_enable", s.p2p_enable); v("p2p_nat_type", s.p2p_nat_type); v("port", s.port); v("text", s.text);
  }
};
struct NotifyP2pNatTestExAck : U32Body {};

struct QuerySsnPortInfo : NoBody {};
struct QuerySsnPortInfoAck {
  uint32_t port = 0;  // block-server port widened to u32
  std::string text;   // empty
  template <class Self, class V> static void fields(Self& s, V& v) { v("port", s.port); v("text", s.text); }
};

// One drive of the server; sizes travel as two u32, high half first.
struct BarServerDiskItem {
  std::string name;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  uint32_t drive_type = 0;  // 1 solid-state drive
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("name", s.name); v("total_bytes", pkt::codec::hi_lo(s.total_bytes));
    v("free_bytes", pkt::codec::hi_lo(s.free_bytes)); v("drive_type", s.drive_type);
  }
};

struct BarServerDiskInfo : NoBody {};
struct BarServerDiskInfoAck {
  std::vector<BarServerDiskItem> disks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("disks", s.disks); }
};

struct LocalServerInfoItem {
  uint32_t value1 = 0;
  std::vector<uint32_t> values;
  uint32_t value2 = 0;
  std::string text1;
  uint32_t value3 = 0;
  std::string text2;
  uint32_t value4 = 0;
  std::string text3;
  uint32_t value5 = 0;
  uint32_t value6 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("values", s.values); v("value2", s.value2); v("text1", s.text1);
    v("value3", s.value3); v("text2", s.text2); v("value4", s.value4); v("text3", s.text3);
    v("value5", s.value5); v("value6", s.value6);
  }
};

struct QueryLocalServerInfo : NoBody {};
struct QueryLocalServerInfoAck {
  std::vector<LocalServerInfoItem> servers;
  template <class Self, class V> static void fields(Self& s, V& v) { v("servers", s.servers); }
};

struct CommonPacket : StrBody {};
struct CommonPacketAck : NoBody {};

}  // namespace pkt::bsbv
