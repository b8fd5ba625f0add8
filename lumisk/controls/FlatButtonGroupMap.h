#pragma once
// Groups of flat buttons by name, buttons in insertion order; owned by the parent window that
// holds the group (the main window keeps "MAIN_TOP_MENU_GROUP"). UI thread only.
#include <map>
#include <string>
#include <vector>

namespace lumisk::controls {

class CFlatButtonEx;

class FlatButtonGroupMap {
public:
    // Refused for an empty name or a null button; a button is added once.
    bool AddToGroup(const std::string& group, CFlatButtonEx* button);
    std::vector<CFlatButtonEx*> GetGroup(const std::string& group) const;

private:
    std::map<std::string, std::vector<CFlatButtonEx*>> groups_;
};

}  // namespace lumisk::controls
