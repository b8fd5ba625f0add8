#pragma once
// One driver store folder (one target system) and its two index files: PnpFirst.xml maps a
// PCI device to its card name and package id, PnpSecond.xml lists the packages (registry
// files, service, load-order group, driver files; paths relative to the store folder with
// backslashes). The tables in memory are the authority between saves.
//
// Files are read and written through the shared codec (package/pnpidx). A save writes a
// temporary file and renames it over the old one, so a failed or interrupted save leaves the
// previous index whole. An index file that cannot be read or parsed is renamed aside
// ("<name>.unreadable-<n>") and reported, never overwritten by an empty one.
//
// Not thread-safe: used by one thread at a time (the network-card page's UI thread, or the
// import worker while the import dialog waits for it).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "pnpidx/pnp_hwid.h"

namespace netcard {

struct PnpFirstEntry {
    uint32_t ven_dev = 0;
    uint32_t subsys = 0;
    uint32_t revision = 0;
    std::string name;  // NetworkCarName
    uint32_t id = 0;   // package id
    bool operator==(const PnpFirstEntry&) const = default;
};

struct PnpSecondEntry {
    static constexpr uint32_t kNewId = 100000;  // a new package until the store numbers it
    uint32_t id = kNewId;
    std::vector<std::string> reg_files;  // the total registry file first
    std::string server_name;
    std::string group_name;
    std::vector<std::string> files;
    bool operator==(const PnpSecondEntry&) const = default;
    // Same registry files, service, group and files (names ignoring case); the id aside.
    bool SameContent(const PnpSecondEntry& other) const;
};

class PnpIndexStore {
public:
    PnpIndexStore(std::string folder, int os_code);

    // The native store folder given at construction.
    const std::string& GetFolder() const { return folder_; }
    int OsCode() const { return os_code_; }

    // Read the index file into the table. A missing file is an empty index (true). false when
    // the file was unreadable or malformed (set aside, the table empty) or when an entry lacks
    // a required child or holds an overlong text (the entries before it stay); LastError says
    // which.
    bool LoadFirst();
    bool LoadSecond();
    // Write the table; false (old file intact) when a text is too long or the write fails, or
    // when an unreadable file could not be set aside and would be lost. Neither file is written
    // while the last load of either one stopped part way with the file still in place: the
    // tables are then partial, and saving them would cut or empty an index (or leave the pair
    // out of step). A file set aside counts as read: its table is empty, the file kept.
    bool SaveFirst();
    bool SaveSecond();
    // Whether both tables hold what their files hold (true before any load).
    bool LoadedWhole() const { return !first_incomplete_ && !second_incomplete_; }
    const std::string& LastError() const { return last_error_; }

    bool FindFirst(const std::string& hwid, PnpFirstEntry* entry) const;
    bool FindSecond(uint32_t id, PnpSecondEntry* package) const;
    bool FindSecondFor(const std::string& hwid, PnpSecondEntry* package) const;
    // All index entries in table order; false, list untouched, when the table is empty.
    bool ListFirst(std::vector<PnpFirstEntry>* list) const;
    const std::map<std::string, PnpFirstEntry>& FirstTable() const { return first_; }
    const std::vector<PnpSecondEntry>& SecondList() const { return second_; }

    // Enters the device with its package: an equal package keeps its id, a new one gets the
    // last id + 1; an old package of the device that nothing else refers to leaves the list
    // (its files stay). Memory only.
    void Update(const std::string& hwid, PnpFirstEntry entry, PnpSecondEntry* package);
    // Erases the device; *package gets its package and *package_dropped says whether the
    // package left the list (no other device refers to it). false when the device is not
    // there, or its package is missing (the device entry is erased all the same). Memory only.
    bool Remove(const std::string& hwid, PnpSecondEntry* package, bool* package_dropped);
    // Whether any package of the list names the relative path (ignoring case).
    bool FileInUse(const std::string& relative) const;

    // Native path of a path relative to the store (backslashes); false for one that leaves it.
    bool NativePath(const std::string& relative, std::string* native, std::string* reason) const;

    // Every file the store writes goes through this step (tests make it fail).
    void SetWriteStep(platform::WriteStep step) { write_step_ = std::move(step); }
    const platform::WriteStep& WriteStep() const { return write_step_; }

    // The tables as a whole, for undoing a change whose save failed.
    struct Snapshot {
        std::map<std::string, PnpFirstEntry> first;
        std::vector<PnpSecondEntry> second;
    };
    Snapshot TakeSnapshot() const { return {first_, second_}; }
    void Restore(Snapshot snapshot);

private:
    bool ReadIndexFile(const char* name, std::string* bytes, bool* blocked);
    // Reads and decodes one index file; a file that does not parse is set aside.
    template <class View>
    bool ReadView(const char* name, bool (*decode)(std::string_view, View*, std::string*), View* view, bool* blocked);
    bool SetAside(const std::string& path, bool* blocked);
    bool WriteIndexFile(const char* name, const std::string& bytes, bool blocked);

    std::string folder_;
    int os_code_;
    std::map<std::string, PnpFirstEntry> first_;  // by hardware-id text, byte order
    std::vector<PnpSecondEntry> second_;         // file order
    bool first_blocked_ = false;   // unreadable PnpFirst.xml still in place: never overwrite it
    bool second_blocked_ = false;
    bool first_incomplete_ = false;   // the last LoadFirst stopped part way: first_ is not the file
    bool second_incomplete_ = false;
    std::string last_error_;
    platform::WriteStep write_step_;
};

}  // namespace netcard
