// Console family bodies: packages, package operations, moves, the update log,
// the download queue, download attributes, speeds and client menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_shapes.h"
#include "codec/field_kinds.h"

namespace pkt::bsbv {

// The package record; also the whole body of the PkgInfoItem notice.
struct PkgInfoItem {
  uint32_t pkg_id = 0;
  std::string pkg_name;
  uint32_t pkg_type = 0;
  std::string pkg_run_param;
  uint32_t pkg_specialtype = 0;
  std::string pkg_run_exe;
  std::string pkg_main_exe;
  uint32_t pkg_idc_version = 0;
  // The mark is the largest u32, so it is greater than other versions. Test for it before
  // comparing with pkg_idc_version, or a plain "local older than idc" check takes a deleted
  // package for an up-to-date one.
  uint32_t pkg_local_version = 0;  // 0xFFFFFFFF: marked deleted, shown as not downloaded
  // Unsigned 32-bit seconds last until 2106. Keep the value unsigned, since a signed 32-bit copy
  // turns negative in 2038.
  uint32_t change_time = 0;        // seconds since 1970
  // Widen to 64 bits before converting to bytes: 4194304 KB (4 GiB) times 1024 is 2^32, which
  // wraps to 0 in 32-bit arithmetic.
  uint32_t pkg_size = 0;           // KB
  uint32_t pkg_globaldp = 0;
  uint32_t pkg_localdp = 0;
  uint32_t pkg_assoc_id = 0;
  uint32_t pkg_down_status = 0;
  std::string pkg_alias;
  std::string pkg_down_path;
  std::string pkg_source;
  // The order of the v calls fixes the wire layout, so a call must not be moved or dropped on its
  // own. Self deduces as const or non-const, which lets one list serve a visitor that reads the
  // record and one that fills it.
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("pkg_name", s.pkg_name); v("pkg_type", s.pkg_type); v("pkg_run_param", s.pkg_run_param);
    v("pkg_specialtype", s.pkg_specialtype); v("pkg_run_exe", s.pkg_run_exe); v("pkg_main_exe", s.pkg_main_exe);
    v("pkg_idc_version", s.pkg_idc_version); v("pkg_local_version", s.pkg_local_version);
    v("change_time", s.change_time); v("pkg_size", s.pkg_size); v("pkg_globaldp", s.pkg_globaldp);
    v("pkg_localdp", s.pkg_localdp); v("pkg_assoc_id", s.pkg_assoc_id); v("pkg_down_status", s.pkg_down_status);
    v("pkg_alias", s.pkg_alias); v("pkg_down_path", s.pkg_down_path); v("pkg_source", s.pkg_source);
  }
};

struct PkgInfoIndex : NoBody {};
// Adds nothing to its base, so the body is a single u32. A console can compare it with the last
// stamp it saw before asking for the whole list with PkgInfo.
struct PkgInfoIndexAck : U32Body {};  // package change stamp
struct PkgInfo : NoBody {};
struct PkgInfoAck {
  // PkgInfoItem is also embedded in UpdateLocalPkgInfo, NotifySyncPkgState, UpdateLocalPkgInfoAck
  // and SyncPkgInfoAck. A field added to the record therefore changes those bodies as well as this
  // list.
  std::vector<PkgInfoItem> pkgs;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pkgs", s.pkgs); }
};
// Answers the PkgInfoItem notice, not the PkgInfo request, whose answer is PkgInfoAck.
struct NotifyPkgInfoAck : NoBody {};
struct RefreshPkgInfo : NoBody {};

// Operation 1 add, 2 change, 3 delete from the list, 4 delete with files.
struct UpdateLocalPkgInfo {
  // The record follows whatever the operation is. A delete (3 or 4) also carries a full
  // PkgInfoItem, with unset fields at 0 or empty.
  uint32_t operation = 0;
  PkgInfoItem pkg;
  template <class Self, class V> static void fields(Self& s, V& v) { v("operation", s.operation); v("pkg", s.pkg); }
};

