// The reading requests of a console session: each answers the requester from the data cache.
#include "bv/BvClient.h"
#include "bv/BvClientMgr.h"
#include "config/ProcessSafeInicfghelper.h"
#include "ustd/log.h"

namespace cybs::bv {

namespace b = pkt::bsbv;
namespace db = cy::dbdatacache;

namespace {

// Upper and lower case letters give the same value, so 'b' and 'B' are both 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // not a hex digit: counts as 0, as the stored text decodes pair by pair
}

// The stored form of user_password (two hex digits per byte) back to its bytes.
std::string from_hex(const std::string& hex) {
    // Text of n digits gives n / 2 bytes: "4a6" yields the single byte 4 * 16 + 10 = 74 and the
    // odd last digit is dropped. Empty or one-character text yields an empty string. Writing the
    // loop bound as i + 1 < size() keeps it right for an empty string, where size() - 1 would wrap
    // round to a huge value.
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // A pair of characters that are not hex still adds a byte, so "zz" becomes one zero byte.
        // The result can therefore hold zero bytes and has to be handled by its length, not as a C
        // string.
        out.push_back(static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1])));
    }
    return out;
}

// Appends one answer item per record of a cache list, in the cache's order.
template <class Records, class Items, class ToItem>
void list_items(db::DbDataCache& cache, void (db::DbDataCache::*read)(Records&), Items& items,
                ToItem to_item) {
    // Records is deduced from the getter's signature, so a caller names just the getter and the
    // converter. The container starts empty and belongs to this call alone.
    Records records;
    (cache.*read)(records);
    // Items are added behind whatever the answer already holds; the callers here pass a freshly
    // built answer, so the result is exactly the cache's list. An empty cache list leaves the
    // answer without items, and it is still sent.
    for (const auto& record : records) items.push_back(to_item(record));
}

b::SpeedParamItem speed_item(const db::DownSpeedInfo& s) {
    b::SpeedParamItem it;
    it.type = s.type;
    it.up_speed = s.up_speed;
    it.down_speed = s.down_speed;
    return it;
}

b::BarclientParamItem barclient_param_item(const db::BcParamInfo& kv) {
    b::BarclientParamItem it;
    it.key = kv.key;
    it.value = kv.value;
    return it;
}

// The parameter is the value type of the map that get_pkg_down_attribute_map fills. The const on
// the key matters: without it the reference would bind to a converted copy of each entry.
b::PkgDownAttributeItem down_attribute_item(
    const std::pair<const uint32_t, db::PkgDownAttributeInfo>& entry) {
    // The package id sent is the one inside the record; the map key is not read.
    const db::PkgDownAttributeInfo& a = entry.second;
    b::PkgDownAttributeItem it;
    it.pkg_id = a.pkg_id;
    it.pkg_down_type = a.pkg_down_type;
    it.pkg_level = a.pkg_level;
    return it;
}

b::AutoRunTaskItem auto_run_task_item(const db::AutoRunTaskInfo& t) {
    b::AutoRunTaskItem it;
    it.auto_run_task_id = t.auto_run_task_id;
    it.auto_run_task_name = t.auto_run_task_name;
    it.auto_run_task_type = t.auto_run_task_type;
    it.target_client_group = t.target_client_group;
    it.delay_time = t.delay_time;
    it.run_file_path = t.run_file_path;
    it.down_run_file_path = t.down_run_file_path;
    it.run_param = t.run_param;
    it.enable = t.enable;
    return it;
}

b::ClientHardwareItem client_hardware_item(const db::ClientHardwareInfo& c) {
    b::ClientHardwareItem it;
    it.mac = c.mac;
    it.items = to_hardware_items(c);
    return it;
}

}  // namespace

// Flattens the client's hardware entries into rows: the key becomes the row's type, and value and
// new_value travel side by side. It stands outside the unnamed namespace, so code in other source
// files can link to it as well as client_hardware_item above.
std::vector<b::HardwareItem> to_hardware_items(const db::ClientHardwareInfo& client) {
    std::vector<b::HardwareItem> items;
    for (const auto& [type, item] : client.items) {
        b::HardwareItem h;
        h.type = type;
        h.value = item.value;
        h.new_value = item.new_value;
        items.push_back(std::move(h));
    }
    return items;
}

// The request's content is not read; the answer is the same fixed value each time. The cast to
// void marks the result of send as dropped on purpose, here and in the handlers below: with a
// single reply there is no later step that depends on it.
void BvClient::on_packet_keep_alive(const PacketPtr&) {
    b::Packet<b::KeepAliveAck, b::kKeepAlive | b::kAckBit> ack;
    ack.value = 0;
    static_cast<void>(send(ack));
}

