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

constexpr size_t kMaxFileBytes = 16u << 20;

// One lock per file, keyed by the absolute normal form of its path; never removed (the server
// uses a handful of ini files).
std::mutex& lock_for(const std::string& path) {
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    std::string key = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
    if (ec || key.empty()) key = path;
    std::lock_guard<std::mutex> guard(table_lock);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<IniDocument> load(const std::string& path) {
    auto bytes = read_file(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    return IniDocument(*bytes);
}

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
    IniDocument doc(bytes ? *bytes : std::string());
    if (!edit(doc)) return true;
    ReplaceOptions options;
    options.new_file_mode = 0600;
    return replace_file(path, doc.serialize(), options, reason);
}

bool check_names(std::string_view section, std::string_view key, std::string* reason) {
    if (const char* why = IniDocument::check_name(section)) {
        set_reason(reason, why);
        return false;
    }
    if (const char* why = IniDocument::check_name(key)) {
        set_reason(reason, why);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> find_string(const std::string& path, std::string_view section,
                                       std::string_view key) {
    return read_with(path, [&](const IniDocument& doc) { return doc.get(section, key); });
}

std::string read_string(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view def) {
    auto value = find_string(path, section, key);
    return value ? *value : std::string(def);
}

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
        if (n > int64_t{1} << 31) n = int64_t{1} << 31;
    }
    if (negative) n = -n;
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
    if (!check_names(section, key, reason)) return false;
    if (const char* why = IniDocument::check_value(value)) {
        set_reason(reason, why);
        return false;
    }
    return edit_file(path, reason, [&](IniDocument& doc) {
        doc.set(section, key, value);
        return true;
    });
}

bool write_int(const std::string& path, std::string_view section, std::string_view key, int32_t value,
               std::string* reason) {
    return write_string(path, section, key, std::to_string(value), reason);
}

bool delete_key(const std::string& path, std::string_view section, std::string_view key,
                std::string* reason) {
    if (!check_names(section, key, reason)) return false;
    return edit_file(path, reason, [&](IniDocument& doc) { return doc.erase_key(section, key); });
}

bool delete_section(const std::string& path, std::string_view section, std::string* reason) {
    if (const char* why = IniDocument::check_name(section)) {
        set_reason(reason, why);
        return false;
    }
    return edit_file(path, reason, [&](IniDocument& doc) { return doc.erase_section(section); });
}

bool write_section(const std::string& path, std::string_view section, const Entries& entries,
                   std::string* reason) {
    if (const char* why = IniDocument::check_name(section)) {
        set_reason(reason, why);
        return false;
    }
    for (auto& [key, value] : entries) {
        const char* why = IniDocument::check_name(key);
        if (!why) why = IniDocument::check_value(value);
        if (why) {
            set_reason(reason, why);
            return false;
        }
    }
    return edit_file(path, reason, [&](IniDocument& doc) {
        doc.replace_section(section, entries);
        return true;
    });
}

}  // namespace platform::ini
