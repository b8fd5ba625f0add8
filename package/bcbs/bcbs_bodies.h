// Bodies of the client agent family (bar server <-> agents on the client PCs).
// Each body lists its fields once, in wire order; where a record declares its
// members in another order than the wire carries them, the list follows the wire.
// Numbers are u32 unless their type says otherwise; strings and byte vectors are
// counted, vectors are a u32 count and the elements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"

namespace pkt::bcbs {

using NoBody = pkt::codec::NoBody;            // requests and answers that are the head alone
using U32Body = pkt::codec::U32Body;          // answers that carry one u32 (a result or a data stamp)
using U32PairBody = pkt::codec::U32PairBody;  // bodies of two u32

// ---- requests without body ----
struct KeepAlive : NoBody {};
struct GongGeInfoIndex : NoBody {};
struct GongGeInfo : NoBody {};
struct MenuInfoIndex : NoBody {};
struct MenuInfo : NoBody {};
struct MenuAssocPkgIdInfoIndex : NoBody {};
struct MenuAssocPkgIdInfo : NoBody {};
struct PkgInfoIndex : NoBody {};
struct PkgInfo : NoBody {};
struct QueryBarClientType : NoBody {};
struct QueryAutoRunTaskInfo : NoBody {};
struct QueryBarclientParamInfo : NoBody {};
struct QueryDeskTopShortCutInfo : NoBody {};
struct QueryServerTime : NoBody {};
struct PkgSecondPathInfo : NoBody {};
struct QueryProcessSafeInfo : NoBody {};
struct UdpLogin : NoBody {};
// ---- answers without body ----
struct ReportNetCardSpeedAck : NoBody {};
struct ReportNetCardCurSpeedAck : NoBody {};
struct ReportClientHardwareInfoAck : NoBody {};

// ---- one-u32 answers ----
struct KeepAliveAck : U32Body {};                // always 0
struct GongGeInfoIndexAck : U32Body {};          // data stamp of the announcements
struct MenuInfoIndexAck : U32Body {};            // data stamp of the menus
struct MenuAssocPkgIdInfoIndexAck : U32Body {};  // data stamp of the menu-package associations
struct PkgInfoIndexAck : U32Body {};             // data stamp of the packages
struct ReportPkgClickedInfoAck : U32Body {};
struct ReportPkgOnlineTimeInfoAck : U32Body {};
struct QueryBarClientTypeAck : U32Body {};  // 0: diskless client of type 0; 1 otherwise
struct ClientCommdAck : U32Body {};

// Client kinds of Login.
inline constexpr uint32_t kClientBarclient = 0;
inline constexpr uint32_t kClientBarclientTask = 1;  // barclientinit when text1 is empty
inline constexpr uint32_t kClientBarclientInit = 2;
inline constexpr uint32_t kClientProcessSafe = 3;

struct Login {
  uint32_t client_kind = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_kind", s.client_kind); v("text1", s.text1); v("text2", s.text2); v("text3", s.text3);
  }
};

struct LoginAck {
  std::string bar_id;     // decimal text
  std::string bar_name;
  std::string league_id;  // decimal text
  std::string city_id;    // decimal text
  uint32_t reserved = 0;
  uint32_t result = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("bar_name", s.bar_name); v("league_id", s.league_id); v("city_id", s.city_id);
    v("reserved", s.reserved); v("result", s.result);
  }
};

// One announcement (mini-menu record); also the element of the server-to-server
// MiniMenuInfoAck.
struct GongGeItem {
  uint32_t order = 0;
  uint32_t type = 0;
  uint32_t resource_id = 0;
  std::string run_param;
  std::string image;       // the image file's bytes
  std::string image_type;  // the image file's extension
  uint32_t time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("order", s.order); v("type", s.type); v("resource_id", s.resource_id); v("run_param", s.run_param);
    v("image", s.image); v("image_type", s.image_type); v("time", s.time);
  }
};

