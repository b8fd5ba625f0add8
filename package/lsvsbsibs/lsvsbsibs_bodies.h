// Bodies of the data server family (main bar server <-> the cloud's data and
// statistics server, over TCP and, for the speed test, UDP). Fields are listed
// in wire order. Most reports and lists are only carried or filled from
// statistics; their members are named by position where nothing names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsgif/bsgif_packet_io.h"
#include "codec/common_bodies.h"
#include "codec/field_codec_be.h"

namespace pkt::lsvsbsibs {

using pkt::bsgif::SvrNodeInfo;

using NoBody = pkt::codec::NoBody;
using U32Body = pkt::codec::U32Body;  // a change stamp, or the one u32 of the report answers
using U32Pair = pkt::codec::U32PairBody;

// ---- requests without body ----
struct UserInfo : NoBody {};
// Empty bodies are separate structs and not aliases of NoBody, so code that picks a handler by
// body type can tell the requests apart.
struct MenuInfoIndex : NoBody {};
struct MenuInfo : NoBody {};
struct MenuAssocPkgIdInfoIndex : NoBody {};
struct MenuAssocPkgIdInfo : NoBody {};
struct PkgInfoIndex : NoBody {};
struct PkgInfoDetailIndex : NoBody {};
struct LsssNodeInfo : NoBody {};
struct UdpPacketTest : NoBody {};
struct KeepAlive : NoBody {};
struct MiniMenuIndex : NoBody {};
struct MiniMenuInfo : NoBody {};
struct PkgLocalDpIndex : NoBody {};
struct QueryPkgListAll : NoBody {};
struct QuerySpeedSetIndex : NoBody {};
struct QuerySpeedSet : NoBody {};
struct SafeProcessInfoIndex : NoBody {};
struct SafeProcessInfo : NoBody {};
struct P2pUploadParamInfoIndex : NoBody {};
// Answered by PkgInfoDetailIndexAckEx, which has the same layout as the answer to the plain
// request.
struct PkgInfoDetailIndexEx : NoBody {};

// ---- stamp answers ----
struct MenuInfoIndexAck : U32Body {};
// The layout is inherited whole from U32Body; only the type differs. The list answer that goes
// with it, MenuAssocPkgIdInfoAck, carries a stamp of its own after the pairs.
struct MenuAssocPkgIdInfoIndexAck : U32Body {};
struct PkgInfoIndexAck : U32Body {};
struct MiniMenuIndexAck : U32Body {};
struct PkgLocalDpIndexAck : U32Body {};
struct QuerySpeedSetIndexAck : U32Body {};
struct SafeProcessInfoIndexAck : U32Body {};
struct P2pUploadParamInfoIndexAck : U32Body {};

// ---- one-u32 answers, not read beyond their id ----
struct ReportBaseInfoAck : U32Body {};
// Each report has its own answer type although the layouts are equal, which keeps one body type
// per answer id in the message list.
struct ReportDownLoadInfoAck : U32Body {};
struct ReportPkgDPInfoAck : U32Body {};
struct ReportAlarmInfoAck : U32Body {};
struct KeepAliveAck : U32Body {};
struct ReportPkgClickAck : U32Body {};
struct ReportBarValidInfoAck : U32Body {};
struct ReportSafePorcessInfoAck : U32Body {};
struct P2pUploadDowningInfoAck : U32Body {};
struct P2pUploadSpeedInfoAck : U32Body {};

// Shows the pattern of all bodies here: fields hands each member with its name to the visitor v,
// and v decides what is done with it. Self is a template parameter, so one list serves a const
// body as well as one being filled. The order of the v calls is the wire order, so swapping two
// calls changes the format even if the members stay put.
struct Login {
  std::string user_name;  // the bar parameter user_name
  std::string password;   // the bar parameter user_password
  template <class Self, class V> static void fields(Self& s, V& v) { v("user_name", s.user_name); v("password", s.password); }
};

struct LoginAck {
  // A newly built answer already holds 0, the value for a successful login, so test it only after
  // a packet has been read into it.
  uint32_t result = 0;  // 0 = logged in, else the server's error code
  uint32_t second = 0;  // carried
  template <class Self, class V> static void fields(Self& s, V& v) { v("result", s.result); v("second", s.second); }
};

// The bar's account record.
struct UserInfoAck {
  uint32_t bar_id = 0;
  std::string bar_name;
  // Both reserved numbers must stay in fields: without them the reader would take their bytes for
  // the start of alliance_name and every later field would be misplaced.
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

// One element of MenuInfoAck. The strings make its length vary, so the next record can be found
// only by walking this one field by field.
struct MenuRecord {
  uint32_t menu_id = 0;
  std::string menu_name;
  uint32_t menu_order = 0;
  uint32_t open_type = 0;
  std::string run_param;
  // The type comes before the image here; MiniMenuRecord has the two the other way round.
  std::string image_type;
  std::string image;
  uint32_t option_time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("menu_id", s.menu_id); v("menu_name", s.menu_name); v("menu_order", s.menu_order); v("open_type", s.open_type);
    v("run_param", s.run_param); v("image_type", s.image_type); v("image", s.image); v("option_time", s.option_time);
  }
};

// The stamp follows the list, so a reader reaches it only after all the menu records have been
// taken in.
struct MenuInfoAck {
  std::vector<MenuRecord> menus;
  uint32_t stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("menus", s.menus); v("stamp", s.stamp); }
};

