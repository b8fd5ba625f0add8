/*
 * Holds the shortcuts and their group positions in memory, tells local edits from what the server
 * last stored, and ties changes of icon files to the lists they belong to. Edits go straight into
 * items_ and groups_; export_locked joins the two into wire items, and comparing such an export
 * with server_ is the whole test for unsent edits. A send runs as export_items,
 * place_staged_files, the send itself, then sent, or unplace_staged_files when the list did not
 * leave. File work waits in owed_files_ across those calls, where an empty staged name marks a
 * removal and a filled one a replacement.
 */
#include "datamgr/DeskTopShortCutStore.h"

#include "datamgr/copy_found.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cy::bv {
namespace {

// A group's entries ordered by position; entries that share a position keep their id order.
std::vector<ShortCutGroupEntry> by_position(const DeskTopShortCutStore::GroupMap& entries) {
    // The map yields ascending ids and the stable sort preserves that among equals: ids 7, 9 and
    // 12 at positions 2, 1 and 2 come out as 9, 7, 12.
    std::vector<ShortCutGroupEntry> ordered;
    for (const auto& entry : entries) ordered.push_back(entry.second);
    std::stable_sort(ordered.begin(), ordered.end(), [](const ShortCutGroupEntry& a, const ShortCutGroupEntry& b) {
        return a.shortcutgroup_pos < b.shortcutgroup_pos;
    });
    return ordered;
}

// Two exported lists with the same items, memberships and positions.
bool same_list(const std::vector<DeskTopShortCutStore::WireItem>& a, const std::vector<DeskTopShortCutStore::WireItem>& b) {
    // Groups are compared place by place, which works because an export lists an item's groups in
    // name order. The four-iterator std::equal also gives false for lists of different length.
    const auto same_groups = [](const std::vector<ShortCutGroupEntry>& x, const std::vector<ShortCutGroupEntry>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& g, const auto& h) {
            return g.shortcutgroup_id == h.shortcutgroup_id && g.shortcutgroup_name == h.shortcutgroup_name &&
                   g.shortcutgroup_pos == h.shortcutgroup_pos;
        });
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& x, const auto& y) {
        return x.shortcut_id == y.shortcut_id && same_groups(x.groups, y.groups) && x.shortcut_type == y.shortcut_type &&
               x.shortcut_sub_type == y.shortcut_sub_type && x.shortcut_name == y.shortcut_name &&
               x.shortcut_param == y.shortcut_param && x.shortcut_app_id == y.shortcut_app_id &&
               x.shortcut_app_type == y.shortcut_app_type;
    });
}

}  // namespace

// Group entries are stored under their own shortcutgroup_id, and the export later looks them up by
// the item's id, so a membership goes back out only with the item whose id matches. If an id
// occurs twice in the list, the later item replaces the earlier one, while a group keeps the first
// entry it got.
void DeskTopShortCutStore::replace_locked(const std::vector<WireItem>& items) {
    groups_.clear();
    items_.clear();
    uint32_t highest = 0;
    for (const WireItem& wire : items) {
        for (const ShortCutGroupEntry& entry : wire.groups) add_group_entry_locked(groups_[entry.shortcutgroup_name], entry);
        ShortCutItem item;
        item.shortcut_id = wire.shortcut_id;
        item.shortcut_type = wire.shortcut_type;
        item.shortcut_sub_type = wire.shortcut_sub_type;
        item.shortcut_name = wire.shortcut_name;
        item.shortcut_param = wire.shortcut_param;
        item.shortcut_app_type = wire.shortcut_app_type;
        item.shortcut_app_id = wire.shortcut_app_id;
        items_[wire.shortcut_id] = item;
        highest = std::max(highest, wire.shortcut_id);
    }
    std::lock_guard<std::mutex> guard(highest_lock_);
    highest_id_ = std::max(highest_id_, highest);
}

