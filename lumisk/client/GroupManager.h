#pragma once
// The group manager without its widgets: its rows, the renames and deletions it collects, the
// checks of its two editors and the commit that replaces the groups and moves the members,
// boot tasks and desktop shortcuts of renamed and deleted groups. UI thread.
#include <map>
#include <string>
#include <vector>

#include "client/ClientRequests.h"

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class Notifier;
}

namespace lumisk::client {

class GroupManager {
public:
    GroupManager(cy::bv::DataMgr& model, ClientRequests& requests, cy::msg::Notifier& bus);

    const std::vector<std::string>& rows() const { return rows_; }

    struct Check {
        bool ok = true;
        std::string message;
        bool close = false;  // the add editor closes as cancelled after its message
    };
    // The add editor's OK: empty, or a name the groups or the manager's rows already hold.
    Check CheckAdd(const std::string& name) const;
    // The rename editor's OK.
    Check CheckRename(const std::string& current, const std::string& name) const;
    // Messages for rows that cannot be renamed or deleted ("默认分组"); empty when allowed.
    static std::string RenameRefusal(const std::string& name);
    static std::string DeleteRefusal(const std::string& name);

    void Add(const std::string& name);
    void Rename(size_t row, const std::string& name);
    void Delete(size_t row);

    // Sends everything and posts 25611 and 25613. false when a request did not leave (no link):
    // the model keeps only what left, the dialog its edits, and the next commit sends the rest.
    bool Commit();

private:
    bool held(const std::string& name, const std::string* except) const;
    static Check too_long(const std::string& name);

    cy::bv::DataMgr& model_;
    ClientRequests& requests_;
    cy::msg::Notifier& bus_;
    std::vector<std::string> rows_;
    std::map<std::string, std::string> renames_;  // old name -> new name
    std::vector<std::string> deleted_;
};

}  // namespace lumisk::client