// {menu id, package id} for MenuAssocPkgIdInfoAck; {package id, play count}
// for QueryPkgLocalDpListAck.
struct PairListAck {
  // What the two numbers mean depends on the derived answer, so code that handles the base type
  // alone can't tell a menu id from a package id.
  std::vector<U32Pair> pairs;
  uint32_t stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pairs", s.pairs); v("stamp", s.stamp); }
};
// Needs no field list of its own: called with the derived type, the inherited fields finds pairs
// and stamp in the base.
struct MenuAssocPkgIdInfoAck : PairListAck {};
struct QueryPkgLocalDpListAck : PairListAck {};

// {package id, version, time} of each cloud package.
struct PkgInfoDetailIndexAck {
  std::vector<pkt::codec::U32x3> packages;
  uint32_t stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); v("stamp", s.stamp); }
};
// Same content as the base under a type of its own, for the answer to PkgInfoDetailIndexEx.
struct PkgInfoDetailIndexAckEx : PkgInfoDetailIndexAck {};

// {package id, version} of each package wanted (ids 0x0b and 0x109).
struct PkgInfo {
  // There is no second struct for the extended request: the same type travels under both ids, so
  // only the packet id tells the two apart.
  std::vector<U32Pair> packages;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); }
};

// A cloud package, copied into the bar's package records, keyed by its first
// and ninth fields.
struct LsvsPkgRecord {
  uint32_t pkg_id = 0;
  uint32_t size = 0;
  std::string name;
  std::string main_exe;
  std::string run_exe;
  std::string run_param;
  uint32_t assoc_id = 0;
  uint32_t type = 0;
  // The ninth field, and with pkg_id the key of the bar's record: two records with equal pkg_id
  // but different special_type are different entries.
  uint32_t special_type = 0;
  uint32_t version = 0;
  // Named by its position, the eleventh in the list; inserting a field before it would make the
  // name wrong as well as break the layout.
  uint32_t number11 = 0;
  uint32_t cloud_time = 0;
  uint32_t global_play_count = 0;
  uint32_t announced = 0;
  uint32_t announce_time = 0;
  std::string source;
  std::string alias;
  // This list serves both PkgInfoAck and QueryPkgListAllAck, so a change here alters the wire
  // format of both.
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("size", s.size); v("name", s.name); v("main_exe", s.main_exe);
    v("run_exe", s.run_exe); v("run_param", s.run_param); v("assoc_id", s.assoc_id); v("type", s.type);
    v("special_type", s.special_type); v("version", s.version); v("number11", s.number11);
    v("cloud_time", s.cloud_time); v("global_play_count", s.global_play_count); v("announced", s.announced);
    v("announce_time", s.announce_time); v("source", s.source); v("alias", s.alias);
  }
};

