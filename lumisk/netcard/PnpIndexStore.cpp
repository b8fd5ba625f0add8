/*
 * Loads, edits and saves the two index tables of one store folder. A load runs from ReadIndexFile
 * through the codec's decoder in ReadView to the field checks of LoadFirst or LoadSecond; a save
 * runs through the encoder to WriteIndexFile. The package id links first_ to second_, and Update
 * and Remove drop a package that loses its last device. These two change memory alone, so a caller
 * then saves both tables or goes back with Restore. The blocked and incomplete flags left by the
 * loads decide whether WriteIndexFile may write.
 */
#include "netcard/PnpIndexStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "pnpidx/pnp_index_codec.h"
#include "ustd/log.h"

namespace netcard {
namespace {

// 64 * 1024 * 1024 = 67,108,864 bytes, the limit handed to read_file for one index file.
constexpr size_t kMaxIndexBytes = 64u << 20;

// Position counts: {a, b} and {b, a} differ. The order carries meaning, as the total registry file
// stands first.
bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!platform::gbk::iequals(a[i], b[i])) return false;
    return true;
}

// Counts bytes and includes the limit: with 127, a text of 127 bytes passes and one of 128 does
// not.
bool fits(const std::string& text, size_t limit) {
    return text.size() <= limit;
}

}  // namespace

// Update uses this to let devices with equal packages share one id, so a field left out here would
// merge packages that differ in it.
bool PnpSecondEntry::SameContent(const PnpSecondEntry& other) const {
    return same_names(reg_files, other.reg_files) && platform::gbk::iequals(server_name, other.server_name) &&
           platform::gbk::iequals(group_name, other.group_name) && same_names(files, other.files);
}

// Trailing slashes go, so that adding "/" and a file name gives one separator: "/srv/pnp//"
// becomes "/srv/pnp", while "/" alone stays. Nothing is loaded here; both tables start empty.
PnpIndexStore::PnpIndexStore(std::string folder, int os_code) : folder_(std::move(folder)), os_code_(os_code) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

// On success *blocked is false and the name is free for a new index; otherwise the file is still
// in place and *blocked makes the saves refuse.
bool PnpIndexStore::SetAside(const std::string& path, bool* blocked) {
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = path + ".unreadable-" + std::to_string(n);
        struct stat st;
        // rename would replace an existing target, so a taken number is skipped and earlier copies
        // survive. lstat also sees a symbolic link whose target is gone.
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            USTD_LOG(ustd::log::kError, "pnp index unreadable, set aside as %s",
                     platform::log_name(aside).c_str());
            *blocked = false;
            return true;
        }
        // Other numbers lie in the same folder, so after one failed rename no further ones are
        // tried.
        break;
    }
    USTD_LOG(ustd::log::kError, "pnp index unreadable and cannot be set aside, left in place:%s:%s",
             platform::log_name(path).c_str(), std::strerror(errno));
    *blocked = true;
    return false;
}

// Three outcomes: content read (true), file missing (true with empty bytes, which the decoder then
// gets), or unreadable (false, after an attempt to set the file aside).
bool PnpIndexStore::ReadIndexFile(const char* name, std::string* bytes, bool* blocked) {
    const std::string path = folder_ + "/" + name;
    bool missing = false;
    std::optional<std::string> text = platform::read_file(path, kMaxIndexBytes, &missing);
    *blocked = false;
    if (text) {
        *bytes = std::move(*text);
        return true;
    }
    bytes->clear();
    if (missing) return true;
    last_error_ = std::string(name) + " cannot be read";
    SetAside(path, blocked);
    return false;
}

