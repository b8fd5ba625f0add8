/*
 * Codes the id-to-path map as nested length-prefixed records and keeps the live map in one
 * process-wide object backed by a file. load decodes the file into a local map and swaps it in; a
 * change is merged in memory first and then the whole map is encoded and written. Disk work runs
 * without mutex_, so readers of the map do not wait for it. The file path must be set first: load
 * and write both return false while it is empty.
 */
#include "dbcache/pkg_second_path.h"

#include <charconv>

#include "base/file_util.h"
#include "base/path_util.h"
#include "platform/atomic_file.h"
#include "platform/native_name.h"
#include "ustd/log.h"
#include "ustd/singleton.h"

namespace cybs::pkgsecondpath {

namespace {

// Equal to kIdKey without a clash: this key is looked up among the outer records, the other two
// only inside an outer record's bytes.
constexpr uint32_t kOuterKey = 1;
constexpr uint32_t kIdKey = 1;
constexpr uint32_t kPathKey = 2;
// Far above any real list (a few thousand packages with paths of at most a few hundred bytes).
constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

// Lowest byte first whatever the machine's own order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
}

// The caller must have checked that four bytes follow pos. The step through uint8_t keeps a byte
// of 0x80 or more from being sign-extended into the higher bits.
uint32_t get_u32(std::string_view data, size_t pos) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[pos])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[pos + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[pos + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[pos + 3])) << 24);
}

// Decimal digits only, within 32 bits (what the writer's "%u" produces).
bool parse_id(std::string_view text, uint32_t& id) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // Catches what the digit test cannot: 4294967295 passes, 4294967296 is out of range and fails.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), id);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

constinit ustd::SingletonHolder<PkgsecondpathInfo> g_instance;

}  // namespace

// The length field has 32 bits, so bytes must be shorter than 4 GiB or the stored length would be
// cut.
void serialize_entry(std::string& out, uint32_t key, std::string_view bytes) {
    put_u32(out, key);
    put_u32(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes.data(), bytes.size());
}

bool parse_entries(std::string_view data, std::multimap<uint32_t, std::string>& out) {
    size_t pos = 0;
    // pos never exceeds the size, so the subtraction cannot wrap. The length is likewise compared
    // with the bytes left rather than added to the position, where a huge length could overflow.
    while (data.size() - pos >= 4) {
        const uint32_t key = get_u32(data, pos);
        if (data.size() - pos - 4 < 4) return false;
        const uint32_t length = get_u32(data, pos + 4);
        const size_t body = pos + 8;
        if (data.size() - body < length) return false;
        out.emplace(key, std::string(data.substr(body, length)));
        pos = body + length;
    }
    // One to three stray bytes end the loop and give false here; empty data gives true.
    return pos == data.size();
}

// For id 7 and a four-character path the inner records take 8 + 1 and 8 + 4 bytes, so the outer
// one holds 21 and the file is 29 bytes long.
std::string encode_pkg_second_paths(const std::map<uint32_t, std::string>& paths) {
    std::string out;
    for (const auto& [id, path] : paths) {
        std::string inner;
        serialize_entry(inner, kIdKey, std::to_string(id));
        serialize_entry(inner, kPathKey, path);
        serialize_entry(out, kOuterKey, inner);
    }
    return out;
}

// Adds to out without clearing it, so the caller passes an empty map to get the file's content
// alone.
bool decode_pkg_second_paths(std::string_view data, std::map<uint32_t, std::string>& out) {
    std::multimap<uint32_t, std::string> outer;
    bool whole = parse_entries(data, outer);
    const auto range = outer.equal_range(kOuterKey);
    for (auto it = range.first; it != range.second; ++it) {
        std::multimap<uint32_t, std::string> inner;
        // Damage inside a block does not discard it: if the id record is whole and the path record
        // is cut, the id is kept with an empty path.
        if (!parse_entries(it->second, inner)) whole = false;
        const auto id_it = inner.find(kIdKey);
        uint32_t id = 0;
        if (id_it == inner.end() || !parse_id(id_it->second, id)) {
            whole = false;
            continue;
        }
        const auto path_it = inner.find(kPathKey);
        out[id] = path_it == inner.end() ? std::string() : path_it->second;
    }
    return whole;
}

PkgsecondpathInfo& PkgsecondpathInfo::instance() {
    return *g_instance.get();
}

void PkgsecondpathInfo::set_file_path(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    file_path_ = path;
}

std::string PkgsecondpathInfo::file_path() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return file_path_;
}

bool PkgsecondpathInfo::load() {
    const std::string path = file_path();
    if (path.empty()) return false;
    bool missing = false;
    const auto content = platform::read_file(path, kMaxFileBytes, &missing);
    // A missing file is not logged, only one that exists but cannot be read.
    if (!content) {
        if (!missing)
            USTD_LOG(ustd::log::kError, "read pkg second path file failed: %s",
                     platform::log_name(path).c_str());
        return false;
    }
    std::map<uint32_t, std::string> paths;
    if (!decode_pkg_second_paths(*content, paths)) {
        USTD_LOG(ustd::log::kWarning, "pkg second path file damaged, kept %u entries: %s",
                 static_cast<unsigned>(paths.size()), platform::log_name(path).c_str());
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // The old map is now in the local, which is destroyed after the guard, so its memory is freed
    // outside the lock.
    paths_.swap(paths);
    return true;
}

void PkgsecondpathInfo::set_pkg_second_path(const std::map<uint32_t, std::string>& paths) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [id, path] : paths) paths_[id] = path;
    }
    // Called after the block has released mutex_, because write locks it again and the mutex is
    // not recursive.
    write();
}

bool PkgsecondpathInfo::write() {
    // Held from before the copy until the file is replaced. If the copy were taken first, a slower
    // writer could put an older map over a newer file.
    std::lock_guard<std::mutex> writer(write_mutex_);
    std::map<uint32_t, std::string> copy;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        copy = paths_;
        path = file_path_;
    }
    if (path.empty()) return false;
    ustd::create_directories(base::get_parent_dir(path));
    platform::ReplaceOptions options;
    options.new_file_mode = 0600;
    std::string reason;
    const bool ok = platform::replace_file(path, encode_pkg_second_paths(copy), options, &reason);
    if (!ok) {
        USTD_LOG(ustd::log::kError, "write pkg second path file failed: %s: %s",
                 platform::log_name(path).c_str(), reason.c_str());
        return false;
    }
    USTD_LOG(ustd::log::kInfo, "write pkg second path info:%u", static_cast<unsigned>(copy.size()));
    return true;
}

// Does not clear out; a caller reusing a vector must empty it first.
void PkgsecondpathInfo::get_pkg_second_path_list(std::vector<PkgSecondPathItem>& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, path] : paths_) out.push_back(PkgSecondPathItem{id, path});
}

}  // namespace cybs::pkgsecondpath