struct GongGeInfoAck {
  std::vector<GongGeItem> items;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("items", s.items); v("data_stamp", s.data_stamp);
  }
};

struct ClientMenuItem {
  uint32_t menu_id = 0;
  uint32_t menu_order = 0;
  std::string menu_name;
  uint32_t open_type = 0;
  std::string empty_text;  // always empty
  std::string run_param;
  std::string image;
  std::string image_type;
  uint32_t option_time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("menu_id", s.menu_id); v("menu_order", s.menu_order); v("menu_name", s.menu_name);
    v("open_type", s.open_type); v("empty_text", s.empty_text); v("run_param", s.run_param);
    v("image", s.image); v("image_type", s.image_type); v("option_time", s.option_time);
  }
};

struct MenuInfoAck {
  std::vector<ClientMenuItem> menus;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("menus", s.menus); v("data_stamp", s.data_stamp); }
};

// Associations {menu id, package id, third number of the association record}.
struct MenuAssocPkgIdInfoAck {
  std::vector<pkt::codec::U32x3> associations;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("associations", s.associations); v("data_stamp", s.data_stamp);
  }
};

// Package as a client PC sees it; also the first field of QuerySpecialPkgAck.
struct ClientPkgItem {
  uint32_t pkg_id = 0;
  std::string name;
  uint32_t size = 0;
  uint32_t resource_type = 0;
  uint32_t type = 0;
  uint32_t special_type = 0;
  std::string run_param;
  std::string path;
  std::string run_exe;
  std::string main_exe;
  std::string alias;
  uint32_t assoc_id = 0;
  uint32_t global_play_count = 0;
  uint32_t local_play_count = 0;
  uint32_t source_version = 0;
  uint32_t local_version = 0;  // 0xFFFFFFFF when the source has deleted the package
  std::string source;
  uint32_t option_time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("name", s.name); v("size", s.size); v("resource_type", s.resource_type);
    v("type", s.type); v("special_type", s.special_type); v("run_param", s.run_param); v("path", s.path);
    v("run_exe", s.run_exe); v("main_exe", s.main_exe); v("alias", s.alias); v("assoc_id", s.assoc_id);
    v("global_play_count", s.global_play_count); v("local_play_count", s.local_play_count);
    v("source_version", s.source_version); v("local_version", s.local_version); v("source", s.source);
    v("option_time", s.option_time);
  }
};

struct PkgInfoAck {
  std::vector<ClientPkgItem> packages;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("packages", s.packages); v("data_stamp", s.data_stamp);
  }
};

// {package id started on the PC, a second u32 carried and not read}.
struct ReportPkgClickedInfo : U32PairBody {};

// One play-time record, read by the game-play report queue.
struct ReportPkgOnlineTimeInfo {
  pkt::codec::U32x5 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

struct QuerySpecialPkg {
  uint32_t special_type = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("special_type", s.special_type); }
};

struct QuerySpecialPkgAck {
  ClientPkgItem package;
  uint32_t result = 0;  // 0 found, 1 none of that special type
  template <class Self, class V> static void fields(Self& s, V& v) { v("package", s.package); v("result", s.result); }
};

struct AutoRunTaskItem {
  uint32_t task_id = 0;
  std::string name;
  uint32_t type = 0;  // 1 run a file, 2 download a file and run it
  uint32_t delay_time = 0;
  std::string run_file_path;  // type 1
  std::string file_data;      // type 2: the file's bytes
  std::string file_name;      // type 2
  std::string run_param;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("task_id", s.task_id); v("name", s.name); v("type", s.type); v("delay_time", s.delay_time);
    v("run_file_path", s.run_file_path); v("file_data", s.file_data); v("file_name", s.file_name);
    v("run_param", s.run_param);
  }
};

struct QueryAutoRunTaskInfoAck {
  std::vector<AutoRunTaskItem> tasks;
  uint32_t reserved = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("tasks", s.tasks); v("reserved", s.reserved); }
};