// The list is taken without looking for edits first; take_server_list is the call that protects
// them.
void DeskTopShortCutStore::rebuild(const std::vector<WireItem>& items) {
    std::vector<OwedFile> removals;
    {
        std::lock_guard<std::mutex> items_guard(items_lock_);
        std::lock_guard<std::mutex> groups_guard(groups_lock_);
        replace_locked(items);
        server_.clear();
        // The server's list is kept as the store exports it, not as it arrived. A wire position of
        // 0 becomes 1 in an empty group, for instance, and comparing with the raw list would
        // report that as an edit.
        export_locked(server_);
        held_ = false;
        removals = take_removals_locked(items);
    }
    // Files are deleted after both locks are released, so slow disk work does not hold up other
    // callers.
    remove_files(removals);
}

bool DeskTopShortCutStore::take_server_list(const std::vector<WireItem>& items) {
    std::vector<OwedFile> removals;
    bool taken = false;
    {
        std::lock_guard<std::mutex> items_guard(items_lock_);
        std::lock_guard<std::mutex> groups_guard(groups_lock_);
        // Done before deciding whether the list is taken: even a list kept aside proves which
        // items the server no longer has.
        removals = take_removals_locked(items);
        // Only a list that arrives during a send counts as its answer; sent() then prefers server_
        // to the list it is given.
        answered_ = sending_;
        std::vector<WireItem> now;
        export_locked(now);
        // Compared with the previous server_, before it is overwritten: equality means there is
        // nothing local to lose.
        taken = same_list(now, server_);
        if (taken) {
            replace_locked(items);
            server_.clear();
            export_locked(server_);
        } else {
            // Kept in the form export_items gives, so that it compares with the store later.
            DeskTopShortCutStore scratch;
            // The scratch store has its own mutexes, so locking it while this store's are held
            // cannot deadlock, and it owes no files, so its rebuild deletes nothing.
            scratch.rebuild(items);
            server_.clear();
            scratch.export_items(server_);
        }
        held_ = !taken;
    }
    remove_files(removals);
    return taken;
}

// The name stays in the same directory as the original, so the rename does not cross file systems,
// which would make it fail.
std::string DeskTopShortCutStore::set_aside_path(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".replaced";
}

namespace {

bool listed_in(const std::vector<DeskTopShortCutStore::WireItem>& items, uint32_t id) {
    return std::any_of(items.begin(), items.end(), [id](const DeskTopShortCutStore::WireItem& i) { return i.shortcut_id == id; });
}

// The result must be checked: callers derive the placed and set_aside flags from it, so that the
// flags follow where the file really is. The error_code overload reports failure without throwing,
// which matters as callers hold a lock.
bool move_file(uint32_t id, const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        USTD_LOG(ustd::log::kWarning, "shortcut %u: %s not moved to %s (%s)", id, platform::log_name(from).c_str(),
                 platform::log_name(to).c_str(), error.message().c_str());
    return !error;
}

void remove_file(uint32_t id, const std::string& path) {
    std::error_code error;
    // remove() returns false without an error when the file does not exist, so a file already gone
    // is not logged.
    if (!std::filesystem::remove(path, error) && error)
        USTD_LOG(ustd::log::kWarning, "shortcut %u: file not removed: %s (%s)", id, platform::log_name(path).c_str(),
                 error.message().c_str());
}

}  // namespace

std::vector<DeskTopShortCutStore::OwedFile> DeskTopShortCutStore::take_removals_locked(const std::vector<WireItem>& items) {
    // The server holds no item of that id: nothing it hands out needs the file any more.
    std::vector<OwedFile> removals;
    // Whether the removal was marked sent does not matter here; the server's list alone decides.
    // Replacements are skipped, since sent() or drop_edits() settles those.
    for (auto file = owed_files_.begin(); file != owed_files_.end();) {
        if (file->staged.empty() && !listed_in(items, file->id)) {
            removals.push_back(std::move(*file));
            file = owed_files_.erase(file);
        } else {
            ++file;
        }
    }
    return removals;
}

void DeskTopShortCutStore::remove_files(const std::vector<OwedFile>& removals) {
    for (const OwedFile& file : removals) remove_file(file.id, file.path);
}

