// Console family bodies: bar parameters, client-agent parameters, boot tasks,
// desktop shortcuts and safety-centre rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_shapes.h"

namespace pkt::bsbv {

// Asks for the parameters and carries nothing itself; the values are in BarParamInfoAck.
struct BarParamInfo : NoBody {};

// The bar parameters: body of the request 0x00000010 and of the answers
// 0x80000005 and 0x80000010. Wire order: ten u32, five strings, u32, string, u32.
struct BarParamInfoAck {
  // As a request this body carries the full set of eighteen fields and has no mask for
  // "unchanged". A field left at its default goes out as 0 or empty, so begin with the values from
  // an answer and change just the ones meant.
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
  std::string game_path;
  std::string user_local_password;
  std::string ds_admin_pwd;
  std::string user_password;  // the decoded bytes
  std::string user_name;
  uint32_t universal_disk_enable = 0;
  std::string universal_disk_path;
  uint32_t sync_enable = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("down_load_speed", s.down_load_speed); v("up_load_speed", s.up_load_speed); v("sync_speed", s.sync_speed);
    v("net_type", s.net_type); v("p2p_enable", s.p2p_enable); v("p2p_nat_type", s.p2p_nat_type);
    v("bc_show_type", s.bc_show_type); v("bv_remote_login", s.bv_remote_login);
    v("down_task_count", s.down_task_count); v("sync_task_count", s.sync_task_count);
    v("game_path", s.game_path); v("user_local_password", s.user_local_password); v("ds_admin_pwd", s.ds_admin_pwd);
    // Handed to the visitor as it stands, like the other strings. The list does no conversion, so
    // code that needs an encoded form has to convert outside it.
    v("user_password", s.user_password); v("user_name", s.user_name);
    v("universal_disk_enable", s.universal_disk_enable); v("universal_disk_path", s.universal_disk_path);
    v("sync_enable", s.sync_enable);
  }
};

struct BarclientParamItem {
  std::string key;
  std::string value;
  template <class Self, class V> static void fields(Self& s, V& v) { v("key", s.key); v("value", s.value); }
};
// Parameters travel as free key and value strings, so a new one needs no layout change. The vector
// keeps their order and accepts a repeated key; code that looks one up must decide which entry
// counts.
struct BarclientParamList {
  std::vector<BarclientParamItem> params;
  template <class Self, class V> static void fields(Self& s, V& v) { v("params", s.params); }
};
struct QueryBarclientParamInfo : NoBody {};
struct QueryBarclientParamInfoAck : BarclientParamList {};
struct ModifyBarclientParamInfo : BarclientParamList {};
struct ModifyBarclientParamInfoAck : NoBody {};

struct AutoRunTaskItem {
  uint32_t auto_run_task_id = 0;
  std::string auto_run_task_name;
  uint32_t auto_run_task_type = 0;
  // A list of strings in the middle of the record. The fields after it have no fixed offset and
  // must be read in order; an empty list is valid in this layout.
  std::vector<std::string> target_client_group;
  uint32_t delay_time = 0;
  std::string run_file_path;
  std::string down_run_file_path;
  std::string run_param;
  uint32_t enable = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("auto_run_task_id", s.auto_run_task_id); v("auto_run_task_name", s.auto_run_task_name);
    v("auto_run_task_type", s.auto_run_task_type); v("target_client_group", s.target_client_group);
    v("delay_time", s.delay_time); v("run_file_path", s.run_file_path);
    v("down_run_file_path", s.down_run_file_path); v("run_param", s.run_param); v("enable", s.enable);
  }
};
// Serves the query's answer and the update request, so fetched tasks can be edited and returned in
// the same form.
struct AutoRunTaskList {
  std::vector<AutoRunTaskItem> tasks;
  template <class Self, class V> static void fields(Self& s, V& v) { v("tasks", s.tasks); }
};
struct QueryAutoRunTaskInfo : NoBody {};
struct QueryAutoRunTaskInfoAck : AutoRunTaskList {};
struct UpdateAutoRunTaskInfo : AutoRunTaskList {};
struct UpdateAutoRunTaskInfoAck : U32Body {};
struct DeleteAutoRunTask : VecU32Body {};  // task ids

struct ShortCutGroupItem {
  uint32_t shortcutgroup_id = 0;
  std::string shortcutgroup_name;
  uint32_t shortcutgroup_pos = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("shortcutgroup_id", s.shortcutgroup_id); v("shortcutgroup_name", s.shortcutgroup_name);
    v("shortcutgroup_pos", s.shortcutgroup_pos);
  }
};
struct DeskTopShortCutItem {
  uint32_t shortcut_id = 0;
  // A list nested in each item of the outer list, placed directly after the shortcut id. A
  // shortcut can thus belong to no group or to several, and a group's name and position are
  // repeated for each shortcut that lists it.
  std::vector<ShortCutGroupItem> groups;
  uint32_t shortcut_type = 0;
  uint32_t shortcut_sub_type = 0;
  std::string shortcut_name;
  std::string shortcut_param;
  uint32_t shortcut_app_id = 0;
  uint32_t shortcut_app_type = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("shortcut_id", s.shortcut_id); v("groups", s.groups); v("shortcut_type", s.shortcut_type);
    v("shortcut_sub_type", s.shortcut_sub_type); v("shortcut_name", s.shortcut_name);
    v("shortcut_param", s.shortcut_param); v("shortcut_app_id", s.shortcut_app_id);
    v("shortcut_app_type", s.shortcut_app_type);
  }
};
struct DeskTopShortCutList {
  std::vector<DeskTopShortCutItem> shortcuts;
  template <class Self, class V> static void fields(Self& s, V& v) { v("shortcuts", s.shortcuts); }
};
struct QueryDeskTopShortCutInfo : NoBody {};
struct QueryDeskTopShortCutInfoAck : DeskTopShortCutList {};
struct UpdateDeskTopShortCutInfo : DeskTopShortCutList {};
struct UpdateDeskTopShortCutInfoAck : U32Body {};
// Takes values of shortcut_id, not of shortcutgroup_id, which is an id of the nested groups.
struct DeleteDeskTopShortCut : VecU32Body {};  // shortcut ids

// list: 1 ProcessProtect, 2 ProcessDeny, 4 WindowDeny, 8 HostsDeny.
struct ProcessSafeItem {
  std::string entry;
  // The values double instead of counting up: WindowDeny is 4, not 3, and HostsDeny is 8, not 4.
  // Do not use the value directly as an index into a table of four lists.
  uint32_t list = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("entry", s.entry); v("list", s.list); }
};
struct ProcessSafeList {
  std::vector<ProcessSafeItem> items;
  // One value for the complete rule set, not one for each entry. It follows the items and is sent
  // even when there are none, so an update of the rules also transmits the options.
  uint32_t options = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("options", s.options); }
};
struct QueryProcessSafeInfo : NoBody {};
struct QueryProcessSafeItemInfoAck : ProcessSafeList {};
// Same layout as the query's answer. Copy options along with the items when an edited answer is
// sent back, or it goes out as 0.
struct UpdateProcessSafeInfo : ProcessSafeList {};
struct UpdateProcessSafeInfoAck : U32Body {};

}  // namespace pkt::bsbv