// Same layout as UpdateLocalPkgInfo.
struct NotifySyncPkgState {
  uint32_t value = 0;
  PkgInfoItem pkg;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("pkg", s.pkg); }
};
struct NotifySyncPkgStateAck : NoBody {};

// Two u32 precede the record where the request has one. Read with the request's layout, value1
// would land in operation and value2 in pkg.pkg_id.
struct UpdateLocalPkgInfoAck {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  PkgInfoItem pkg;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("pkg", s.pkg);
  }
};

struct UpdatePkgDownLoadOptionInfo {
  uint32_t pkg_id = 0;
  // Stays in the field list to hold its place: without it operation would move up by four bytes
  // and be read from the wrong spot.
  uint32_t reserved = 0;
  uint32_t operation = 0;  // 1..8
  // Visited for the other operations too, where an empty string still has to be present on the
  // wire.
  std::string folder;      // target folder for operations 3 and 5
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("reserved", s.reserved); v("operation", s.operation); v("folder", s.folder);
  }
};

// Four u32 and a string (the layout of UpdatePkgSyncOptionInfo).
struct UpdatePkgDownLoadOptionInfoAck {
  // One u32 more than the request has before its string, so the answer cannot be decoded as an
  // echo of UpdatePkgDownLoadOptionInfo.
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("value3", s.value3); v("value4", s.value4); v("text", s.text);
  }
};

struct QuerySpeedParamIndex : U8Body {};  // the family's only u8 field; not used by the server
struct QuerySpeedParamIndexAck : U32Body {};

struct SyncPkgInfo {
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("server_ip", s.server_ip); }
};
struct SyncPkgInfoAck {
  // Comes back ahead of the list, so the lists of several servers can be told apart without
  // remembering which request was sent.
  uint32_t server_ip = 0;
  std::vector<PkgInfoItem> pkgs;
  template <class Self, class V> static void fields(Self& s, V& v) { v("server_ip", s.server_ip); v("pkgs", s.pkgs); }
};

// Passed on, without server_ip, to that secondary server.
struct UpdatePkgSyncOptionInfo {
  // Taking this first field away leaves three u32 and a string, the layout of
  // UpdatePkgDownLoadOptionInfo, with value standing where that body has reserved. Keep the two in
  // step when either one changes.
  uint32_t server_ip = 0;
  uint32_t pkg_id = 0;
  uint32_t value = 0;
  uint32_t operation = 0;
  std::string path;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("server_ip", s.server_ip); v("pkg_id", s.pkg_id); v("value", s.value); v("operation", s.operation);
    v("path", s.path);
  }
};
struct UpdatePkgSyncOptionInfoAck {
  // Visited one element at a time, giving 20 bytes with no count in front. The visitor names start
  // at 1 and the indexes at 0, so value1 is values[0] and value5 is values[4].
  uint32_t values[5] = {};
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.values[0]); v("value2", s.values[1]); v("value3", s.values[2]); v("value4", s.values[3]);
    v("value5", s.values[4]);
  }
};

struct PkgPathItem {
  uint32_t pkg_id = 0;
  std::string folder;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pkg_id", s.pkg_id); v("folder", s.folder); }
};
struct UpdatePkgPath {
  std::vector<PkgPathItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};
struct UpdatePkgPathAck : U32Body {};

// local_version sits between pkg_id and folder instead of at the end, so this is not a PkgPathItem
// with a tail. A decoder for the shorter item would take the version for the start of the folder
// string.
struct PkgPathExItem {
  uint32_t pkg_id = 0;
  uint32_t local_version = 0;
  std::string folder;
  std::string second_folder;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("local_version", s.local_version); v("folder", s.folder);
    v("second_folder", s.second_folder);
  }
};
struct UpdatePkgPathEx {
  std::vector<PkgPathExItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};
// Paired with 0x80010034 in the message list, while the usual answer to UpdatePkgPathEx is
// UpdatePkgPathAck. Code that waits for the result has to accept 0x8001001d.
struct UpdatePkgPathAckEx : U32Body {};

