#pragma once
// One disk server's images as the control server keeps them: each image with its configuration
// groups (a configuration point and its restore points). An image list is built once from a
// disk server's answer and then shared read-only; a newer list replaces the pointer, never the
// records, so a reader holding a copy of the map sees one consistent list. Plain data.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace cspublic {

// One node of an image: a configuration point (kind 1) or a restore point.
struct NodeRecord {
    static constexpr uint32_t kKindConfigPoint = 1;
    static constexpr uint32_t kStateComplete = 3;

    uint32_t node_id = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t state = 0;   // 3: complete
    uint32_t hidden = 0;  // 1: not shown to consoles
    uint32_t kind = 0;
    uint32_t value4 = 0;  // of a configuration point: the node its clients run
    uint32_t value5 = 0;
    std::string name;
    std::array<uint16_t, 6> create_time{};
    std::string note;

    bool operator==(const NodeRecord&) const = default;
};

// A configuration group: its head (the kind-1 node; all zero when the group has none) and all
// its nodes by id, the head included.
struct ConfigGroup {
    NodeRecord head;
    std::map<uint32_t, NodeRecord> nodes;

    bool operator==(const ConfigGroup&) const = default;
};

struct DiskInfor {
    static constexpr uint32_t kFlagNotOffered = 3;

    uint32_t image_id = 0;
    uint32_t flag = 0;  // not 0: never copied to other disk servers; 3: not offered to clients
    uint32_t number = 0;
    std::string name;
    std::string path;
    uint32_t first_node_id = 0;  // id of the first node of the first group on the wire; 0 when none
    std::map<uint32_t, ConfigGroup> groups;  // by the head's node id; 0 for a group without head

    bool operator==(const DiskInfor&) const = default;
};

using DiskPtr = std::shared_ptr<const DiskInfor>;
// One disk server's images by image id.
using DiskMap = std::map<uint32_t, DiskPtr>;
using DiskMapPtr = std::shared_ptr<const DiskMap>;

// The same images with the same records (not merely the same pointers).
inline bool same_images(const DiskMap& a, const DiskMap& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || !x->second != !y->second) return false;
        if (x->second && x->second != y->second && !(*x->second == *y->second)) return false;
    }
    return true;
}

// The head of the first configuration group (key order) of the image that holds node_id; false
// when the image or the node is unknown.
inline bool find_group_head(const DiskMap& map, uint32_t image_id, uint32_t node_id, NodeRecord& out) {
    auto image = map.find(image_id);
    if (image == map.end()) return false;
    for (const auto& [key, group] : image->second->groups) {
        if (group.nodes.count(node_id) != 0) {
            out = group.head;
            return true;
        }
    }
    return false;
}

}  // namespace cspublic