void DeskTopShortCutStore::place_staged_files(const std::vector<WireItem>& items) {
    std::lock_guard<std::mutex> guard(items_lock_);
    sending_ = true;
    answered_ = false;
    for (OwedFile& file : owed_files_) {
        // Marked before the list leaves: the server's answer may come before sent() runs.
        if (file.staged.empty()) file.sending = !file.sent && !listed_in(items, file.id);
        // A staged file whose item is not in this list stays where it is, and sent() deletes it.
        // One already placed must not be moved again, as its staged name no longer exists.
        if (file.staged.empty() || file.placed || !listed_in(items, file.id)) continue;
        std::error_code error;
        // With no file at the path yet, as for a new icon, set_aside stays false and there is
        // nothing to restore later.
        file.set_aside = std::filesystem::exists(file.path, error) && move_file(file.id, file.path, set_aside_path(file.path));
        file.placed = move_file(file.id, file.staged, file.path);
        // If the new file could not be moved in, the old one goes back so the server still finds
        // an icon. set_aside turns false only when that move succeeds.
        if (!file.placed && file.set_aside) file.set_aside = !move_file(file.id, set_aside_path(file.path), file.path);
    }
}

void DeskTopShortCutStore::unplace_staged_files() {
    std::lock_guard<std::mutex> guard(items_lock_);
    sending_ = false;
    for (OwedFile& file : owed_files_) {
        file.sending = false;
        if (!file.placed) continue;
        // The new file has to leave the path before its predecessor returns, or the rename would
        // overwrite it. If this move fails, placed stays true and the predecessor is left aside.
        file.placed = !move_file(file.id, file.path, file.staged);
        if (!file.placed && file.set_aside) file.set_aside = !move_file(file.id, set_aside_path(file.path), file.path);
    }
}

void DeskTopShortCutStore::sent(const std::vector<WireItem>& items) {
    std::vector<OwedFile> owed;
    {
        std::lock_guard<std::mutex> items_guard(items_lock_);
        std::lock_guard<std::mutex> groups_guard(groups_lock_);
        // The answer overtook this call. Removals it confirmed have already left owed_files_ in
        // take_server_list.
        if (answered_) {
            const std::vector<WireItem> stored = server_;  // the server's answer, newer than the send
            replace_locked(stored);
        } else {
            // items_ and groups_ are left alone, so an edit made after the list was exported still
            // differs from server_ and is reported by has_edits().
            server_ = items;
        }
        held_ = sending_ = answered_ = false;
        // The queue is emptied and only removals still waiting are put back; replacements end with
        // this send and are settled below, outside the locks.
        owed.swap(owed_files_);
        // A removal waits for a list of the server's that shows its item gone; one whose item
        // the list holds (the server keeps it) is given up with its file kept.
        for (OwedFile& file : owed) {
            // A removal sent earlier stays queued even if this list holds the id, because it still
            // waits for the server's word. One never sent is dropped when the list holds its item.
            if (!file.staged.empty() || (!file.sent && listed_in(items, file.id))) continue;
            file.sending = false;
            file.sent = true;
            owed_files_.push_back(file);
        }
    }
    for (const OwedFile& file : owed) {
        if (file.staged.empty()) continue;
        // The list has left with the new file in place, so the old one is no longer needed for
        // unplace_staged_files.
        if (file.set_aside) remove_file(file.id, set_aside_path(file.path));
        if (file.placed) continue;
        // Staged for an item the list dropped (or one place_staged_files could not move).
        if (listed_in(items, file.id)) move_file(file.id, file.staged, file.path);
        else remove_file(file.id, file.staged);
    }
}

// Unsent removals are forgotten, which is what keeps the icons of the restored items on disk.
void DeskTopShortCutStore::drop_edits() {
    std::vector<OwedFile> owed;
    {
        std::lock_guard<std::mutex> items_guard(items_lock_);
        std::lock_guard<std::mutex> groups_guard(groups_lock_);
        const std::vector<WireItem> server = server_;
        replace_locked(server);
        held_ = false;
        owed.swap(owed_files_);
        // Removals a list that left owes stay: they follow the server's next list.
        for (const OwedFile& file : owed) {
            if (file.sent) owed_files_.push_back(file);
        }
    }
    // The deleted items are back with their files; staged files are given up.
    for (const OwedFile& file : owed) {
        std::error_code error;
        // A staged file that is already gone is no error, and a failed delete does not stop the
        // loop.
        if (!file.staged.empty()) std::filesystem::remove(file.staged, error);
    }
}

