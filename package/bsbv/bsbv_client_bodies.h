// Console family bodies: client PCs, commands to them, groups, the
// super-administrator mode, current figures, network-card and hardware reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_shapes.h"

namespace pkt::bsbv {

// The wire form of one diskless client record (the registry's
// ClientManager::ClientInfo converted field by field). Addresses are u32 with
// the first number of the dotted text in the most significant byte.
struct ClientInfor {
  uint32_t client_state = 0;
  uint32_t client_dns1 = 0;
  uint32_t client_dns2 = 0;
  uint32_t client_gate_way = 0;
  std::string client_name;
  uint32_t client_ip = 0;
  std::string client_mac;  // 12 upper-case hexadecimal digits
  uint32_t client_mask = 0;
  uint32_t client_more_write = 0;
  uint32_t client_rate_color = 0;
  uint32_t client_resolution = 0;
  uint32_t client_server_id = 0;
  uint32_t registry_value1 = 0;      // run-time value of the registry
  std::vector<uint32_t> disk_ids;    // (image id << 16) | node id, at most four
  uint32_t client_type = 0;
  uint32_t client_write_mem = 0;
  uint32_t client_write_speed = 0;
  uint32_t registry_value2 = 0;      // run-time value of the registry
  uint32_t client_startup_system_id = 0;
  std::string client_group_name;
  uint32_t registry_value3 = 0;      // run-time value of the registry
  uint32_t client_cache_mb = 0;
  uint32_t client_hot_backup = 0;
  uint32_t ds_server_ip = 0;
  uint32_t gs_server_ip = 0;
  // Not a field of the record: true while the list's ListedLoans names this row (a console
  // keeps it with the row and names the row again when it sends the row back as listed).
  bool listed_loan = false;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_state", s.client_state); v("client_dns1", s.client_dns1); v("client_dns2", s.client_dns2);
    v("client_gate_way", s.client_gate_way); v("client_name", s.client_name); v("client_ip", s.client_ip);
    v("client_mac", s.client_mac); v("client_mask", s.client_mask); v("client_more_write", s.client_more_write);
    v("client_rate_color", s.client_rate_color); v("client_resolution", s.client_resolution);
    v("client_server_id", s.client_server_id); v("registry_value1", s.registry_value1); v("disk_ids", s.disk_ids);
    v("client_type", s.client_type); v("client_write_mem", s.client_write_mem);
    v("client_write_speed", s.client_write_speed); v("registry_value2", s.registry_value2);
    v("client_startup_system_id", s.client_startup_system_id); v("client_group_name", s.client_group_name);
    v("registry_value3", s.registry_value3); v("client_cache_mb", s.client_cache_mb);
    v("client_hot_backup", s.client_hot_backup); v("ds_server_ip", s.ds_server_ip); v("gs_server_ip", s.gs_server_ip);
  }
};

// Addresses of the rows that are DHCP loans (a free slot lent to the card the row shows, never
// stored), written after a client list's last record. The family allows trailing bytes, so an
// older peer reads the list without it. In the server's list (0x80010001) it names the rows
// listed as loans; in what a console sends (0x00010005, 0x00010007) it names the rows sent back
// as a loan was listed, and its presence says the console tells loans from PCs: every other
// row of such a request is the operator's entry. Absent (`sent` false) when the bytes end after
// the list; a short or overlong tail reads as absent, so a peer's other trailing bytes harm
// nothing.
struct ListedLoans {
  bool sent = false;
  std::vector<uint32_t> addresses;
  bool holds(uint32_t address) const {
    for (uint32_t a : addresses) {
      if (a == address) return true;
    }
    return false;
  }
};
template <class R> bool codec_read(R& r, ListedLoans& l) {
  l = ListedLoans{};
  if (r.left() < 4) return true;
  const uint32_t start = r.pos;
  uint32_t n = 0;
  r("count", n);
  if (!r.ok || n > r.left() / 4) {
    r.pos = start;
    r.ok = true;
    return true;
  }
  l.sent = true;
  l.addresses.resize(n);
  for (uint32_t& a : l.addresses) r("address", a);
  return r.ok;
}
template <class W> void codec_write(W& w, const ListedLoans& l) {
  if (!l.sent) return;
  w("count", static_cast<uint32_t>(l.addresses.size()));
  for (uint32_t a : l.addresses) w("address", a);
}
template <class P> void codec_print(P& p, const ListedLoans& l) {
  if (!l.sent) {
    p.os << "absent";
    return;
  }
  p.os << l.addresses.size() << " loans";
}

// Body of 0x00010005 (add clients) and 0x80010001 (the full client list).
struct ClientInforList {
  std::vector<ClientInfor> clients;
  ListedLoans loans;
  template <class Self, class V> static void fields(Self& s, V& v) { v("clients", s.clients); v("loans", s.loans); }
};