struct PkgMoveItem {
  uint32_t pkg_id = 0;
  // The default is a move, so a sender that wants the source kept must set a nonzero value
  // explicitly.
  uint32_t kind = 0;  // 0 move, other copy
  std::string folder;
  template <class Self, class V> static void fields(Self& s, V& v) { v("pkg_id", s.pkg_id); v("kind", s.kind); v("folder", s.folder); }
};
struct PkgMoveInfo {
  // The list precedes the routing pair. Its length varies, so remote and server_ip have no fixed
  // offset and can be read only after the items.
  std::vector<PkgMoveItem> items;
  uint32_t remote = 0;     // 0 this server, else the secondary server of server_ip
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("items", s.items); v("remote", s.remote); v("server_ip", s.server_ip);
  }
};
// Names a server but no package, so a cancel addresses the run on that server and cannot single
// out one item of PkgMoveInfo.
struct PkgMoveCancel {
  uint32_t remote = 0;
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("remote", s.remote); v("server_ip", s.server_ip); }
};
struct PkgMoveOptionEnd {
  uint32_t failed = 0;
  uint32_t remote = 0;
  uint32_t server_ip = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("failed", s.failed); v("remote", s.remote); v("server_ip", s.server_ip);
  }
};

// Progress of one package of a move or copy run (layout of NotifyPkgUpdateLogInfo).
struct PkgMoveInfoAck {
  uint32_t pkg_id = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t progress = 0;  // percent
  // This and server_ip fill the eight bytes that hold bytes_to_download in NotifyPkgUpdateLogInfo:
  // remote lies where the high half is, server_ip where the low half is. The shared layout does
  // not make the values interchangeable.
  uint32_t remote = 0;
  uint32_t server_ip = 0;
  std::string error;
  std::string text;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("value2", s.value2); v("value3", s.value3); v("progress", s.progress);
    v("remote", s.remote); v("server_ip", s.server_ip); v("error", s.error); v("text", s.text);
  }
};

// One line of the update log.
struct NotifyPkgUpdateLogInfo {
  uint32_t pkg_id = 0;
  uint32_t value2 = 0;  // 0; the console shows only lines with 0 here
  uint32_t value3 = 0;
  // The predownload kinds are the plain ones plus 4, so kind % 4 gives the stage. Kind 5 is a
  // running predownload (5 % 4 = 1) and kind 7 a failed one (7 % 4 = 3).
  uint32_t kind = 0;    // 0..3 update started/running/finished/failed, 4..7 the same for a predownload
  uint64_t bytes_to_download = 0;  // kinds 1 and 5; two u32, high half first
  std::string reason;   // kinds 3 and 7
  std::string text;     // empty
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("value2", s.value2); v("value3", s.value3); v("kind", s.kind);
    // hi_lo sets the order of the halves: 5 GiB (0x140000000) travels as 1 and then 0x40000000. A
    // plain little-endian u64 would put the low half first and swap the two.
    v("bytes_to_download", pkt::codec::hi_lo(s.bytes_to_download)); v("reason", s.reason); v("text", s.text);
  }
};

// One task of a download queue; the two 64-bit amounts travel high half first.
struct PkgDownLoadParamItem {
  uint32_t pkg_id = 0;
  uint32_t state = 0;
  // Carried in the other states as well, because the field list has no condition; the string must
  // be written even when it is empty.
  std::string reason;  // state 6
  uint32_t value4 = 0;
  uint32_t blocks_total = 0;
  uint32_t blocks_left = 0;
  uint32_t value7 = 0;
  uint32_t value8 = 0;
  uint64_t bytes_total = 0;
  // The amount done is bytes_total minus bytes_left: 1000 total with 250 left is 75 percent. Both
  // start at 0, so check the total before dividing.
  uint64_t bytes_left = 0;
  // May be 0, which has to be ruled out before bytes_left is divided by it to estimate the time
  // remaining.
  uint32_t speed = 0;  // bytes per second
  uint32_t files_compared = 0;
  uint32_t files_to_compare = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("state", s.state); v("reason", s.reason); v("value4", s.value4);
    v("blocks_total", s.blocks_total); v("blocks_left", s.blocks_left); v("value7", s.value7); v("value8", s.value8);
    v("bytes_total", pkt::codec::hi_lo(s.bytes_total)); v("bytes_left", pkt::codec::hi_lo(s.bytes_left));
    v("speed", s.speed); v("files_compared", s.files_compared); v("files_to_compare", s.files_to_compare);
  }
};

