// Bodies of the server-to-server family (secondary bar servers <-> the main bar
// server). Each body lists its fields in wire order; where a record declares
// its members in another order, the list still follows the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bcbs/bcbs_bodies.h"
#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"
#include "lsssbs/lsssbs_bodies.h"

namespace pkt::bs2bs {

using NoBody = pkt::codec::NoBody;
using U32Body = pkt::codec::U32Body;
using U32PairBody = pkt::codec::U32PairBody;

// ---- requests without body ----
struct KeepAlive : NoBody {};
struct MiniMenuInfo : NoBody {};
struct MenuInfo : NoBody {};
struct MenuAssocPkgIdInfo : NoBody {};
struct PkgInfo : NoBody {};
struct UserInfo : NoBody {};
struct BarParamInfo : NoBody {};
struct QueryClientInfo : NoBody {};
struct QueryGroupList : NoBody {};
struct QuerySpeedSet : NoBody {};
struct QueryPkgSyncParamInfo : NoBody {};
struct QueryAutoRunTaskInfo : NoBody {};
struct QueryDeskTopShortCutInfo : NoBody {};
struct QueryPkgDownAttributeInfo : NoBody {};
struct CommonPacketAck : NoBody {};  // not sent

// ---- one-u32 answers ----
struct LoginAck : U32Body {};      // result, 0 = logged in
struct KeepAliveAck : U32Body {};  // 0
struct ReportLocalServerInfoAck : U32Body {};     // not sent
struct NotifyLocalServerInfoAck : U32Body {};     // not sent
struct ReportPkgSecondPathInfoAck : U32Body {};   // not sent
struct ReportDiskTypeInfoAck : U32Body {};        // not sent
struct UpdateDiskTypeInfoAck : U32Body {};        // not sent
struct SwitchMainServerInfoAck : U32Body {};      // not sent

struct Login {
  std::string file_version;
  std::string product_version;
  std::string third_text;  // sent empty
  uint32_t server_address = 0;  // LocalServerIp, a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("file_version", s.file_version); v("product_version", s.product_version); v("third_text", s.third_text);
    v("server_address", s.server_address);
  }
};

struct MiniMenuInfoAck {
  std::vector<pkt::bcbs::GongGeItem> items;
  uint32_t data_stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("data_stamp", s.data_stamp); }
};

struct ServerMenuItem {
  uint32_t menu_id = 0;
  std::string menu_name;
  uint32_t menu_order = 0;
  uint32_t open_type = 0;
  std::string run_param;
  std::string image_type;
  std::string image;
  uint32_t option_time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("menu_id", s.menu_id); v("menu_name", s.menu_name); v("menu_order", s.menu_order); v("open_type", s.open_type);
    v("run_param", s.run_param); v("image_type", s.image_type); v("image", s.image); v("option_time", s.option_time);
  }
};

struct MenuInfoAck {
  std::vector<ServerMenuItem> menus;
  uint32_t trailing = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("menus", s.menus); v("trailing", s.trailing); }
};

struct MenuPkgPair {
  uint32_t menu_id = 0;
  uint32_t pkg_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("menu_id", s.menu_id); v("pkg_id", s.pkg_id); }
};

struct MenuAssocPkgIdInfoAck {
  std::vector<MenuPkgPair> associations;
  uint32_t trailing = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("associations", s.associations); v("trailing", s.trailing);
  }
};

// The package record of the data cache (also a secondary's report of one package).
struct PkgInfoItem {
  uint32_t pkg_id = 0;
  std::string name;
  uint32_t type = 0;
  std::string run_param;
  uint32_t special_type = 0;
  std::string run_exe;
  std::string main_exe;
  uint32_t source_version = 0;
  uint32_t local_version = 0;
  uint32_t option_time = 0;
  uint32_t size = 0;
  uint32_t global_play_count = 0;
  uint32_t local_play_count = 0;
  uint32_t assoc_id = 0;
  uint32_t down_status = 0;
  std::string alias;
  std::string down_path;
  std::string source;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("name", s.name); v("type", s.type); v("run_param", s.run_param);
    v("special_type", s.special_type); v("run_exe", s.run_exe); v("main_exe", s.main_exe);
    v("source_version", s.source_version); v("local_version", s.local_version); v("option_time", s.option_time);
    v("size", s.size); v("global_play_count", s.global_play_count); v("local_play_count", s.local_play_count);
    v("assoc_id", s.assoc_id); v("down_status", s.down_status); v("alias", s.alias); v("down_path", s.down_path);
    v("source", s.source);
  }
};