struct NotifyClientInfo : ClientInfor {};

struct ModifyClientInforItem {
  uint32_t old_ip = 0;  // address before the change
  ClientInfor client;
  template <class Self, class V> static void fields(Self& s, V& v) { v("old_ip", s.old_ip); v("client", s.client); }
};
struct ModifyClientInfor {
  std::vector<ModifyClientInforItem> items;
  ListedLoans loans;  // by each item's new address
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); v("loans", s.loans); }
};

struct DeleteClientInfors : VecU32Body {};  // client addresses

struct ClientCommdItem {
  uint32_t client_ip = 0;
  std::string command;  // "Wakeup", "Restart", "Shutdown", ...
  template <class Self, class V> static void fields(Self& s, V& v) { v("client_ip", s.client_ip); v("command", s.command); }
};
struct ClientCommd {
  std::vector<ClientCommdItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};
struct ClientCommdAck : U32Body {};

struct WakeClientOnlan : StrBody {};

struct SetClientAdminInfor {
  uint32_t client_ip = 0;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("client_ip", s.client_ip); v("value", s.value); }
};

struct CancelClientAdminInfor {
  uint32_t client_ip = 0;
  uint32_t console_value = 0;  // not used by the server
  uint32_t first_flag = 0;
  uint32_t second_flag = 0;
  std::string description;     // of the restore point to create
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("client_ip", s.client_ip); v("console_value", s.console_value); v("first_flag", s.first_flag);
    v("second_flag", s.second_flag); v("description", s.description);
  }
};

struct QueryGroupList : NoBody {};
struct QueryGroupListAck : VecStrBody {};
struct SetGroupList : VecStrBody {};
struct SetGroupListAck : NoBody {};
struct UpdateGroupInfo : VecStrBody {};

// One disk link of a client PC (five u32; the same record travels from the disk servers).
struct ClientCurrentItem {
  uint32_t disk_id = 0;
  uint32_t client_ip = 0;
  uint32_t start_time = 0;  // seconds since 1970
  uint32_t read_kb = 0;
  uint32_t written_kb = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("disk_id", s.disk_id); v("client_ip", s.client_ip); v("start_time", s.start_time); v("read_kb", s.read_kb);
    v("written_kb", s.written_kb);
  }
};
struct ClientCurrentInfor {
  uint32_t value = 0;  // sent as 0 to the consoles
  std::vector<ClientCurrentItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("items", s.items); }
};

struct ReportNetCardCurSpeed {
  uint32_t down_speed = 0;  // KB/s
  std::string client_ip;    // dotted text
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  uint32_t up_speed = 0;    // KB/s
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("down_speed", s.down_speed); v("client_ip", s.client_ip); v("value3", s.value3); v("value4", s.value4);
    v("up_speed", s.up_speed);
  }
};
struct ReportNetCardCurSpeedAck : NoBody {};

struct ClientPnpItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string text;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
  uint32_t value6 = 0;
  uint32_t value7 = 0;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("value1", s.value1); v("value2", s.value2); v("text", s.text); v("value4", s.value4); v("value5", s.value5);
    v("value6", s.value6); v("value7", s.value7);
  }
};
struct NotifyClientPnpInfo {
  std::vector<ClientPnpItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

struct NetworkCardItem {
  std::string text;
  uint32_t value = 0;
  template <class Self, class V> static void fields(Self& s, V& v) { v("text", s.text); v("value", s.value); }
};
struct NotifyNetworkCardChange {
  std::vector<NetworkCardItem> items;
  template <class Self, class V> static void fields(Self& s, V& v) { v("items", s.items); }
};

// Wire order: new value, type, recorded value.
struct HardwareItem {
  std::string new_value;
  uint32_t type = 0;
  std::string value;
  template <class Self, class V> static void fields(Self& s, V& v) {
    v("new_value", s.new_value); v("type", s.type); v("value", s.value);
  }
};
struct ClientHardwareItem {
  uint32_t value = 0;
  std::vector<HardwareItem> items;
  std::string mac;  // key of the client
  template <class Self, class V> static void fields(Self& s, V& v) { v("value", s.value); v("items", s.items); v("mac", s.mac); }
};
struct QueryClientHardwareInfo : NoBody {};
struct QueryClientHardwareInfoAck {
  std::vector<ClientHardwareItem> clients;
  template <class Self, class V> static void fields(Self& s, V& v) { v("clients", s.clients); }
};
struct NotifyClientHardwareChange : ClientHardwareItem {};
struct NotifyClientHardwareChangeAck : NoBody {};
struct ConfirmClientHardwareChange : StrBody {};  // key of the client
struct ConfirmClientHardwareChangeAck : NoBody {};

}  // namespace pkt::bsbv
