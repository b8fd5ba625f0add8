// DataMgr: diskless servers with the disk tables derived from them, the values each server
// reports, and the image tree flattened into images, configuration nodes and snapshots.
#include <cstdio>

#include "base/string_util.h"
#include "datamgr/DataMgr.h"
#include "datamgr/copy_found.h"
#include "platform/gbk_scan.h"

namespace cy::bv {
namespace {

constexpr uint32_t kUnparsedServer = 0xFFFFFFFF;

// Tests for emptiness before reading text[0], so a blank drive matches no letter. The comparison
// is exact: 'd' does not match "D".
bool begins_with(const std::string& text, char letter) {
    return !text.empty() && text[0] == letter;
}

}  // namespace

bool DataMgr::parse_server_key(const std::string& text, uint32_t& key) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        key = kUnparsedServer;
        return false;
    }
    key = a << 24 | b << 16 | c << 8 | d;
    return true;
}

// Replaces the server records and rebuilds the four tables derived from them under one hold of
// server_group_lock_, so a reader sees either the old set or the new one and never a mix. Records
// are keyed by address text, the derived tables by the number from parse_server_key.
void DataMgr::set_diskless_server_list(const std::vector<ServerItem>& servers) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    servers_.clear();
    game_disks_.clear();
    writeback_disks_.clear();
    image_disks_.clear();
    server_roles_.clear();
    for (const ServerItem& server : servers) {
        servers_[server.server_ip] = server;
        uint32_t key = 0;
        parse_server_key(server.server_ip, key);
        std::vector<std::string> parts;
        base::split_string(server.game_path, ";", parts);
        // operator[] creates the entry even when the path yields no pair. The getters rely on
        // this: a listed server without game disks returns true with nothing added, an unlisted
        // one returns false.
        auto& games = game_disks_[key];
        for (const std::string& part : parts) {
            std::vector<std::string> pieces;
            base::split_string(part, ":", pieces);
            // Entries are separated by ';' and the two drives of an entry by ':'. "D:E;F" gives
            // one pair from "D" and "E"; "F" has a single piece and is dropped, since pieces[1]
            // would not exist.
            if (pieces.size() >= 2) games.push_back({pieces[0], pieces[1]});
        }
        // The vector is reused for the second path, so it is emptied first; no game path part may
        // end up among the write-back disks.
        parts.clear();
        base::split_string(server.temp_data_path, ";", parts);
        auto& writebacks = writeback_disks_[key];
        for (const std::string& part : parts) {
            if (!part.empty()) writebacks.push_back(part);
        }
        // Keeps the first character only: "E:\images" is stored as "E". With an empty path no
        // entry is made, and get_image_disk then reports false for this server.
        if (!server.disk_path.empty()) image_disks_[key] = server.disk_path.substr(0, 1);
        server_roles_[key] = server.type;
    }
}

// Replaces or adds the record alone. The disk tables and server_roles_ keep what the last
// set_diskless_server_list derived, so a changed path or type does not show in the getters that
// read those tables.
void DataMgr::set_diskless_server(const ServerItem& server) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    servers_[server.server_ip] = server;
}

void DataMgr::get_diskless_server_map(std::map<std::string, ServerItem>& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    out = servers_;
}

void DataMgr::get_diskless_server_ips(std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    for (const auto& entry : servers_) {
        uint32_t key = 0;
        parse_server_key(entry.first, key);
        out.push_back(key);
    }
}

// Looks the server up by its exact address text, the key of servers_, not by the parsed number
// that the disk getters take.
bool DataMgr::get_diskless_server(const std::string& address, ServerItem& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    return copy_found(servers_, address, out);
}

