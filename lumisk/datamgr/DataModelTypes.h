#pragma once
// Records of the console's data model that are not wire bodies: the flattened image tree, the
// shortcut item, the personal-disk records, and the names the model gives to wire bodies.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {

// One package download or sync as the server reports it (the element of
// QueryPkgDownLoadParamInfoAck): the status text reads blocks_total (c1), blocks_left (c2),
// files_compared (c10) and files_to_compare (c11).
using PkgProgressInfo = pkt::bsbv::PkgDownLoadParamItem;

// One shortcut in one client group; a position of 0 is replaced when the entry is added.
using ShortCutGroupEntry = pkt::bsbv::ShortCutGroupItem;

// One desktop shortcut without its group entries.
struct ShortCutItem {
    uint32_t shortcut_id = 0;
    uint32_t shortcut_type = 0;
    uint32_t shortcut_sub_type = 0;
    std::string shortcut_name;
    std::string shortcut_param;
    uint32_t shortcut_app_type = 0;
    uint32_t shortcut_app_id = 0;
    void clear() {
        shortcut_name.clear();
        shortcut_param.clear();
    }
    bool operator==(const ShortCutItem&) const = default;
};

// Images, configuration nodes and snapshots, flattened from the nested image answer. Node and
// snapshot keys are (image id & 0xFFFF) << 16 | (other id & 0xFFFF).
struct ImageInfo {
    uint32_t list_word = 0;
    uint32_t image_id = 0;
    uint32_t value_a = 0;
    uint32_t value_b = 0;
    std::string name;
    std::string description;
    bool operator==(const ImageInfo&) const = default;
};

struct ConfigNodeInfo {
    uint32_t key = 0;
    uint32_t node_id = 0;
    uint32_t image_id = 0;
    std::string name;                 // of the node's current snapshot
    std::array<uint16_t, 6> time{};   // creation time of that snapshot
    uint32_t selected_snapshot_id = 0;
    uint32_t first = 0;               // 1 for the image's first node in the answer
    bool operator==(const ConfigNodeInfo&) const = default;
};

struct SnapshotInfo {
    uint32_t key = 0;
    uint32_t image_id = 0;
    uint32_t node_id = 0;
    uint32_t snapshot_id = 0;
    std::array<uint16_t, 6> time{};
    std::string name;
    std::string description;
    uint32_t word = 0;
    uint32_t current = 0;   // the node's current snapshot
    uint32_t selected = 0;  // the node's selected snapshot id is this one
    bool operator==(const SnapshotInfo&) const = default;
};

// A restore point as the pages read it (the model keeps the wire's names): the configuration's
// own entry, the restore point the configuration applies now ("当前应用"), whether it can be
// used, and the description the operator sees and edits (the second text is unused).
inline bool snapshot_is_own_entry(const SnapshotInfo& s) { return s.current == 1; }
inline bool snapshot_is_current(const SnapshotInfo& s) { return s.selected == 1; }
inline bool snapshot_available(const SnapshotInfo& s) { return s.word != 0; }
inline const std::string& snapshot_description(const SnapshotInfo& s) { return s.name; }

inline uint32_t make_disk_key(uint32_t image_id, uint32_t other_id) {
    return (image_id & 0xFFFF) << 16 | (other_id & 0xFFFF);
}

// Personal-disk server values, written by the personal-disk client.
struct PdsInfo {
    uint32_t link_state = 0;  // 0 not connected, 1 connected, 2 log-in refused, 3 logged in
    uint32_t login_word = 0;
    std::string text1;
    std::string text2;
};

struct PdsParamInfo {
    std::array<uint32_t, 6> values{};
    std::string text1;
    std::string text2;
    bool operator==(const PdsParamInfo&) const = default;
};

struct PdsUserInfo {
    std::string user_name;
    std::string text2;
    std::string text3;
    uint32_t clear_type = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t value4 = 0;
    std::string text4;
    std::string text5;
    std::string text6;
    bool operator==(const PdsUserInfo&) const = default;
};

struct PdsUserClearType {
    std::string user_name;
    uint32_t clear_type = 0;
};

// What the download-attribute page changes: the packages and the "automatic" flag.
struct PkgDownAttributeUpdate {
    std::vector<uint32_t> pkg_ids;
    uint8_t flag = 0;  // not 0: updated automatically (type 0); 0: by hand (type 1)
};

// A game disk of a diskless server: the server's drive and the client's drive.
struct GameDiskPair {
    std::string server_drive;
    std::string client_drive;
    bool operator==(const GameDiskPair&) const = default;
};

}  // namespace cy::bv