struct PkgInfoAck {
  std::vector<PkgInfoItem> packages;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); }
};

struct UserInfoAck {
  uint32_t bar_id = 0;
  std::string bar_name;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  std::string alliance_name;
  std::string alliance_phone;
  uint32_t province_id = 0;
  uint32_t city_id = 0;
  uint32_t league_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("bar_name", s.bar_name); v("reserved1", s.reserved1); v("reserved2", s.reserved2);
    v("alliance_name", s.alliance_name); v("alliance_phone", s.alliance_phone); v("province_id", s.province_id);
    v("city_id", s.city_id); v("league_id", s.league_id);
  }
};

// The bar parameters; the passwords travel as plain text.
struct BarParamInfoAck {
  uint32_t down_load_speed = 0;
  uint32_t up_load_speed = 0;
  uint32_t sync_speed = 0;
  uint32_t net_type = 0;
  uint32_t p2p_enable = 0;
  uint32_t p2p_nat_type = 0;
  uint32_t bc_show_type = 0;
  uint32_t bv_remote_login = 0;
  uint32_t down_task_count = 0;
  uint32_t sync_task_count = 0;
  uint32_t universal_disk_enable = 0;
  std::string universal_disk_path;
  std::string game_path;
  std::string user_local_password;
  std::string ds_admin_pwd;
  std::string user_password;
  std::string user_name;
  uint32_t sync_enable = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("down_load_speed", s.down_load_speed); v("up_load_speed", s.up_load_speed); v("sync_speed", s.sync_speed);
    v("net_type", s.net_type); v("p2p_enable", s.p2p_enable); v("p2p_nat_type", s.p2p_nat_type);
    v("bc_show_type", s.bc_show_type); v("bv_remote_login", s.bv_remote_login);
    v("down_task_count", s.down_task_count); v("sync_task_count", s.sync_task_count);
    v("universal_disk_enable", s.universal_disk_enable); v("universal_disk_path", s.universal_disk_path);
    v("game_path", s.game_path); v("user_local_password", s.user_local_password); v("ds_admin_pwd", s.ds_admin_pwd);
    v("user_password", s.user_password); v("user_name", s.user_name); v("sync_enable", s.sync_enable);
  }
};

// One diskless client. Declared address, mask, gateway, dns1, dns2, write memory,
// write speed, resolution, colour depth, client type, disk ids, server id,
// more-write, state, start-up flag, start-up system id, MAC, name, group name,
// extra value, cache size, hot backup, disk server, game server; the list below
// is the wire order.
struct ServerClientItem {
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
  uint32_t write_mem = 0;
  uint32_t write_speed = 0;
  uint32_t resolution = 0;
  uint32_t colour_depth = 0;
  uint32_t client_type = 0;
  std::vector<uint32_t> disk_ids;  // at most four
  uint32_t server_id = 0;
  uint32_t more_write = 0;
  uint32_t state = 0;  // 1 = disabled
  uint32_t startup_flag = 0;
  uint32_t startup_system_id = 0;
  std::string mac;  // 12 upper-case hex digits and four zero bytes
  std::string name;
  std::string group_name;
  uint32_t extra_value = 0;
  uint32_t cache_size = 0;
  uint32_t hot_backup = 0;
  uint32_t disk_server_address = 0;
  uint32_t game_server_address = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("state", s.state); v("dns1", s.dns1); v("dns2", s.dns2); v("gateway", s.gateway); v("name", s.name);
    v("address", s.address); v("mac", s.mac); v("mask", s.mask); v("more_write", s.more_write);
    v("colour_depth", s.colour_depth); v("resolution", s.resolution); v("server_id", s.server_id);
    v("disk_ids", s.disk_ids); v("client_type", s.client_type); v("write_mem", s.write_mem);
    v("write_speed", s.write_speed); v("startup_flag", s.startup_flag); v("startup_system_id", s.startup_system_id);
    v("group_name", s.group_name); v("extra_value", s.extra_value); v("cache_size", s.cache_size);
    v("hot_backup", s.hot_backup); v("disk_server_address", s.disk_server_address);
    v("game_server_address", s.game_server_address);
  }
};