void BvClient::on_packet_user_info(const PacketPtr&) {
    // One read supplies all four fields, so the answer is not pieced together from separate calls
    // between which the cache could change.
    const db::BarBaseInfo info = mgr_.cache().get_bar_base_info();
    b::Packet<b::UserInfoAck, b::kUserInfo | b::kAckBit> ack;
    ack.bar_id = info.bar_id;
    ack.bar_name = info.bar_name;
    ack.bar_alliance_name = info.bar_alliance_name;
    ack.bar_alliance_telenum = info.bar_alliance_telenum;
    static_cast<void>(send(ack));
}

// Works on a cache and an answer body instead of on a session, so the answer can be built without
// a console link. The settings are copied field by field; a setting added to the answer type stays
// at its default until it is also copied here.
void build_bar_param_ack(db::DbDataCache& cache, b::BarParamInfoAck& ack) {
    const db::BarParamInfo p = cache.get_bar_param_info();
    ack.down_load_speed = p.down_load_speed;
    ack.up_load_speed = p.up_load_speed;
    ack.sync_speed = p.sync_speed;
    ack.net_type = p.net_type;
    ack.p2p_enable = p.p2p_enable;
    ack.p2p_nat_type = p.p2p_nat_type;
    ack.bc_show_type = p.bc_show_type;
    ack.bv_remote_login = p.bv_remote_login;
    ack.down_task_count = p.down_task_count;
    ack.sync_task_count = p.sync_task_count;
    ack.game_path = p.game_path;
    ack.user_local_password = p.user_local_password;
    ack.ds_admin_pwd = p.ds_admin_pwd;
    // The one field whose form changes: stored text "3132" leaves as the two bytes "12". The
    // settings around it are sent just as the cache returns them.
    ack.user_password = from_hex(p.user_password);
    ack.user_name = p.user_name;
    ack.universal_disk_enable = p.universal_disk_enable;
    ack.universal_disk_path = p.universal_disk_path;
    ack.sync_enable = p.sync_enable;
}

void BvClient::on_packet_bar_param_info(const PacketPtr&) {
    b::Packet<b::BarParamInfoAck, b::kBarParamInfo | b::kAckBit> ack;
    build_bar_param_ack(mgr_.cache(), ack);
    static_cast<void>(send(ack));
}

// Answers with the data time the cache keeps for the package catalogue, not with the catalogue
// itself, which on_packet_pkg_info sends.
void BvClient::on_packet_pkg_info_index(const PacketPtr&) {
    b::Packet<b::PkgInfoIndexAck, b::kPkgInfoIndex | b::kAckBit> ack;
    ack.value = mgr_.cache().get_data_time(db::kDataPkgCatalogue);
    static_cast<void>(send(ack));
}

// The manager supplies a complete frame, so no answer packet is built here; the session
// contributes only its link id. The two menu requests below work the same way.
void BvClient::on_packet_pkg_info(const PacketPtr&) {
    static_cast<void>(mgr_.send_frame(link_, mgr_.pkg_info_frame()));
}

void BvClient::on_packet_query_pkg_down_load_param_info(const PacketPtr&) {
    b::Packet<b::QueryPkgDownLoadParamInfoAck, b::kQueryPkgDownLoadParamInfo | b::kAckBit> ack;
    static_cast<void>(send(ack));
}