// Has no stamp or other number after the list, unlike QueryPkgListAllAck, which carries the same
// records.
struct PkgInfoAck {
  std::vector<LsvsPkgRecord> packages;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); }
};

struct QueryPkgListAllAck {
  std::vector<LsvsPkgRecord> packages;
  // Part of the layout even if its value is not used: it is what sets this body apart from
  // PkgInfoAck on the wire.
  uint32_t trailing = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("packages", s.packages); v("trailing", s.trailing); }
};

// The package source server's node.
struct LsssNodeInfoAck {
  // The layout belongs to the bsgif family, so a change to SvrNodeInfo there changes this answer
  // too.
  SvrNodeInfo node;
  template <class Self, class V> static void fields(Self& s, V& v) { v("node", s.node); }
};

struct UdpPacketTestAck {
  uint32_t time = 0;
  // The default 0 is also the best score an unsigned number can hold, so an answer that was never
  // filled would win a comparison.
  uint32_t score = 0;  // the smaller the better
  template <class Self, class V> static void fields(Self& s, V& v) { v("time", s.time); v("score", s.score); }
};

// Resembles MenuRecord but is not interchangeable with it: there is no name, and image comes
// before image_type.
struct MiniMenuRecord {
  uint32_t order = 0;
  uint32_t type = 0;
  uint32_t resource_id = 0;
  std::string run_param;
  std::string image;
  std::string image_type;
  uint32_t time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("order", s.order); v("type", s.type); v("resource_id", s.resource_id); v("run_param", s.run_param);
    v("image", s.image); v("image_type", s.image_type); v("time", s.time);
  }
};

struct MiniMenuInfoAck {
  std::vector<MiniMenuRecord> items;
  uint32_t stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("stamp", s.stamp); }
};

// Unlike the other list queries answered with a stamp, such as MenuInfo, this one carries the bar
// id.
struct QueryPkgLocalDpList {
  uint32_t bar_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("bar_id", s.bar_id); }
};

// A list inside a list element: each group brings its own number of pairs, so groups differ in
// length.
struct SpeedGroup {
  uint32_t group = 0;
  std::vector<U32Pair> speeds;
  template <class Self, class V> static void fields(Self& s, V& v) { v("group", s.group); v("speeds", s.speeds); }
};

struct QuerySpeedSetAck {
  std::vector<SpeedGroup> groups;
  uint32_t stamp = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("groups", s.groups); v("stamp", s.stamp); }
};

// The three blocks are raw bytes in vectors and may hold zeros; take their length from the vector
// and not from a terminator.
struct SafeProcessItem {
  std::vector<char> block1;
  std::vector<char> block2;
  std::vector<char> block3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("block1", s.block1); v("block2", s.block2); v("block3", s.block3); v("value1", s.value1);
    v("value2", s.value2); v("text", s.text);
  }
};

// Carries no stamp; the one for this list comes only in SafeProcessInfoIndexAck.
struct SafeProcessInfoAck {
  std::vector<SafeProcessItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

struct ReportSafePorcessInfo {
  std::vector<char> block1;
  std::vector<char> block2;
  std::vector<char> block3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  // The one field SafeProcessItem lacks. It sits before text, so the two layouts agree up to
  // value2 and part there.
  uint32_t value3 = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("block1", s.block1); v("block2", s.block2); v("block3", s.block3); v("value1", s.value1);
    v("value2", s.value2); v("value3", s.value3); v("text", s.text);
  }
};

// The only U32Body heir here that is a request; the others are answers.
struct QueryP2PUploadParamInfo : U32Body {};