void DeskTopShortCutStore::remove_file_once_sent(uint32_t id, std::string path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(items_lock_);
    // Deleting the same item twice queues its file once. A staged replacement for the same path
    // does not count as a match, as it is a different kind of debt.
    const bool known = std::any_of(owed_files_.begin(), owed_files_.end(),
                                   [&](const OwedFile& f) { return f.id == id && f.staged.empty() && f.path == path; });
    // The empty third field is the staged name, which makes this entry a removal.
    if (!known) owed_files_.push_back({id, std::move(path), {}});
}

void DeskTopShortCutStore::replace_file_once_sent(uint32_t id, std::string path, std::string staged) {
    if (path.empty() || staged.empty()) return;
    std::string replaced;
    {
        std::lock_guard<std::mutex> guard(items_lock_);
        // Placed entries are passed over: their file is already at the path for a running send, so
        // a save made meanwhile needs an entry of its own.
        const auto earlier = std::find_if(owed_files_.begin(), owed_files_.end(), [&](const OwedFile& f) {
            return !f.staged.empty() && !f.placed && f.path == path;
        });
        if (earlier == owed_files_.end()) {
            owed_files_.push_back({id, std::move(path), std::move(staged)});
        } else if (earlier->staged != staged) {
            // Reached only when the names differ. With the same name the new save has overwritten
            // the old file, and deleting it would lose the new icon.
            replaced = std::move(earlier->staged);  // the earlier save's file, owed to nobody now
            earlier->id = id;
            earlier->staged = std::move(staged);
        }
    }
    if (!replaced.empty()) remove_file(id, replaced);
}

std::string DeskTopShortCutStore::staged_file(const std::string& path) {
    std::lock_guard<std::mutex> guard(items_lock_);
    for (const OwedFile& file : owed_files_) {
        // A placed file is left out because it now lies at the path itself, where a reader finds
        // it without help.
        if (!file.staged.empty() && !file.placed && file.path == path) return file.staged;
    }
    return {};
}

std::vector<DeskTopShortCutStore::OwedFile> DeskTopShortCutStore::files_owed() {
    std::lock_guard<std::mutex> guard(items_lock_);
    // Returns a copy, so the caller can walk it without the lock while the queue changes.
    return owed_files_;
}

// Compares contents instead of tracking changes, so an edit that is undone by hand no longer
// counts. A group without entries does not appear in an export and makes no difference.
bool DeskTopShortCutStore::has_edits() {
    std::lock_guard<std::mutex> items_guard(items_lock_);
    std::lock_guard<std::mutex> groups_guard(groups_lock_);
    std::vector<WireItem> now;
    export_locked(now);
    return !same_list(now, server_);
}

bool DeskTopShortCutStore::server_list_held() {
    std::lock_guard<std::mutex> guard(items_lock_);
    return held_;
}

void DeskTopShortCutStore::put_back(const std::vector<WireItem>& items) {
    std::lock_guard<std::mutex> items_guard(items_lock_);
    std::lock_guard<std::mutex> groups_guard(groups_lock_);
    // Owed files and the held flag are not touched, so undoing an edit here does not cancel file
    // work queued for it.
    replace_locked(items);
}

void DeskTopShortCutStore::add_item(uint32_t id, const ShortCutItem& item) {
    {
        std::lock_guard<std::mutex> guard(items_lock_);
        // Replaces an item that has the same id. The export takes the id from this key, not from
        // item.shortcut_id.
        items_[id] = item;
    }
    std::lock_guard<std::mutex> guard(highest_lock_);
    highest_id_ = std::max(highest_id_, id);
}

// Group entries for the id remain until remove_from_group or remove_from_all_groups is called. The
// export does not show them, since it starts from the items, but the group queries still do.
void DeskTopShortCutStore::delete_item(uint32_t id) {
    std::lock_guard<std::mutex> guard(items_lock_);
    items_.erase(id);
}

