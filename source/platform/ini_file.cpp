/*
 * Reads and edits ini files, loading the whole document anew for each operation while a mutex for
 * that file is held. Reads go through read_with, which runs a query on the loaded document. Edits
 * go through edit_file, which loads, changes and replaces the file under one hold of the lock, so
 * threads editing the same file do not lose each other's changes. A Changes list gathers edits
 * without touching the disk; write_changes then checks them and applies them with a single
 * replacement of the file. The mutexes order the threads of this process only.
 */
#include "platform/ini_file.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/ini_document.h"

namespace platform::ini {
namespace {

// 16 MiB (16 * 1048576 bytes), the same limit for reading and for editing.
constexpr size_t kMaxFileBytes = 16u << 20;

// One lock per file, keyed by the absolute normal form of its path; never removed (the server
// uses a handful of ini files).
std::mutex& lock_for(const std::string& path) {
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist yet, so a file about to be created
    // has a key too. Spellings such as a.ini and ./a.ini meet on one lock.
    std::string key = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
    if (ec || key.empty()) key = path;
    std::lock_guard<std::mutex> guard(table_lock);
    auto& slot = table[key];
    // The mutex lives on the heap and its entry stays, so the reference stays valid after guard is
    // gone and the map has grown.
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// A missing file and an unreadable one both give nullopt here; edit_file has to tell them apart
// and so calls read_file itself.
std::optional<IniDocument> load(const std::string& path) {
    auto bytes = read_file(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    return IniDocument(*bytes);
}

// The document dies when this returns, so a query must return data that owns its contents, not
// views into it. The mutex is not recursive: a query must not read or write the same file through
// these functions.
template <typename Query>
auto read_with(const std::string& path, Query query) {
    std::lock_guard<std::mutex> guard(lock_for(path));
    auto doc = load(path);
    return query(doc ? *doc : IniDocument());
}

void set_reason(std::string* reason, const char* text) {
    if (reason) *reason = text;
}

// Loads, edits and writes back the file under its lock. The edit returns whether it changed
// anything; an unchanged document is not written. A file that exists but cannot be read is
// never replaced.
template <typename Edit>
bool edit_file(const std::string& path, std::string* reason, Edit edit) {
    std::lock_guard<std::mutex> guard(lock_for(path));
    bool missing = false;
    auto bytes = read_file(path, kMaxFileBytes, &missing);
    if (!bytes && !missing) {
        set_reason(reason, "file exists but cannot be read");
        return false;
    }
    // A missing file is edited as an empty document and created by the replacement below.
    IniDocument doc(bytes ? *bytes : std::string());
    // No change counts as success, and a missing file is then not created.
    if (!edit(doc)) return true;
    ReplaceOptions options;
    // Octal 0600: only the owner may read and write a newly created file.
    options.new_file_mode = 0600;
    return replace_file(path, doc.serialize(), options, reason);
}

// The reason and the name it refuses (a refused value is named by its key: it may be a secret).
bool refuse(std::string* reason, const char* why, std::string_view text) {
    if (reason) *reason = std::string(why) + ": \"" + std::string(text) + "\"";
    return false;
}

}  // namespace

std::optional<std::string> find_string(const std::string& path, std::string_view section,
                                       std::string_view key) {
    return read_with(path, [&](const IniDocument& doc) { return doc.get(section, key); });
}

std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view def) {
    // The default stands in only for an absent value; a key that is present with empty text gives
    // the empty text.
    auto value = find_string(path, section, key);
    return value ? *value : std::string(def);
}

// The default is used only when the key has no value. Text is read up to the first non-digit, so
// "12abc" gives 12 and "abc" gives 0, not def.
int32_t read_int(const std::string& path, std::string_view section, std::string_view key, int32_t def) {
    auto value = find_string(path, section, key);
    if (!value) return def;
    // atoi without its undefined overflow: saturate at the int32 limits.
    const char* p = value->c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Clamping at every digit keeps the next n * 10 + 9 far inside int64. The limit is
        // 2147483648 rather than INT32_MAX so that "-2147483648" still comes out exact.
        if (n > int64_t{1} << 31) n = int64_t{1} << 31;
    }
    if (negative) n = -n;
    // Only the positive side can be one too large: "99999999999" is clamped to 2147483648 above
    // and becomes 2147483647 here. The lowest negative value, -2147483648, fits.
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(n);
}

std::vector<std::string> read_section_keys(const std::string& path, std::string_view section) {
    return read_with(path, [&](const IniDocument& doc) { return doc.keys(section); });
}

Entries read_section(const std::string& path, std::string_view section) {
    return read_with(path, [&](const IniDocument& doc) { return doc.entries(section); });
}

std::vector<std::string> read_section_names(const std::string& path) {
    return read_with(path, [&](const IniDocument& doc) { return doc.sections(); });
}

bool write_string(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value, std::string* reason) {
    return write_changes(path, Changes().set(std::string(section), std::string(key), std::string(value)), reason);
}

bool write_int(const std::string& path, std::string_view section, std::string_view key, int32_t value,
               std::string* reason) {
    return write_string(path, section, key, std::to_string(value), reason);
}

// Changes has no kind for erasing a single key, so this checks the names itself before it goes to
// edit_file.
bool delete_key(const std::string& path, std::string_view section, std::string_view key,
                std::string* reason) {
    if (const char* why = IniDocument::check_section_name(section)) return refuse(reason, why, section);
    if (const char* why = IniDocument::check_key_name(key)) return refuse(reason, why, key);
    return edit_file(path, reason, [&](IniDocument& doc) { return doc.erase_key(section, key); });
}

bool delete_section(const std::string& path, std::string_view section, std::string* reason) {
    return write_changes(path, Changes().erase_section(std::string(section)), reason);
}

// An empty entries list is still passed on as a replacement here, unlike in Changes::section,
// which turns it into an erase.
bool write_section(const std::string& path, std::string_view section, const Entries& entries,
                   std::string* reason) {
    return write_changes(path, Changes().replace_section(std::string(section), entries), reason);
}

// Only records the edit; names and values are checked when write_changes runs. Returning *this
// lets calls be chained, and their order is the order of application.
Changes& Changes::set(std::string section, std::string key, std::string value) {
    list_.push_back({Kind::kSet, std::move(section), std::move(key), std::move(value), {}});
    return *this;
}

Changes& Changes::replace_section(std::string section, Entries entries) {
    list_.push_back({Kind::kReplaceSection, std::move(section), {}, {}, std::move(entries)});
    return *this;
}

Changes& Changes::erase_section(std::string section) {
    list_.push_back({Kind::kEraseSection, std::move(section), {}, {}, {}});
    return *this;
}

Changes& Changes::section(std::string section, Entries entries) {
    return entries.empty() ? erase_section(std::move(section)) : replace_section(std::move(section), std::move(entries));
}

// Changes are applied in list order to one document, so a later change works on the result of the
// earlier ones.
bool write_changes(const std::string& path, const Changes& changes, std::string* reason) {
    // Every name and value is checked before the file is read, so a refusal changes nothing.
    for (const Changes::Change& c : changes.list_) {
        if (const char* why = IniDocument::check_section_name(c.section)) return refuse(reason, why, c.section);
        if (c.kind == Changes::Kind::kSet) {
            if (const char* why = IniDocument::check_key_name(c.key)) return refuse(reason, why, c.key);
            if (const char* why = IniDocument::check_value(c.value)) return refuse(reason, why, c.key);
        }
        // Only a section replacement carries entries; for the other kinds this loop has nothing to
        // do.
        for (const auto& [key, value] : c.entries) {
            if (const char* why = IniDocument::check_key_name(key)) return refuse(reason, why, key);
            if (const char* why = IniDocument::check_value(value)) return refuse(reason, why, key);
        }
    }
    return edit_file(path, reason, [&](IniDocument& doc) {
        bool changed = false;
        for (const Changes::Change& c : changes.list_) {
            switch (c.kind) {
                // Setting and replacing count as a change even if the new text equals the old, so
                // the file is written again.
                case Changes::Kind::kSet: doc.set(c.section, c.key, c.value); changed = true; break;
                case Changes::Kind::kReplaceSection: doc.replace_section(c.section, c.entries); changed = true; break;
                // erase_section stands left of || so that it runs even when changed is already
                // true; the other way round the erase would be skipped.
                case Changes::Kind::kEraseSection: changed = doc.erase_section(c.section) || changed; break;
            }
        }
        return changed;
    });
}

}  // namespace platform::ini
