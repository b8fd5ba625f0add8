/*
 * Keeps button pointers under group names; it doesn't own the buttons, so they must outlive their
 * use here.
 */
#include "controls/FlatButtonGroupMap.h"

#include <algorithm>

namespace lumisk::controls {

bool FlatButtonGroupMap::AddToGroup(const std::string& group, CFlatButtonEx* button) {
    if (group.empty() || !button) return false;
    auto& members = groups_[group];
    if (std::find(members.begin(), members.end(), button) == members.end()) members.push_back(button);
    return true;
}

// Returns a copy, so later additions don't reach it; an unknown name gives an empty list and
// creates no group.
std::vector<CFlatButtonEx*> FlatButtonGroupMap::GetGroup(const std::string& group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? std::vector<CFlatButtonEx*>() : it->second;
}

}  // namespace lumisk::controls