struct QueryClientInforAck {
  std::vector<ServerClientItem> clients;
  template <class Self, class V> static void fields(Self& s, V& v) { v("clients", s.clients); }
};

struct QueryGroupListAck {
  std::vector<std::string> groups;
  template <class Self, class V> static void fields(Self& s, V& v) { v("groups", s.groups); }
};

// One server of the server list. Declared {address; computer name; drive list;
// text1; text2; text3; value1; value2; value3; enable flag; type; state}; the
// list below is the wire order. The texts and values are the server's diskless
// settings (value1 AutoAllocateCache, value3 CacheSize, text2 GamePath, value2
// SystemCacheSize, text1 DiskPath, text3 TempDataPath).
struct LocalServerInfo {
  uint32_t address = 0;
  std::string computer_name;
  std::vector<uint32_t> drives;
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t enable_flag = 0;
  uint32_t type = 0;  // 1 = main
  uint32_t state = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("drives", s.drives); v("value3", s.value3); v("text2", s.text2);
    v("value2", s.value2); v("text1", s.text1); v("address", s.address); v("computer_name", s.computer_name);
    v("text3", s.text3); v("enable_flag", s.enable_flag); v("type", s.type); v("state", s.state);
  }
};
struct ReportLocalServerInfo : LocalServerInfo {};
struct NotifyLocalServerInfo : LocalServerInfo {};

// {package id; two further u32, carried (the main server logs the second)}.
struct QueryPkgDownInfo : pkt::lsssbs::PkgVersionQuery {};
using QueryPkgDownInfoAck = pkt::lsssbs::QueryPkgDownInfoAck;
using pkt::lsssbs::PkgDownNode;

struct SpeedPair {
  uint32_t first = 0;
  uint32_t second = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("first", s.first); v("second", s.second); }
};

struct SpeedGroup {
  uint32_t key = 0;
  std::vector<SpeedPair> speeds;
  template <class Self, class V> static void fields(Self& s, V& v) { v("key", s.key); v("speeds", s.speeds); }
};

struct QuerySpeedSetAck {
  std::vector<SpeedGroup> groups;
  uint32_t trailing = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("groups", s.groups); v("trailing", s.trailing); }
};

// One download task of a secondary, as its download engine reports it.
struct PkgSyncParamItem {
  uint32_t pkg_id = 0;
  uint32_t status = 0;
  std::string message;
  uint32_t words[12] = {};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("status", s.status); v("message", s.message); v("words", s.words);
  }
};

struct QueryPkgSyncParamInfoAck {
  std::vector<PkgSyncParamItem> tasks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("tasks", s.tasks); }
};

struct PkgMoveItem {
  uint32_t pkg_id = 0;
  uint32_t copy_flag = 0;
  std::string path;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("copy_flag", s.copy_flag); v("path", s.path);
  }
};

struct PkgMoveInfo {
  std::vector<PkgMoveItem> moves;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("moves", s.moves); v("value1", s.value1); v("value2", s.value2);
  }
};

// Six u32, then two strings.
struct SixU32TwoTexts {
  uint32_t values[6] = {};
  std::string text1;
  std::string text2;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("values", s.values); v("text1", s.text1); v("text2", s.text2);
  }
};
struct PkgMoveInfoAck : SixU32TwoTexts {};
struct NotifyPkgUpdateLogInfo : SixU32TwoTexts {};

