#pragma once
// Compact image fixtures: an image is written as its groups separated by '|', a group as its
// nodes separated by ' ', a node as a letter and its id: 'c' a configuration point, 'r' a restore
// point, then an optional suffix: '-' incomplete (state 1), 'h' hidden, '0' state 0, '=N' value4.
// image(301, "c10=11 r11 r12-|c20 r21") is image 301 with two groups.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "kit/DiskInfor.h"

namespace cs_test {

inline cspublic::NodeRecord node_of(const std::string& code) {
    cspublic::NodeRecord n;
    n.kind = code[0] == 'c' ? 1 : 2;
    n.state = 3;
    size_t i = 1;
    n.node_id = static_cast<uint32_t>(std::strtoul(code.c_str() + i, nullptr, 10));
    while (i < code.size() && code[i] >= '0' && code[i] <= '9') ++i;
    for (; i < code.size(); ++i) {
        if (code[i] == '-') n.state = 1;
        if (code[i] == 'h') n.hidden = 1;
        if (code[i] == '0') n.state = 0;
        if (code[i] == '=') {
            n.value4 = static_cast<uint32_t>(std::strtoul(code.c_str() + i + 1, nullptr, 10));
            break;
        }
    }
    n.name = "n" + std::to_string(n.node_id);
    return n;
}

inline cspublic::DiskPtr image(uint32_t id, const std::string& groups, uint32_t flag = 0) {
    auto d = std::make_shared<cspublic::DiskInfor>();
    d->image_id = id;
    d->flag = flag;
    d->name = "img" + std::to_string(id);
    std::stringstream all(groups);
    std::string group_text;
    bool first = true;
    while (std::getline(all, group_text, '|')) {
        cspublic::ConfigGroup g;
        std::stringstream nodes(group_text);
        std::string code;
        while (nodes >> code) {
            cspublic::NodeRecord n = node_of(code);
            if (first) d->first_node_id = n.node_id;
            first = false;
            if (n.kind == 1) g.head = n;
            g.nodes[n.node_id] = n;
        }
        d->groups[g.head.node_id] = g;
    }
    return d;
}

inline cspublic::DiskMap disks(std::initializer_list<cspublic::DiskPtr> list) {
    cspublic::DiskMap m;
    for (const auto& d : list) m[d->image_id] = d;
    return m;
}

}  // namespace cs_test