bool DeskTopShortCutStore::get_item(uint32_t id, ShortCutItem& out) {
    std::lock_guard<std::mutex> guard(items_lock_);
    return copy_found(items_, id, out);
}

// Adds to out without clearing it, and returns true even when nothing matches.
bool DeskTopShortCutStore::get_items_of_type(uint32_t type, std::map<uint32_t, ShortCutItem>& out) {
    std::lock_guard<std::mutex> guard(items_lock_);
    for (const auto& entry : items_) {
        if (entry.second.shortcut_type == type) out[entry.first] = entry.second;
    }
    return true;
}

// out is left unchanged when the result is false.
bool DeskTopShortCutStore::find_app_item(uint32_t type, uint32_t /*unused*/, uint32_t app_type, uint32_t app_id,
                                         ShortCutItem& out) {
    std::lock_guard<std::mutex> guard(items_lock_);
    for (const auto& entry : items_) {
        const ShortCutItem& item = entry.second;
        if (item.shortcut_type == type && item.shortcut_sub_type == 0 && item.shortcut_app_type == app_type &&
            item.shortcut_app_id == app_id) {
            out = item;
            return true;
        }
    }
    return false;
}

void DeskTopShortCutStore::export_items(std::vector<WireItem>& out) {
    std::lock_guard<std::mutex> items_guard(items_lock_);
    std::lock_guard<std::mutex> groups_guard(groups_lock_);
    export_locked(out);
}

// Appends, so callers pass an empty vector. Items come out in ascending id order, which lets
// same_list compare two exports place by place.
void DeskTopShortCutStore::export_locked(std::vector<WireItem>& out) {
    for (const auto& entry : items_) {
        const ShortCutItem& item = entry.second;
        WireItem wire;
        wire.shortcut_id = entry.first;
        get_item_groups_locked(entry.first, wire.groups);
        wire.shortcut_type = item.shortcut_type;
        wire.shortcut_sub_type = item.shortcut_sub_type;
        wire.shortcut_name = item.shortcut_name;
        wire.shortcut_param = item.shortcut_param;
        wire.shortcut_app_type = item.shortcut_app_type;
        wire.shortcut_app_id = item.shortcut_app_id;
        out.push_back(std::move(wire));
    }
}

void DeskTopShortCutStore::get_item_groups(uint32_t id, std::vector<ShortCutGroupEntry>& out) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    get_item_groups_locked(id, out);
}

// Appends one entry per group that holds the id, in group name order; an item in no group adds
// nothing.
void DeskTopShortCutStore::get_item_groups_locked(uint32_t id, std::vector<ShortCutGroupEntry>& out) {
    for (const auto& group : groups_) {
        auto found = group.second.find(id);
        if (found != group.second.end()) out.push_back(found->second);
    }
}

void DeskTopShortCutStore::add_group_entry(const std::string& group, ShortCutGroupEntry entry) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    // Creates the group when the name is new.
    add_group_entry_locked(groups_[group], std::move(entry));
}

void DeskTopShortCutStore::add_group_entry_locked(GroupMap& entries, ShortCutGroupEntry entry) {
    if (entries.count(entry.shortcutgroup_id) != 0) return;  // the group keeps its entry and position
    bool taken = false;
    for (const auto& held : entries) taken = taken || held.second.shortcutgroup_pos == entry.shortcutgroup_pos;
    // An entry without a position, or with one in use, goes to the end: with positions 1, 2 and 3
    // held, a newcomer asking for 2 gets 4.
    if (entry.shortcutgroup_pos == 0 || taken) entry.shortcutgroup_pos = static_cast<uint32_t>(entries.size() + 1);
    entries[entry.shortcutgroup_id] = std::move(entry);
}

// Makes the group hold exactly these ids, while those already in it keep their relative order.
// With 7, 8 and 9 at 1, 2 and 3 and a new set of 7, 9 and 12 (position 0), 8 goes, 12 gets 3 and
// ties with 9, and renumbering gives 7, 9, 12 the positions 1, 2, 3.
void DeskTopShortCutStore::set_group_items(const std::string& group, const GroupMap& entries) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    GroupMap& held = groups_[group];
    for (auto it = held.begin(); it != held.end();) {
        // erase returns the next iterator; the erased one must not be advanced.
        it = entries.count(it->first) == 0 ? held.erase(it) : std::next(it);
    }
    for (const auto& entry : entries) add_group_entry_locked(held, entry.second);
    renumber_locked(held);
}