// A server counts as the main one when its type is 1. If several have that type, the one whose
// address text sorts first is returned; if none has, out stays untouched.
bool DataMgr::get_main_diskless_server(ServerItem& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    for (const auto& entry : servers_) {
        if (entry.second.type == 1) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

// Adds to whatever out already holds. True means that the server is known, not that a pair was
// added, because pairs without a server drive are skipped.
bool DataMgr::get_server_pkg_disks(uint32_t server, std::vector<GameDiskPair>& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    auto found = game_disks_.find(server);
    if (found == game_disks_.end()) return false;
    for (const GameDiskPair& pair : found->second) {
        if (!pair.server_drive.empty()) out.push_back(pair);
    }
    return true;
}

// Matches on the server side of the pair and returns the first hit in the order of the game path.
// False covers both an unknown server and a letter that no pair has.
bool DataMgr::get_server_disk_by_letter(uint32_t server, char letter, GameDiskPair& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    auto found = game_disks_.find(server);
    if (found == game_disks_.end()) return false;
    for (const GameDiskPair& pair : found->second) {
        if (begins_with(pair.server_drive, letter)) {
            out = pair;
            return true;
        }
    }
    return false;
}

// Collects letters from the client side of the pairs, unlike get_server_disk_by_letter, which
// searches the server side. A letter found here is therefore not a valid argument there unless
// both sides happen to agree. Repeated letters are kept.
bool DataMgr::get_server_disk_list(uint32_t server, std::vector<char>& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    auto found = game_disks_.find(server);
    if (found == game_disks_.end()) return false;
    for (const GameDiskPair& pair : found->second) {
        if (!pair.client_drive.empty()) out.push_back(pair.client_drive[0]);
    }
    return true;
}

// Appends the entries in the order of the temp data path. A known server with no write-back disk
// still gives true.
bool DataMgr::get_writeback_disks(uint32_t server, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    auto found = writeback_disks_.find(server);
    if (found == writeback_disks_.end()) return false;
    for (const std::string& entry : found->second) {
        if (!entry.empty()) out.push_back(entry);
    }
    return true;
}

// Returns the whole stored entry, not just its letter; the first one that starts with the letter
// wins. out is written only on a match.
bool DataMgr::get_writeback_disk(uint32_t server, char letter, std::string& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    auto found = writeback_disks_.find(server);
    if (found == writeback_disks_.end()) return false;
    for (const std::string& entry : found->second) {
        if (begins_with(entry, letter)) {
            out = entry;
            return true;
        }
    }
    return false;
}

bool DataMgr::get_image_disk(uint32_t server, std::string& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    return copy_found(image_disks_, server, out);
}

// Returns the type that set_diskless_server_list stored for the numeric key, the same value that
// get_main_diskless_server compares with 1 in the full record.
bool DataMgr::get_server_value(uint32_t server, uint32_t& out) {
    std::lock_guard<std::mutex> guard(server_group_lock_);
    return copy_found(server_roles_, server, out);
}

// Keeps one record per server, the latest. The table has its own lock, so these reports do not
// wait for work on the server list.
void DataMgr::set_hardware_monitor(uint32_t server, const pkt::bsbv::HardwareMonitorInfor& record) {
    std::lock_guard<std::mutex> guard(monitor_lock_);
    monitors_[server] = record;
}

bool DataMgr::get_hardware_monitor(uint32_t server, pkt::bsbv::HardwareMonitorInfor& out) {
    std::lock_guard<std::mutex> guard(monitor_lock_);
    return copy_found(monitors_, server, out);
}

// A network-card record is keyed by its card address (ip) and counts its game and image links.
void DataMgr::set_net_card_list(uint32_t server, const std::vector<pkt::bsbv::NetCardInforItem>& cards) {
    std::lock_guard<std::mutex> guard(net_card_lock_);
    // The new list replaces the old one whole. An empty list still leaves an entry, so the getters
    // then return true with no cards or with zero sums.
    net_cards_[server] = cards;
}

// Turns the list into a map by card.ip and merges it into out without clearing it. Of two cards
// with the same ip the later one remains.
bool DataMgr::get_net_card_list(uint32_t server, std::map<uint32_t, pkt::bsbv::NetCardInforItem>& out) {
    std::lock_guard<std::mutex> guard(net_card_lock_);
    auto found = net_cards_.find(server);
    if (found == net_cards_.end()) return false;
    for (const auto& card : found->second) out[card.ip] = card;
    return true;
}

// Sums over all cards of the server: a takes the game links, b the image links. Cards with (3, 1)
// and (2, 0) give a = 5 and b = 1. Both are zeroed only once the server is found, so on false the
// caller's values are unchanged.
bool DataMgr::get_net_card_counts(uint32_t server, uint32_t& a, uint32_t& b) {
    std::lock_guard<std::mutex> guard(net_card_lock_);
    auto found = net_cards_.find(server);
    if (found == net_cards_.end()) return false;
    a = 0;
    b = 0;
    for (const auto& card : found->second) {
        a += card.game_links;
        b += card.image_links;
    }
    return true;
}

void DataMgr::set_cache_info(uint32_t server, const std::vector<pkt::bsbv::CacheInforItem>& items) {
    std::lock_guard<std::mutex> guard(cache_lock_);
    caches_[server] = items;
}

// The map key is the item's hit_rate, so items with an equal hit_rate collapse into the last one.
// Entries already in out stay unless their key comes up again.
bool DataMgr::get_cache_info(uint32_t server, std::map<uint32_t, pkt::bsbv::CacheInforItem>& out) {
    std::lock_guard<std::mutex> guard(cache_lock_);
    auto found = caches_.find(server);
    if (found == caches_.end()) return false;
    for (const auto& item : found->second) out[item.hit_rate] = item;
    return true;
}

// Compares word with hit_rate, the key that get_cache_info uses, but stops at the first match;
// where several items share the value, that map holds the last one instead.
bool DataMgr::get_cache_size(uint32_t server, uint32_t word, pkt::bsbv::CacheInforItem& out) {
    std::lock_guard<std::mutex> guard(cache_lock_);
    auto found = caches_.find(server);
    if (found == caches_.end()) return false;
    for (const auto& item : found->second) {
        if (item.hit_rate == word) {
            out = item;
            return true;
        }
    }
    return false;
}

void DataMgr::set_server_disk_info(uint32_t server, const std::vector<pkt::bsbv::DiskInfoItem>& disks) {
    std::lock_guard<std::mutex> guard(server_disk_info_lock_);
    server_disks_[server] = disks;
}

// Keyed by the first character of the drive, so "C:" and "C" fall on the same entry and the later
// one stays. Disks with an empty drive are left out because they have no letter to file them
// under.
bool DataMgr::get_server_disk_info(uint32_t server, std::map<char, pkt::bsbv::DiskInfoItem>& out) {
    std::lock_guard<std::mutex> guard(server_disk_info_lock_);
    auto found = server_disks_.find(server);
    if (found == server_disks_.end()) return false;
    for (const auto& disk : found->second) {
        if (!disk.drive.empty()) out[disk.drive[0]] = disk;
    }
    return true;
}

// Searches the stored list directly and returns the first disk with the letter, whereas the map
// from get_server_disk_info keeps the last.
bool DataMgr::get_server_disk_info_by_letter(uint32_t server, char letter, pkt::bsbv::DiskInfoItem& out) {
    std::lock_guard<std::mutex> guard(server_disk_info_lock_);
    auto found = server_disks_.find(server);
    if (found == server_disks_.end()) return false;
    for (const auto& disk : found->second) {
        if (begins_with(disk.drive, letter)) {
            out = disk;
            return true;
        }
    }
    return false;
}

void DataMgr::set_disk_type_info(uint32_t server, const std::vector<uint32_t>& letters) {
    std::lock_guard<std::mutex> guard(disk_type_lock_);
    disk_types_[server] = letters;
}

bool DataMgr::get_disk_type_info(uint32_t server, std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> guard(disk_type_lock_);
    return copy_found(disk_types_, server, out);
}

// Compares the full 32-bit values, with no case folding. An unknown server and a value not in its
// list both give false.
bool DataMgr::is_disk_type(uint32_t server, uint32_t letter) {
    std::lock_guard<std::mutex> guard(disk_type_lock_);
    auto found = disk_types_.find(server);
    if (found == disk_types_.end()) return false;
    for (uint32_t held : found->second) {
        if (held == letter) return true;
    }
    return false;
}

// The image answer: an image holds nodes (SnapshotGroupItem: node id, selected snapshot id),
// a node holds snapshots (SnapshotInforItem: value2 current flag, value3 snapshot id, text1
// name, value4 word, text2 description).
void DataMgr::set_disk_infors(const pkt::bsbv::DiskInfors& body) {
    std::lock_guard<std::mutex> guard(image_lock_);
    // An answer describes the complete tree, so all three tables are emptied and refilled under
    // one lock. Clearing just one would leave nodes or snapshots pointing at images that are gone.
    images_.clear();
    nodes_.clear();
    snapshots_.clear();
    for (const pkt::bsbv::DiskInforItem& image : body.disks) {
        // Restarts for each image, so that every image with nodes gets its own first node.
        uint32_t node_counter = 0;
        for (const pkt::bsbv::SnapshotGroupItem& node : image.groups) {
            ConfigNodeInfo info;
            // Nodes are keyed by image id and node id, since a node id by itself does not say
            // which image it belongs to. get_config_node builds the same key, so both must change
            // together.
            info.key = make_disk_key(image.disk_id, node.value1);
            info.node_id = node.value1;
            info.image_id = image.disk_id;
            info.selected_snapshot_id = node.value2;
            for (const pkt::bsbv::SnapshotInforItem& wire : node.snapshots) {
                SnapshotInfo snap;
                // The key holds the image id and the snapshot id but not the node id. Snapshot ids
                // therefore have to be unique within an image; a repeated one replaces the earlier
                // entry.
                snap.key = make_disk_key(image.disk_id, wire.value3);
                snap.image_id = image.disk_id;
                snap.node_id = node.value1;
                snap.snapshot_id = wire.value3;
                snap.time = wire.time;
                snap.name = wire.text1;
                snap.description = wire.text2;
                snap.word = wire.value4;
                snap.current = wire.value2;
                // Two separate marks: selected is derived here from the node's chosen id, while
                // current is copied from the snapshot's own flag. With node.value2 = 7 and
                // snapshots 5 and 7, snapshot 7 gets selected = 1 and 5 gets 0, whichever of them
                // is flagged current.
                snap.selected = node.value2 == wire.value3 ? 1 : 0;
                snapshots_[snap.key] = snap;
                // A node brings no name of its own; it takes name and time from its snapshot
                // flagged current. If several are flagged the last one wins, and if none is, both
                // fields stay as ConfigNodeInfo initialises them.
                if (wire.value2 == 1) {
                    info.name = wire.text1;
                    info.time = wire.time;
                }
            }
            // Marks the node that comes first in the answer. The map orders nodes by key, so this
            // position could not be recovered from nodes_ later.
            info.first = node_counter == 0 ? 1 : 0;
            nodes_[info.key] = info;
            ++node_counter;
        }
        ImageInfo info;
        // Belongs to the answer as a whole, so every image from one answer carries the same value.
        info.list_word = body.value;
        info.image_id = image.disk_id;
        info.value_a = image.value3;
        info.value_b = image.capacity_mb;
        info.name = image.name;
        info.description = image.path;
        images_[image.disk_id] = info;
    }
}

// Adds or replaces the image record only; its nodes and snapshots stay as the last set_disk_infors
// left them.
void DataMgr::set_image_base_info(const ImageInfo& image) {
    std::lock_guard<std::mutex> guard(image_lock_);
    images_[image.image_id] = image;
}

// Image names are compared across all images, without regard to case and by GBK rules, so that a
// byte inside a double-byte character is not taken for a letter.
bool DataMgr::is_image_name_used(const std::string& name) {
    std::lock_guard<std::mutex> guard(image_lock_);
    for (const auto& entry : images_) {
        if (platform::gbk::iequals(entry.second.name, name)) return true;
    }
    return false;
}

void DataMgr::get_image_list(std::map<uint32_t, ImageInfo>& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    out = images_;
}

bool DataMgr::get_image(uint32_t image_id, ImageInfo& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    return copy_found(images_, image_id, out);
}

// Scans all nodes, as the table is ordered by the combined key, and adds those of the image to out
// under that same key. An unknown image adds nothing.
void DataMgr::get_config_node_list(uint32_t image_id, std::map<uint32_t, ConfigNodeInfo>& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    for (const auto& entry : nodes_) {
        if (entry.second.image_id == image_id) out[entry.first] = entry.second;
    }
}

// Takes no lock itself: get_config_node_by_key locks image_lock_, and a std::mutex must not be
// locked twice by one thread.
bool DataMgr::get_config_node(uint16_t image_id, uint16_t node_id, ConfigNodeInfo& out) {
    return get_config_node_by_key(make_disk_key(image_id, node_id), out);
}

bool DataMgr::get_config_node_by_key(uint32_t key, ConfigNodeInfo& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    return copy_found(nodes_, key, out);
}

// A node name has to be unique only within its image. The name compared is the one taken from the
// current snapshot in set_disk_infors.
bool DataMgr::is_config_node_name_used(uint32_t image_id, const std::string& name) {
    std::lock_guard<std::mutex> guard(image_lock_);
    for (const auto& entry : nodes_) {
        if (entry.second.image_id == image_id && platform::gbk::iequals(entry.second.name, name)) return true;
    }
    return false;
}

// Follows the node's selected_snapshot_id, not the snapshot's current flag, so the two can name
// different snapshots. False means that the node is unknown or that its selected id matches no
// snapshot held for it.
bool DataMgr::get_current_snapshot(uint16_t image_id, uint16_t node_id, SnapshotInfo& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    auto node = nodes_.find(make_disk_key(image_id, node_id));
    if (node == nodes_.end()) return false;
    for (const auto& entry : snapshots_) {
        const SnapshotInfo& snap = entry.second;
        if (snap.image_id == image_id && snap.node_id == node_id &&
            snap.snapshot_id == node->second.selected_snapshot_id) {
            out = snap;
            return true;
        }
    }
    return false;
}

// Collects table keys, as get_snapshot expects them, not bare snapshot ids. Keys already in out
// are not added again, and the result tells whether something new was appended: a second call with
// the same vector and unchanged tables returns false.
bool DataMgr::get_snapshot_list(uint32_t image_id, uint32_t node_id, std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    bool appended = false;
    for (const auto& entry : snapshots_) {
        const SnapshotInfo& snap = entry.second;
        if (snap.image_id != image_id || snap.node_id != node_id) continue;
        bool held = false;
        for (uint32_t key : out) held = held || key == entry.first;
        if (!held) {
            out.push_back(entry.first);
            appended = true;
        }
    }
    return appended;
}

// Returns true when the node has at least one snapshot, even if out already held it;
// get_snapshot_list, by contrast, reports only new keys.
bool DataMgr::get_snapshots(uint32_t image_id, uint32_t node_id, std::map<uint32_t, SnapshotInfo>& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    bool matched = false;
    for (const auto& entry : snapshots_) {
        if (entry.second.image_id == image_id && entry.second.node_id == node_id) {
            out[entry.first] = entry.second;
            matched = true;
        }
    }
    return matched;
}

bool DataMgr::get_snapshot(uint32_t key, SnapshotInfo& out) {
    std::lock_guard<std::mutex> guard(image_lock_);
    return copy_found(snapshots_, key, out);
}

// Snapshot names have to be unique only within one node, so the same name under another node of
// the image does not count as used.
bool DataMgr::is_snapshot_name_used(uint32_t image_id, uint32_t node_id, const std::string& name) {
    std::lock_guard<std::mutex> guard(image_lock_);
    for (const auto& entry : snapshots_) {
        const SnapshotInfo& snap = entry.second;
        if (snap.image_id == image_id && snap.node_id == node_id && platform::gbk::iequals(snap.name, name))
            return true;
    }
    return false;
}

}  // namespace cy::bv