struct BarclientParamItem {
  std::string key;
  std::string value;
  template <class Self, class V> static void fields(Self& s, V& v) { v("key", s.key); v("value", s.value); }
};

struct QueryBarclientParamInfoAck {
  std::vector<BarclientParamItem> params;
  template <class Self, class V> static void fields(Self& s, V& v) { v("params", s.params); }
};

// Server to agent: a console's command for the PC at `target` (a.b.c.d as
// (a << 24) | (b << 16) | (c << 8) | d).
struct ClientCommd {
  uint32_t target = 0;
  std::string command;
  template <class Self, class V> static void fields(Self& s, V& v) { v("target", s.target); v("command", s.command); }
};

struct ShortcutItem {
  uint32_t shortcut_id = 0;
  uint32_t group_value = 0;
  uint32_t type = 0;  // 1 menu class, 2 package, 3 custom, 4 system tool
  uint32_t sub_type = 0;
  std::string name;
  std::string param;
  std::string icon;  // the icon file's bytes
  uint32_t app_type = 0;
  uint32_t app_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("shortcut_id", s.shortcut_id); v("group_value", s.group_value); v("type", s.type); v("sub_type", s.sub_type);
    v("name", s.name); v("param", s.param); v("icon", s.icon); v("app_type", s.app_type); v("app_id", s.app_id);
  }
};

struct QueryDeskTopShortCutInfoAck {
  std::vector<ShortcutItem> shortcuts;
  uint32_t result = 0;  // 0 the PC's group has an entry; 1 not
  template <class Self, class V> static void fields(Self& s, V& v) { v("shortcuts", s.shortcuts); v("result", s.result); }
};

struct NetCardSpeedItem {
  std::string address;  // dotted IPv4 text
  std::string second_text;
  uint32_t speed = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("address", s.address); v("second_text", s.second_text); v("speed", s.speed);
  }
};

struct ReportNetCardSpeed {
  std::vector<NetCardSpeedItem> items;  // only the first is read
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

// {server time in seconds since 1970 (low 32 bits), a second u32 not filled}.
struct QueryServerTimeAck : U32PairBody {};

// A package's second path; the element of PkgSecondPathInfoAck and of the
// server-to-server ReportPkgSecondPathInfo.
struct PkgSecondPathItem {
  uint32_t pkg_id = 0;
  std::string first_path;
  std::string second_path;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("first_path", s.first_path); v("second_path", s.second_path);
  }
};

struct PkgSecondPathInfoAck {
  std::vector<PkgSecondPathItem> paths;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("paths", s.paths); v("data_stamp", s.data_stamp); }
};

// Declared {text; a; b; c; d}; the wire carries a, text, c, d, b.
struct ReportNetCardCurSpeed {
  std::string text;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("a", s.a); v("text", s.text); v("c", s.c); v("d", s.d); v("b", s.b);
  }
};

struct HardwareItem {
  uint32_t kind = 0;
  std::string value;
  template <class Self, class V> static void fields(Self& s, V& v) { v("kind", s.kind); v("value", s.value); }
};

struct ReportClientHardwareInfo {
  std::vector<HardwareItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

// Kinds of the process-safety rules (bit values).
inline constexpr uint32_t kSafeProcessProtect = 1;
inline constexpr uint32_t kSafeProcessDeny = 2;
inline constexpr uint32_t kSafeWindowDeny = 4;
inline constexpr uint32_t kSafeHostsDeny = 8;

struct ProcessSafeItem {
  std::string item;
  uint32_t kind = kSafeProcessProtect;
  template <class Self, class V> static void fields(Self& s, V& v) { v("item", s.item); v("kind", s.kind); }
};

struct QueryProcessSafeItemInfoAck {
  std::vector<ProcessSafeItem> items;
  uint32_t options = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("options", s.options); }
};

// The family's only u16 field: the TCP port for agents (the packet is 18 bytes).
struct UdpLoginAck {
  uint16_t port = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("port", s.port); }
};

}  // namespace pkt::bcbs