struct QueryPkgDownLoadParamInfo : NoBody {};
struct QueryPkgDownLoadParamInfoAck {
  uint32_t server_ip = 0;
  uint32_t relayed = 0;  // not 0 for a secondary server's queue
  std::vector<PkgDownLoadParamItem> tasks;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("server_ip", s.server_ip); v("relayed", s.relayed); v("tasks", s.tasks);
  }
};

// Exactly 12 bytes on the wire.
struct PkgDownAttributeItem {
  // Three u32 and no string keep the size fixed, with the fields at offsets 0, 4 and 8. Another
  // field would change the size of the item and so the start of the next one in a list.
  uint32_t pkg_id = 0;
  uint32_t pkg_down_type = 0;
  uint32_t pkg_level = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("pkg_id", s.pkg_id); v("pkg_down_type", s.pkg_down_type); v("pkg_level", s.pkg_level);
  }
};
struct QueryPkgDownAttributeInfo : NoBody {};
// Shared by the query's answer and the update request, which inherit fields unchanged. Items from
// an answer can be edited and sent back, and a layout change here affects both directions.
struct PkgDownAttributeList {
  std::vector<PkgDownAttributeItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};
struct UpdatePkgDownAttributeInfo : PkgDownAttributeList {};
struct QueryPkgDownAttributeInfoAck : PkgDownAttributeList {};
struct UpdatePkgDownAttributeInfoAck : U32Body {};

struct SpeedParamItem {
  uint32_t type = 0;
  uint32_t up_speed = 0;
  uint32_t down_speed = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("type", s.type); v("up_speed", s.up_speed); v("down_speed", s.down_speed);
  }
};
struct QuerySpeedParamInfo : NoBody {};
struct SpeedParamInfoAck {
  std::vector<SpeedParamItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

struct MenuInfoItem {
  uint32_t menu_id = 0;
  std::string menu_name;
  uint32_t menu_order = 0;
  uint32_t menu_open_type = 0;
  std::string menu_run_param;
  std::string menu_image_type;
  std::string image_path;
  uint32_t menu_opt_time = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("menu_id", s.menu_id); v("menu_name", s.menu_name); v("menu_order", s.menu_order);
    v("menu_open_type", s.menu_open_type); v("menu_run_param", s.menu_run_param);
    v("menu_image_type", s.menu_image_type); v("image_path", s.image_path); v("menu_opt_time", s.menu_opt_time);
  }
};
struct MenuInfo : NoBody {};
struct MenuInfoAck {
  std::vector<MenuInfoItem> menus;
  // Follows the variable-length list and must still be visited. Leaving it out makes the body four
  // bytes shorter than a decoder using this layout expects.
  uint32_t reserved = 0;  // written as 0
  template <class Self, class V> static void fields(Self& s, V& v) { v("menus", s.menus); v("reserved", s.reserved); }
};

// One item is one link, so a menu with three packages takes three items with the same menu_id. The
// layout also lets a package appear under several menus, and nothing here filters out repeated
// pairs.
struct MenuAssocPkgIdItem {
  uint32_t menu_id = 0;
  uint32_t pkg_id = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("menu_id", s.menu_id); v("pkg_id", s.pkg_id); }
};
struct MenuAssocPkgIdInfo : NoBody {};
struct MenuAssocPkgIdInfoAck {
  std::vector<MenuAssocPkgIdItem> items;
  uint32_t reserved = 0;  // written as 0
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("reserved", s.reserved); }
};

}  // namespace pkt::bsbv