// Both loads share this path, with the decoder passed as a function pointer. On false, last_error_
// holds the reason and *blocked tells whether the bad file is still in place.
template <class View>
bool PnpIndexStore::ReadView(const char* name, bool (*decode)(std::string_view, View*, std::string*), View* view,
                             bool* blocked) {
    std::string bytes;
    if (!ReadIndexFile(name, &bytes, blocked)) return false;
    std::string reason;
    // A file that was read but does not parse is treated like an unreadable one: it is moved away
    // before a save could replace it.
    if (decode(bytes, view, &reason)) return true;
    last_error_ = std::string(name) + " is not well-formed: " + reason;
    SetAside(folder_ + "/" + name, blocked);
    return false;
}

bool PnpIndexStore::LoadFirst() {
    first_.clear();
    last_error_.clear();
    // Set before reading and cleared at the very end, so each early return in the record loop
    // leaves it true and keeps both saves locked.
    first_incomplete_ = true;
    pkt::pnpidx::FirstIndexView view;
    if (!ReadView("PnpFirst.xml", &pkt::pnpidx::DecodeFirstIndex, &view, &first_blocked_)) {
        first_incomplete_ = first_blocked_;  // a file set aside is kept whole beside the empty table
        return false;
    }
    // A bad record ends the load without setting the file aside. The entries before it stay usable
    // for lookups, but the flag stays true, so the partial table cannot replace the complete file.
    for (const pkt::pnpidx::FirstRecordView& r : view.records) {
        if (!r.ven_dev || !r.subsys || !r.revision || !r.id || !r.name) {
            last_error_ = "PnpFirst.xml: an entry lacks a child";
            return false;
        }
        if (!fits(*r.name, pkt::pnpidx::kMaxNameBytes)) {
            last_error_ = "PnpFirst.xml: NetworkCarName longer than 127 bytes";
            return false;
        }
        PnpFirstEntry e{*r.ven_dev, *r.subsys, *r.revision, *r.name, *r.id};
        // The key is rebuilt from the three numbers, so lookups must use the text form
        // FormatHwIdText produces. If two records give the same key, the later one replaces the
        // earlier.
        first_[pkt::pnpidx::FormatHwIdText({e.ven_dev, e.subsys, e.revision})] = std::move(e);
    }
    first_incomplete_ = false;
    return true;
}

bool PnpIndexStore::LoadSecond() {
    second_.clear();
    last_error_.clear();
    second_incomplete_ = true;
    pkt::pnpidx::SecondIndexView view;
    if (!ReadView("PnpSecond.xml", &pkt::pnpidx::DecodeSecondIndex, &view, &second_blocked_)) {
        // As in LoadFirst: after a successful set-aside blocked is false, so the empty table
        // counts as whole and may be saved under the free name.
        second_incomplete_ = second_blocked_;
        return false;
    }
    const auto fail = [&](const char* what) {
        last_error_ = std::string("PnpSecond.xml: ") + what;
        return false;
    };
    for (const pkt::pnpidx::SecondRecordView& r : view.records) {
        if (!r.id) return fail("an entry lacks its ID");
        PnpSecondEntry p;
        p.id = *r.id;
        // A child without text becomes an empty name instead of an error, which keeps the
        // positions of the names after it.
        for (const pkt::pnpidx::NamedText& f : r.reg_files) {
            const std::string text = f.text.value_or("");
            if (!fits(text, pkt::pnpidx::kMaxNameBytes)) return fail("RegFileName longer than 127 bytes");
            p.reg_files.push_back(text);
        }
        // Only the first DevInfor is read. A record without one is valid and yields a package with
        // empty service and group names and no driver files.
        if (!r.dev_infos.empty()) {
            const pkt::pnpidx::DevInforView& info = r.dev_infos.front();
            if (!info.server_name || !info.group_name) return fail("DevInfor lacks ServerName or GroupName");
            // Both names may have up to 127 bytes here, more than the 14 and 30 that
            // FillIndexEntries allows for new packages, so longer ones in an existing index still
            // load.
            if (!fits(*info.server_name, pkt::pnpidx::kMaxNameBytes) || !fits(*info.group_name, pkt::pnpidx::kMaxNameBytes))
                return fail("ServerName or GroupName longer than 127 bytes");
            p.server_name = *info.server_name;
            p.group_name = *info.group_name;
            for (const pkt::pnpidx::NamedText& f : info.files) {
                const std::string text = f.text.value_or("");
                if (!fits(text, pkt::pnpidx::kMaxNameBytes)) return fail("FileName longer than 127 bytes");
                p.files.push_back(text);
            }
        }
        second_.push_back(std::move(p));
    }
    second_incomplete_ = false;
    return true;
}