// {flag of the mover; a value it passes; the secondary's LocalServerIp}.
struct PkgMoveOptionEnd {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

// {target marker; target server's address}.
struct PkgMoveStop : U32PairBody {};

struct UpdatePkgSyncOptionInfo {
  uint32_t pkg_id = 0;
  uint32_t value = 0;
  uint32_t operation = 0;
  std::string path;  // applied when not empty
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("value", s.value); v("operation", s.operation); v("path", s.path);
  }
};

struct UpdatePkgSyncOptionInfoAck {  // not sent
  uint32_t values[4] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); }
};

// The envelope: its string holds one whole encoded packet of this family.
struct CommonPacket {
  std::string inner;
  template <class Self, class V> static void fields(Self& s, V& v) { v("inner", s.inner); }
};

struct ReportPkgSecondPathInfo {
  std::vector<pkt::bcbs::PkgSecondPathItem> paths;
  template <class Self, class V> static void fields(Self& s, V& v) { v("paths", s.paths); }
};

struct ServerAutoRunTaskItem {
  uint32_t task_id = 0;
  std::string name;
  uint32_t type = 0;  // 1 run a file, 2 download a file and run it
  std::vector<std::string> target_groups;
  uint32_t delay_time = 0;
  std::string run_file_path;
  std::string down_file_path;
  std::string run_param;
  uint32_t enable = 0;
  std::string file_data;  // type 2: the bytes of the file at run_file_path
  std::string file_name;  // type 2
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("task_id", s.task_id); v("name", s.name); v("type", s.type); v("target_groups", s.target_groups);
    v("delay_time", s.delay_time); v("run_file_path", s.run_file_path); v("down_file_path", s.down_file_path);
    v("run_param", s.run_param); v("enable", s.enable); v("file_data", s.file_data); v("file_name", s.file_name);
  }
};

struct QueryAutoRunTaskInfoAck {
  std::vector<ServerAutoRunTaskItem> tasks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("tasks", s.tasks); }
};

struct ShortcutGroupEntry {
  uint32_t shortcut_id = 0;
  std::string group_name;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("shortcut_id", s.shortcut_id); v("group_name", s.group_name); v("value", s.value);
  }
};

struct ServerShortcutItem {
  uint32_t shortcut_id = 0;
  std::vector<ShortcutGroupEntry> group_entries;
  uint32_t type = 0;
  uint32_t sub_type = 0;
  std::string name;
  std::string param;
  uint32_t app_type = 0;
  uint32_t app_id = 0;
  std::string icon;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("shortcut_id", s.shortcut_id); v("group_entries", s.group_entries); v("type", s.type);
    v("sub_type", s.sub_type); v("name", s.name); v("param", s.param); v("app_type", s.app_type);
    v("app_id", s.app_id); v("icon", s.icon);
  }
};

struct QueryDeskTopShortCutInfoAck {
  std::vector<ServerShortcutItem> shortcuts;
  template <class Self, class V> static void fields(Self& s, V& v) { v("shortcuts", s.shortcuts); }
};

// {drive letters, one character code per u32; text}.
struct DiskTypeInfo {
  std::vector<uint32_t> drives;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("drives", s.drives); v("text", s.text); }
};
struct ReportDiskTypeInfo : DiskTypeInfo {};
struct UpdateDiskTypeInfo : DiskTypeInfo {};

// {package id; download type; level}.
struct QueryPkgDownAttributeInfoAck {
  std::vector<pkt::codec::U32x3> attributes;
  template <class Self, class V> static void fields(Self& s, V& v) { v("attributes", s.attributes); }
};

struct SwitchMainServerInfo {
  uint32_t value = 0;
  std::string address;  // the new main server, dotted text
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("address", s.address); }
};

struct ResetCacheDataInfo {
  std::string address;  // dotted IPv4 text of the diskless server
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("address", s.address); v("value1", s.value1); v("value2", s.value2); v("value3", s.value3);
  }
};

struct ResetCacheDataInfoAck : U32PairBody {};

}  // namespace pkt::bs2bs
