/*
 * Turns the text of the kernel's disk counters and mount table into records that share DeviceId as
 * their key. A caller finds the mount holding a folder with find_mount, takes its device and looks
 * up that device's I/O time. Lines are cut into fields first, and a line with too few fields or a
 * bad number is dropped without ending the pass.
 */
#include "diskmgr/DiskStats.h"

#include <charconv>

namespace cybs::bs {

namespace {

// The fields are views into the line, so the text must outlive them. Runs of blanks and tabs make
// no empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
bool number(std::string_view text, T& out) {
    // The whole field must be a number in T's range: "12x", a leading plus and an overflow all
    // fail. After a failure out may still have changed, as "12x" leaves 12 in it.
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        fn(text.substr(start, end - start));
        start = end + 1;
    }
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // In "\040" the digits give 0, then 4, then 32, a blank. A backslash without three
        // characters after it is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                const char c = s[i + k];
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + (c - '0');
            }
            // Values above one byte, such as \777 (511), stay as literal text.
            if (ok && v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool device_of(std::string_view text, DeviceId& id) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && number(text.substr(0, colon), id.major) &&
           number(text.substr(colon + 1), id.minor);
}

}  // namespace

std::map<DeviceId, uint64_t> parse_diskstats_io_ms(std::string_view text) {
    // major minor name, then reads, reads merged, sectors read, ms reading, writes, writes merged,
    // sectors written, ms writing, I/Os in progress, ms doing I/O, ...
    constexpr size_t kIoMsField = 12;
    std::map<DeviceId, uint64_t> out;
    for_each_line(text, [&](std::string_view line) {
        const std::vector<std::string_view> f = fields_of(line);
        // Counted from major at index 0, the I/O time is the thirteenth field.
        if (f.size() <= kIoMsField) return;
        DeviceId id;
        uint64_t io_ms = 0;
        if (!number(f[0], id.major) || !number(f[1], id.minor) || !number(f[kIoMsField], io_ms)) return;
        out[id] = io_ms;
    });
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    // id parent major:minor root mount-point options [optional fields...] - fs-type source super-options
    std::vector<MountEntry> out;
    for_each_line(text, [&](std::string_view line) {
        const std::vector<std::string_view> f = fields_of(line);
        if (f.size() < 7) return;
        MountEntry e;
        if (!device_of(f[2], e.device)) return;
        // Indexes 0 to 5 are fixed and the number of optional fields varies, so the separator is
        // searched for from index 6.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 >= f.size()) return;
        e.mount_point = unescape(f[4]);
        if (e.mount_point.empty() || e.mount_point[0] != '/') return;
        e.fs_type = std::string(f[dash + 1]);
        out.push_back(std::move(e));
    });
    return out;
}

const MountEntry* find_mount(const std::vector<MountEntry>& mounts, const std::string& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        const std::string& mp = m.mount_point;
        // The character after the prefix must be a slash: /data holds /data/games but not
        // /database.
        const bool holds = mp == "/" || path == mp ||
                           (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
        if (!holds || path.empty() || path[0] != '/') continue;
        if (best == nullptr || mp.size() >= best->mount_point.size()) best = &m;
    }
    // Points into the caller's vector and is valid only while that is unchanged.
    return best;
}

}  // namespace cybs::bs