bool PnpIndexStore::WriteIndexFile(const char* name, const std::string& bytes, bool blocked) {
    const std::string path = folder_ + "/" + name;
    // Checks the flags of both loads, not just that of the file being written: a partial
    // PnpSecond.xml also stops PnpFirst.xml, since the ids in one refer to the other.
    if (!LoadedWhole()) {
        last_error_ = std::string(name) + " not written: the store's index files were not read whole";
        return false;
    }
    if (blocked) {
        last_error_ = std::string(name) + " is unreadable and was not set aside; not overwritten";
        return false;
    }
    platform::ReplaceOptions options;
    options.write_step = write_step_;
    std::string reason;
    if (!platform::replace_file(path, bytes, options, &reason)) {
        last_error_ = std::string(name) + " not written: " + reason;
        USTD_LOG(ustd::log::kError, "pnp index save failed:%s:%s", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

// Records go out in the byte order of the hardware-id text, the order of the map. Encoding
// finishes before the file is touched, so a refused text leaves the old file alone.
bool PnpIndexStore::SaveFirst() {
    std::vector<pkt::pnpidx::FirstRecord> records;
    for (const auto& [key, e] : first_) records.push_back({e.ven_dev, e.subsys, e.revision, e.name, e.id});
    std::string bytes, reason;
    if (!pkt::pnpidx::EncodeFirstIndex(records, &bytes, &reason)) {
        last_error_ = "PnpFirst.xml not written: " + reason;
        return false;
    }
    return WriteIndexFile("PnpFirst.xml", bytes, first_blocked_);
}

// Keeps the list order, which matters after a reload: Update derives the next id from the last
// element.
bool PnpIndexStore::SaveSecond() {
    std::vector<pkt::pnpidx::SecondRecord> records;
    for (const PnpSecondEntry& p : second_) records.push_back({p.id, p.reg_files, p.server_name, p.group_name, p.files});
    std::string bytes, reason;
    if (!pkt::pnpidx::EncodeSecondIndex(records, &bytes, &reason)) {
        last_error_ = "PnpSecond.xml not written: " + reason;
        return false;
    }
    return WriteIndexFile("PnpSecond.xml", bytes, second_blocked_);
}

// Compares the text exactly, case included. On a miss *entry is left untouched.
bool PnpIndexStore::FindFirst(const std::string& hwid, PnpFirstEntry* entry) const {
    const auto it = first_.find(hwid);
    if (it == first_.end()) return false;
    *entry = it->second;
    return true;
}

// Takes the first package with this id and leaves *package untouched when there is none.
bool PnpIndexStore::FindSecond(uint32_t id, PnpSecondEntry* package) const {
    for (const PnpSecondEntry& p : second_) {
        if (p.id != id) continue;
        *package = p;
        return true;
    }
    return false;
}

// False covers two cases: the device is unknown, or its entry names an id that no package has.
bool PnpIndexStore::FindSecondFor(const std::string& hwid, PnpSecondEntry* package) const {
    PnpFirstEntry entry;
    return FindFirst(hwid, &entry) && FindSecond(entry.id, package);
}

bool PnpIndexStore::ListFirst(std::vector<PnpFirstEntry>* list) const {
    if (first_.empty()) return false;
    list->clear();
    for (const auto& [key, e] : first_) list->push_back(e);
    return true;
}

// Runs in three steps: find or number the package, point the device at it, then drop the device's
// former package if nothing uses it. On return package->id holds the final id.
void PnpIndexStore::Update(const std::string& hwid, PnpFirstEntry entry, PnpSecondEntry* package) {
    const PnpSecondEntry* same = nullptr;
    for (const PnpSecondEntry& p : second_) {
        // A package from an import still carries kNewId and is matched by content. The stored
        // package is kept as it is; only its id is taken over.
        if (p.id == package->id || p.SameContent(*package)) {
            same = &p;
            break;
        }
    }
    if (same) {
        package->id = same->id;
    } else {
        package->id = second_.empty() ? 0 : second_.back().id + 1;
        // Ids continue from the last element: a list with 0, 1 and 4 gives 5, an empty list starts
        // at 0. Gaps are not refilled.
        second_.push_back(*package);
    }
    const auto it = first_.find(hwid);
    if (it == first_.end()) {
        // The numbers come from hwid rather than from the entry, which FillIndexEntries filled
        // from the driver's match, so that they agree with the key. The parse result is not
        // checked here: hwid must already be valid, as ImportPnpDriver ensures.
        pkt::pnpidx::HwIds ids;
        pkt::pnpidx::ParseHwIdText(hwid, &ids);
        entry.ven_dev = ids.ven_dev;
        entry.subsys = ids.subsys;
        entry.revision = ids.revision;
        entry.id = package->id;
        first_.emplace(hwid, std::move(entry));
        return;
    }
    // The old id is saved before it is overwritten. The scan below then no longer counts this
    // device as a user of its former package.
    const uint32_t old_id = it->second.id;
    it->second.name = entry.name;
    it->second.id = package->id;
    if (old_id == package->id) return;
    for (const auto& [key, e] : first_)
        if (e.id == old_id) return;
    for (auto p = second_.begin(); p != second_.end(); ++p) {
        if (p->id != old_id) continue;
        // erase invalidates the iterator, so the loop has to end here.
        second_.erase(p);
        break;
    }
}

// The device is erased first, so the later scan finds other devices alone. When the package is
// missing, the entry is gone although the result is false; RemovePnpDriver detects this by the
// table size.
bool PnpIndexStore::Remove(const std::string& hwid, PnpSecondEntry* package, bool* package_dropped) {
    *package_dropped = false;
    const auto it = first_.find(hwid);
    if (it == first_.end()) return false;
    const uint32_t id = it->second.id;
    first_.erase(it);
    auto p = second_.begin();
    while (p != second_.end() && p->id != id) ++p;
    if (p == second_.end()) return false;
    *package = *p;
    // Another device still uses the package, so it stays listed and *package_dropped stays false;
    // the caller must then delete no files.
    for (const auto& [key, e] : first_)
        if (e.id == id) return true;
    second_.erase(p);
    *package_dropped = true;
    return true;
}

// Looks at the list as it is now, so for a removal it has to be called after the package was
// dropped, or the package's own files would count as in use.
bool PnpIndexStore::FileInUse(const std::string& relative) const {
    for (const PnpSecondEntry& p : second_) {
        for (const std::string& f : p.reg_files)
            if (platform::gbk::iequals(f, relative)) return true;
        for (const std::string& f : p.files)
            if (platform::gbk::iequals(f, relative)) return true;
    }
    return false;
}

// Index paths come from a file on disk, so each one is confined to folder_ before it is used for
// writing or deleting.
bool PnpIndexStore::NativePath(const std::string& relative, std::string* native, std::string* reason) const {
    return platform::confine_native(folder_, relative, native, reason);
}

// Replaces both tables together, because their ids refer to each other. Files, flags and
// last_error_ are not touched, so a PnpSecond.xml already saved has to be written again, as
// save_indexes does.
void PnpIndexStore::Restore(Snapshot snapshot) {
    first_ = std::move(snapshot.first);
    second_ = std::move(snapshot.second);
}

}  // namespace netcard