void DeskTopShortCutStore::remove_from_group(const std::string& group, uint32_t id) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    auto found = groups_.find(group);
    // The remaining entries keep their positions, so a gap stays until the group is renumbered. An
    // unknown group is not created.
    if (found != groups_.end()) found->second.erase(id);
}

void DeskTopShortCutStore::remove_from_all_groups(uint32_t id) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    for (auto& group : groups_) group.second.erase(id);
}

bool DeskTopShortCutStore::is_in_other_group(const std::string& group, uint32_t id) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    for (const auto& held : groups_) {
        // The map keys are case-sensitive, so "VIP" and "vip" can be two groups in it, yet here
        // they count as the same one.
        if (!platform::gbk::iequals(held.first, group) && held.second.count(id) != 0) return true;
    }
    return false;
}

// False means the group is unknown; a known group without entries gives true and adds nothing to
// out.
bool DeskTopShortCutStore::get_group_items(const std::string& group, GroupMap& out) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return false;
    for (const auto& entry : found->second) out[entry.first] = entry.second;
    return true;
}

bool DeskTopShortCutStore::get_group_items_by_pos(const std::string& group,
                                                  std::map<uint32_t, ShortCutGroupEntry>& out) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return false;
    // The position is the key here, so entries need distinct positions to all appear; renumbering
    // the group beforehand gives them that.
    for (const auto& entry : found->second) out[entry.second.shortcutgroup_pos] = entry.second;
    return true;
}

// Returns false and changes nothing when the group or id is unknown, or the entry is already at
// that end.
bool DeskTopShortCutStore::move_in_group(const std::string& group, uint32_t id, bool up) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return false;
    std::vector<ShortCutGroupEntry> ordered = by_position(found->second);
    size_t index = 0;
    while (index < ordered.size() && ordered[index].shortcutgroup_id != id) ++index;
    if (index == ordered.size()) return false;
    if (up ? index == 0 : index + 1 == ordered.size()) return false;
    const size_t other = up ? index - 1 : index + 1;
    // Only the two position values change hands, so gaps survive: with positions 1, 2 and 4,
    // moving the last one up gives it 2 and its neighbour 4. Equal positions would swap without
    // effect.
    std::swap(ordered[index].shortcutgroup_pos, ordered[other].shortcutgroup_pos);
    found->second.clear();
    for (const ShortCutGroupEntry& entry : ordered) found->second[entry.shortcutgroup_id] = entry;
    return true;
}

// Closes gaps and separates ties: ids 7, 9 and 12 at positions 2, 5 and 5 end at 1, 2 and 3. The
// entries are copied out first because the map is emptied and refilled.
void DeskTopShortCutStore::renumber_locked(GroupMap& entries) {
    std::vector<ShortCutGroupEntry> ordered = by_position(entries);
    entries.clear();
    uint32_t position = 1;
    for (ShortCutGroupEntry& entry : ordered) {
        entry.shortcutgroup_pos = position++;
        entries[entry.shortcutgroup_id] = entry;
    }
}

void DeskTopShortCutStore::renumber_group(const std::string& group) {
    std::lock_guard<std::mutex> guard(groups_lock_);
    auto found = groups_.find(group);
    if (found != groups_.end()) renumber_locked(found->second);
}

void DeskTopShortCutStore::renumber_all_groups() {
    std::lock_guard<std::mutex> guard(groups_lock_);
    for (auto& group : groups_) renumber_locked(group.second);
}

// Covers every item id the store has held, deleted ones included, so a higher number has not been
// used by an item here. It is 0 while no item has been stored.
uint32_t DeskTopShortCutStore::highest_id() {
    std::lock_guard<std::mutex> guard(highest_lock_);
    return highest_id_;
}

}  // namespace cy::bv
