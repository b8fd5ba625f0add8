// Package folders that other packages share: which packages use a folder, the refusal of a folder
// around or inside another package's, and the deletion of a package's folder that leaves what
// another package uses.
#include <algorithm>
#include <string_view>

#include "base/string_util.h"
#include "dbcache/db_data_cache.h"

namespace cy::dbdatacache {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The next name of a stored folder's text after *rest, skipping empty names and "." as the full
// parse does; empty at the end.
std::string_view next_name(std::string_view& rest) {
    for (;;) {
        while (!rest.empty() && is_separator(rest[0])) rest.remove_prefix(1);
        size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end);
        if (name != ".") return name;
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool has_drive(std::string_view path) {
    return path.size() >= 3 && ascii_lower(path[0]) >= 'a' && ascii_lower(path[0]) <= 'z' && path[1] == ':' &&
           is_separator(path[2]);
}

// false only when two stored folders cannot be the same, nor one inside the other: both name a
// drive, and the drives or one of the names both have differ. Read from the text without
// parsing it whole, and looser than the full comparison (every byte that is not an ASCII letter
// compared exactly), so it never parts two folders that one relates. With thousands of packages,
// parsing every folder for each question costs milliseconds; most folders part at a name.
bool may_relate(std::string_view a, std::string_view b) {
    if (!has_drive(a) || !has_drive(b)) return true;
    if (ascii_lower(a[0]) != ascii_lower(b[0])) return false;
    a.remove_prefix(2);
    b.remove_prefix(2);
    for (;;) {
        const std::string_view x = next_name(a);
        const std::string_view y = next_name(b);
        if (x.empty() || y.empty()) return true;
        if (!ascii_iequals(x, y)) return false;
    }
}

}  // namespace

std::vector<DbDataCache::PkgFolderUser> DbDataCache::pkg_folder_users(const std::string& folder, uint32_t pkg_id) {
    std::vector<PkgFolderUser> users;
    const auto pkgs = get_pkg_info_snapshot();  // ordered by id
    auto name_of = [&pkgs](uint32_t id) {
        auto it = std::lower_bound(pkgs->begin(), pkgs->end(), id,
                                   [](const PkgInfo& p, uint32_t wanted) { return p.pkg_id < wanted; });
        return it != pkgs->end() && it->pkg_id == id ? it->pkg_name : std::string();
    };
    auto consider = [&](uint32_t id, const std::string& other) {
        if (id == pkg_id || other.empty() || !may_relate(folder, other)) return;
        platform::FolderRelation relation;
        if (!platform::relate_windows_folders(other, folder, &relation) ||
            relation == platform::FolderRelation::kApart) {
            return;
        }
        // One package has one entry: its listed folder comes first, a sync record's only when it differs.
        for (const PkgFolderUser& user : users) {
            if (user.pkg_id == id && compare_windows_folders(user.folder, other) == 0) return;
        }
        users.push_back(PkgFolderUser{id, name_of(id), other, relation});
    };
    for (const PkgInfo& p : *pkgs) consider(p.pkg_id, p.pkg_down_path);
    std::vector<TempPkgInfo> synced;
    {
        std::lock_guard<std::mutex> lock(temp_pkg_mutex_);
        for (const auto& [id, temp] : temp_pkg_map_) synced.push_back(temp);
    }
    for (const TempPkgInfo& temp : synced) consider(temp.pkg_id, temp.pkg_path);
    return users;
}

std::string DbDataCache::pkg_folder_refusal(const std::string& folder, uint32_t pkg_id, std::string* told) {
    const std::vector<PkgFolderUser> users = pkg_folder_users(folder, pkg_id);
    if (users.empty()) return {};
    const PkgFolderUser& user = users.front();
    if (told != nullptr) *told = folder + pkg_folder_user_text(user);
    const char* how = user.relation == platform::FolderRelation::kSame     ? "uses that folder"
                      : user.relation == platform::FolderRelation::kAround ? "holds it"
                                                                           : "lies inside it";
    return base::format_to_string("package %u (%s) at %s %s", user.pkg_id, user.pkg_name.c_str(),
                                  user.folder.c_str(), how);
}

std::string DbDataCache::pkg_folder_user_text(const PkgFolderUser& user) {
    const char* before = "为";
    const char* after = "所用";
    if (user.relation == platform::FolderRelation::kInside) {
        before = "中有";
        after = "的目录";
    } else if (user.relation == platform::FolderRelation::kAround) {
        before = "在";
        after = "的目录中";
    }
    return base::format_to_string("%s游戏[%u:%s]%s", before, user.pkg_id, user.pkg_name.c_str(), after);
}

std::string DbDataCache::pkg_folder_kept_text(const std::string& what, const PkgFolderUser& kept) {
    if (kept.relation != platform::FolderRelation::kInside) {
        return base::format_to_string("%s为游戏[%u:%s]所用，未删除", what.c_str(), kept.pkg_id, kept.pkg_name.c_str());
    }
    return base::format_to_string("%s中游戏[%u:%s]的目录已保留，其余已删除", what.c_str(), kept.pkg_id,
                                  kept.pkg_name.c_str());
}

bool DbDataCache::delete_pkg_folder(uint32_t pkg_id, const std::string& windows_path, const std::string& game_roots,
                                    std::string& said, platform::DriveMap* drives,
                                    std::vector<PkgFolderUser>* kept_for) {
    std::vector<std::string> keep;
    std::string kept;
    const std::vector<PkgFolderUser> users = pkg_folder_users(windows_path, pkg_id);
    if (kept_for != nullptr) kept_for->clear();
    for (const PkgFolderUser& user : users) {
        if (user.relation != platform::FolderRelation::kInside) {
            if (kept_for != nullptr) kept_for->assign(1, user);
            said = base::format_to_string("kept: package %u (%s) at %s uses it", user.pkg_id,
                                          user.pkg_name.c_str(), user.folder.c_str());
            return true;
        }
        keep.push_back(user.folder);
        kept += base::format_to_string("%s%s of package %u (%s)", kept.empty() ? "" : ", ", user.folder.c_str(),
                                       user.pkg_id, user.pkg_name.c_str());
    }
    std::string reason;
    if (!delete_windows_folder(windows_path, game_roots, reason, drives, keep)) {
        said = "not deleted: " + reason;
        return false;
    }
    if (kept_for != nullptr) *kept_for = users;
    said = keep.empty() ? "deleted" : "deleted but for " + kept;
    return true;
}

}  // namespace cy::dbdatacache