// A new answer starts with 5, 128 and 64 in its first three numbers.
struct QueryP2PUploadParamInfoAck {
  uint32_t value1 = 5;
  uint32_t value2 = 128;
  // The codec stores the number as received, so a 0 from the server replaces the default and
  // whoever uses the limit must turn it into 64.
  uint32_t downing_peer_limit = 64;  // 0 means 64
  // Its length varies, so the flags and the stamp after it have no fixed offset in the body.
  std::vector<uint32_t> values;
  uint32_t flag1 = 0;  // 1 = on
  uint32_t flag2 = 0;  // 1 = on
  uint32_t stamp = 0;
  std::string text;  // not read
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("downing_peer_limit", s.downing_peer_limit);
    v("values", s.values); v("flag1", s.flag1); v("flag2", s.flag2); v("stamp", s.stamp); v("text", s.text);
  }
};

struct ReportBaseInfo {
  uint32_t bar_id = 0;
  // A fixed array handed over as one field: there are exactly six strings, and unused ones go out
  // empty.
  std::string texts[6];
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("texts", s.texts); v("value", s.value);
  }
};

// The bar id and six u32 of a finished download's record.
struct ReportDownLoadInfo {
  uint32_t bar_id = 0;
  // The empty braces zero all six numbers, so a value that is not set is sent as 0.
  uint32_t values[6] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("bar_id", s.bar_id); v("values", s.values); }
};

// One game-play record.
struct ReportPkgDPInfo {
  uint32_t bar_id = 0;
  uint32_t values[3] = {};
  std::string text1;
  std::string text2;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("values", s.values); v("text1", s.text1); v("text2", s.text2);
  }
};

// The alarm record's first, third and second u32, in this order.
struct ReportAlarmInfo {
  uint32_t bar_id = 0;
  uint32_t alarm_first = 0;
  uint32_t alarm_second = 0;
  uint32_t alarm_third = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    // The third number goes out before the second: with bar id 9 and alarm numbers 1, 2 and 3, the
    // wire order is 9, 1, 3, 2. Putting the calls in member order would swap two values without
    // any error.
    v("bar_id", s.bar_id); v("alarm_first", s.alarm_first); v("alarm_third", s.alarm_third);
    v("alarm_second", s.alarm_second);
  }
};

// The SvrNodeInfo layout: three u32, two strings.
struct ReportPkgClick {
  uint32_t bar_id = 0;
  uint32_t pkg_id = 0;
  uint32_t time = 0;
  std::string text1;
  std::string text2;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("pkg_id", s.pkg_id); v("time", s.time); v("text1", s.text1); v("text2", s.text2);
  }
};

// {bar id, valid clients, recently used clients}.
struct ReportBarValidInfo {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

// Wraps the array in a struct because a vector cannot hold plain arrays as elements, and gives
// each record a fields list.
struct SixU32 {
  uint32_t values[6] = {};
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); }
};

// Six numbers for the whole report, then six for each record: with two records the body carries 6
// + 2 * 6 = 18 values.
struct P2pUploadDowningInfo {
  uint32_t values[6] = {};
  std::vector<SixU32> records;
  template <class Self, class V> static void fields(Self& s, V& v) { v("values", s.values); v("records", s.records); }
};

// {bar id; two values of the block speed manager}.
struct P2pUploadSpeedInfo {
  pkt::codec::U32x3 record;
  template <class Self, class V> static void fields(Self& s, V& v) { v("record", s.record); }
};

struct ReportLocalGameOptionTime {
  uint32_t bar_id = 0;
  uint32_t option_time = 0;  // the stored game-option time
  // Still sent although it keeps its default, since the layout has three numbers.
  uint32_t zero = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("bar_id", s.bar_id); v("option_time", s.option_time); v("zero", s.zero);
  }
};

struct GameOptionItem {
  uint32_t pkg_id = 0;
  uint32_t state = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pkg_id", s.pkg_id); v("state", s.state); v("text", s.text); }
};

// Here the stamp comes before the list, while the stamped list answers above, such as MenuInfoAck,
// have it after.
struct NotifyGameOptionInfo {
  uint32_t stamp = 0;
  std::vector<GameOptionItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("stamp", s.stamp); v("items", s.items); }
};

}  // namespace pkt::lsvsbsibs