void BvClient::on_packet_idc_status_info(const PacketPtr&) {
    const auto state = mgr_.cache().get_cloud_link_state();
    b::Packet<b::IdcStatusInfoAck, b::kIdcStatusInfo | b::kAckBit> ack;
    // The order of the pair is the contract with get_cloud_link_state: first is the data server,
    // second the package source.
    ack.data_server_state = state.first;
    ack.package_source_state = state.second;
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_group_list(const PacketPtr&) {
    b::Packet<b::QueryGroupListAck, b::kQueryGroupList | b::kAckBit> ack;
    // The cache fills the answer's own text list, so there is no local copy to convert.
    mgr_.cache().get_cs_group_info(ack.texts);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_speed_param_index(const PacketPtr&) {
    b::Packet<b::QuerySpeedParamIndexAck, b::kQuerySpeedParamIndex | b::kAckBit> ack;
    // This time belongs to the speed list that on_packet_query_speed_param_info returns, so the
    // data kind asked for has to stay matched to that list.
    ack.value = mgr_.cache().get_data_time(db::kDataDownSpeed);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_speed_param_info(const PacketPtr&) {
    b::Packet<b::SpeedParamInfoAck, b::kQuerySpeedParamInfo | b::kAckBit> ack;
    list_items(mgr_.cache(), &db::DbDataCache::get_down_speed_list, ack.items, speed_item);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_barclient_param_info(const PacketPtr&) {
    b::Packet<b::QueryBarclientParamInfoAck, b::kQueryBarclientParamInfo | b::kAckBit> ack;
    list_items(mgr_.cache(), &db::DbDataCache::get_bc_param_list, ack.params, barclient_param_item);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_menu_info(const PacketPtr&) {
    static_cast<void>(mgr_.send_frame(link_, mgr_.menu_info_frame()));
}

void BvClient::on_packet_menu_assoc_pkg_id_info(const PacketPtr&) {
    static_cast<void>(mgr_.send_frame(link_, mgr_.menu_assoc_frame()));
}

void BvClient::on_packet_query_pkg_down_attribute_info(const PacketPtr&) {
    b::Packet<b::QueryPkgDownAttributeInfoAck, b::kQueryPkgDownAttributeInfo | b::kAckBit> ack;
    list_items(mgr_.cache(), &db::DbDataCache::get_pkg_down_attribute_map, ack.items, down_attribute_item);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_auto_run_task_info(const PacketPtr&) {
    b::Packet<b::QueryAutoRunTaskInfoAck, b::kQueryAutoRunTaskInfo | b::kAckBit> ack;
    list_items(mgr_.cache(), &db::DbDataCache::get_autorun_task_list, ack.tasks, auto_run_task_item);
    static_cast<void>(send(ack));
}

// Joins two cache lists into one answer: each shortcut becomes an item that carries the group rows
// belonging to it. The group list is scanned once per shortcut, so the work grows with the product
// of the two lengths.
void build_shortcut_ack(db::DbDataCache& cache, b::QueryDeskTopShortCutInfoAck& ack) {
    std::vector<db::DeskTopShortCutInfo> shortcuts;
    std::vector<db::DeskTopShortCutGroupInfo> groups;
    // Clearing first means that a reused answer cannot keep old rows when one of the reads below
    // fails.
    ack.shortcuts.clear();
    // Both reads must succeed. If the first fails the second is not made, and the answer goes out
    // empty, which the console cannot tell from a server that has no shortcuts.
    const bool ok = cache.get_desktop_shutcut_info(shortcuts) && cache.get_desktop_shutcutandgroup_info(groups);
    if (ok) {
        for (const auto& s : shortcuts) {
            b::DeskTopShortCutItem it;
            it.shortcut_id = s.shortcut_id;
            it.shortcut_type = s.shortcut_type;
            it.shortcut_sub_type = s.shortcut_sub_type;
            it.shortcut_name = s.shortcut_name;
            it.shortcut_param = s.shortcut_param;
            it.shortcut_app_type = s.shortcut_app_type;
            it.shortcut_app_id = s.shortcut_app_id;
            for (const auto& g : groups) {
                // A group row is tied to its shortcut by shortcutgroup_id being equal to
                // shortcut_id. With shortcuts 5 and 6 and rows 5, 5 and 7, shortcut 5 gets two
                // groups, shortcut 6 gets none, and row 7 is left out.
                if (g.shortcutgroup_id != s.shortcut_id) continue;
                b::ShortCutGroupItem gi;
                gi.shortcutgroup_id = g.shortcutgroup_id;
                gi.shortcutgroup_name = g.shortcutgroup_name;
                gi.shortcutgroup_pos = g.shortcutgroup_pos;
                it.groups.push_back(std::move(gi));
            }
            ack.shortcuts.push_back(std::move(it));
        }
    }
}

void BvClient::on_packet_query_desk_top_short_cut_info(const PacketPtr&) {
    b::Packet<b::QueryDeskTopShortCutInfoAck, b::kQueryDeskTopShortCutInfo | b::kAckBit> ack;
    build_shortcut_ack(mgr_.cache(), ack);
    static_cast<void>(send(ack));
}

void BvClient::on_packet_query_process_safe_info(const PacketPtr&) {
    auto& ini = cybs::config::ProcessSafeInicfghelper::instance();
    b::Packet<b::QueryProcessSafeItemInfoAck, b::kQueryProcessSafeInfo | b::kAckBit> ack;
    // The answer has room for one options value, and it is taken from the first section. The flag
    // keeps the values returned for later sections from replacing it, so the order of
    // kSafeListSections matters.
    bool first = true;
    for (const auto& sec : cybs::config::kSafeListSections) {
        std::vector<std::string> list;
        const int32_t options = ini.read_list(list, sec.name);
        if (first) ack.options = static_cast<uint32_t>(options);
        first = false;
        for (auto& entry : list) {
            b::ProcessSafeItem it;
            it.entry = std::move(entry);
            // The sections are merged into one flat list, so this tag is what tells a receiver
            // which list an entry came from.
            it.list = sec.kind;
            ack.items.push_back(std::move(it));
        }
    }
    mgr_.send_packet_to_all(ack);  // every console sees the lists when one asks
}

void BvClient::on_packet_query_client_hardware_info(const PacketPtr&) {
    b::Packet<b::QueryClientHardwareInfoAck, b::kQueryClientHardwareInfo | b::kAckBit> ack;
    list_items(mgr_.cache(), &db::DbDataCache::get_client_hardware_info, ack.clients, client_hardware_item);
    static_cast<void>(send(ack));
}

// No answer is built in this session; the manager is asked to push the client list.
void BvClient::on_packet_query_client_infor(const PacketPtr&) { mgr_.push_client_list(); }

}  // namespace cybs::bv
