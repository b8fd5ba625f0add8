/*
 * Draws disk names as dot data from two font files and keeps the result by disk id. Initial has to
 * succeed first: until then UpdateDotChartInformation stores nothing and GetDotChartData finds no
 * disk. A chart is built when a disk is first seen and again when its name differs, so reading it
 * is a plain copy. One mutex covers the map and the font descriptors; BuildDotChart and read_glyph
 * run with it already held.
 */
#include "kit/DiskNamePrase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/BootFolder.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cs {

namespace {

// Glyph sizes in the fonts: 16 bytes for a one-byte character, 32 for a two-byte one.
constexpr size_t kColumnBytes = 16;
constexpr size_t kHanziBytes = 32;

// Opens one font file of the boot folder. A file that is not there is the usual state of a fresh
// install (the fonts come with the boot files): a Warning that says what it costs. A file that is
// there and cannot be opened needs the operator: an Error with the reason.
int open_font(const std::string& boot, const char* name, uint64_t* size) {
    const std::string path = boot.empty() ? std::string() : find_entry_nocase(boot, name);
    if (path.empty()) {
        USTD_LOG(
            ustd::log::kWarning,
            "font file %s not found in the boot folder %s: disk names on the boot menu are drawn without "
            "glyphs until it is there",
            name, boot.empty() ? "(none)" : platform::log_name(boot).c_str());
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        USTD_LOG(ustd::log::kError, "failed to open the font file %s for read, code=%d",
                 platform::log_name(path).c_str(), errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

// A refused name leaves the previous one in place.
void DiskInfoMap::SetDiskName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        USTD_LOG(ustd::log::kWarning, "disk name too long!");
        return;
    }
    disk_name = name;
}

// A refused size leaves the old dot data untouched; an accepted one starts all zero, which is
// blank.
bool DiskInfoMap::AllocDotChartData(uint16_t size) {
    if (size == 0 || size > kMaxDotLength) return false;
    dot_data.assign(size, 0);
    return true;
}

DiskNamePrase::~DiskNamePrase() {
    if (hzk16_ >= 0) ::close(hzk16_);
    if (ezk16_ >= 0) ::close(ezk16_);
}

// Needs both fonts or keeps neither: if the second fails, the first is closed and both descriptors
// return to -1, so a later call can try again and the destructor closes nothing twice. After a
// success further calls return at once.
bool DiskNamePrase::Initial(const std::string& program_dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) return true;
    const std::string boot = find_boot_folder(program_dir);
    hzk16_ = open_font(boot, "HZK16", &hzk16_size_);
    if (hzk16_ >= 0) {
        ezk16_ = open_font(boot, "EZK16", &ezk16_size_);
        initialised_ = ezk16_ >= 0;
    }
    if (!initialised_) {
        if (hzk16_ >= 0) ::close(hzk16_);
        if (ezk16_ >= 0) ::close(ezk16_);
        hzk16_ = ezk16_ = -1;
    }
    return initialised_;
}

bool DiskNamePrase::UpdateDotChartInformation(const DiskInfoMap& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.disk_id == 0 || !initialised_) return false;
    auto it = disks_.find(info.disk_id);
    if (it == disks_.end()) {
        DiskInfoMap entry;
        entry.disk_id = info.disk_id;
        // The cut may split a two-byte character; BuildDotChart draws the remaining half as a
        // blank.
        entry.disk_name = info.disk_name.substr(0, DiskInfoMap::kMaxNameBytes);
        // The caller's dots are only a fallback: BuildDotChart replaces them unless the name is
        // empty or its chart is too long.
        if (info.dot_data.size() <= DiskInfoMap::kMaxDotLength) entry.dot_data = info.dot_data;
        BuildDotChart(entry);
        disks_.emplace(entry.disk_id, std::move(entry));
        return true;
    }
    if (it->second.disk_name != info.disk_name) {
        it->second.SetDiskName(info.disk_name);
        BuildDotChart(it->second);
    }
    return true;
}

// Delivers either the whole glyph or all zeros, never a partly read one, so callers need no result
// to check.
void DiskNamePrase::read_glyph(int fd, uint64_t size, uint64_t offset, uint8_t* out, size_t count) {
    std::memset(out, 0, count);
    // Testing offset against size first keeps size - offset from wrapping.
    if (fd < 0 || offset > size || size - offset < count) return;  // outside the font: blank
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n <= 0) {
            std::memset(out, 0, count);
            return;
        }
        got += static_cast<size_t>(n);
    }
}

// Collects the dots in a local vector and touches the entry only at the end, so a chart that is
// too long leaves the earlier dots standing.
void DiskNamePrase::BuildDotChart(DiskInfoMap& entry) {
    const std::string& name = entry.disk_name;
    if (name.empty()) return;
    std::vector<uint8_t> dots;
    uint8_t glyph[kHanziBytes];
    for (size_t i = 0; i < name.size();) {
        const auto b1 = static_cast<uint8_t>(name[i]);
        if (b1 < 0x80) {
            if (b1 >= 32 && b1 <= 126) {
                // The font begins at the space character: 'A' is 65, so its glyph starts at (65 -
                // 32) * 16 = 528.
                read_glyph(ezk16_, ezk16_size_, static_cast<uint64_t>(b1 - 32) * kColumnBytes, glyph, kColumnBytes);
                dots.insert(dots.end(), glyph, glyph + kColumnBytes);
            } else {
                dots.insert(dots.end(), 2 * kColumnBytes, 0);  // a control character: blank
            }
            ++i;
            continue;
        }
        const uint8_t b2 = i + 1 < name.size() ? static_cast<uint8_t>(name[i + 1]) : 0;
        const bool gb2312 = b1 >= 0xA1 && b1 <= 0xFE && b2 >= 0xA1 && b2 <= 0xFE;
        if (gb2312) {
            // GB2312 has 94 characters to a row, both bytes counting from 0xA1: B0 A1 gives 15 *
            // 94 + 0 = 1410, at byte 45120.
            const uint64_t index = static_cast<uint64_t>(b1 - 0xA1) * 94 + (b2 - 0xA1);
            read_glyph(hzk16_, hzk16_size_, index * kHanziBytes, glyph, kHanziBytes);
        } else {
            std::memset(glyph, 0, sizeof glyph);  // GBK outside GB2312, or a cut character: blank
        }
        // The glyph holds two bytes per dot row, left and right. Writing the even bytes and then
        // the odd ones gives two 16-byte columns, the same shape as a one-byte character's glyph.
        for (size_t k = 0; k < kHanziBytes; k += 2) dots.push_back(glyph[k]);
        for (size_t k = 1; k < kHanziBytes; k += 2) dots.push_back(glyph[k]);
        // Both bytes are consumed even when the pair was drawn blank, or the second would be read
        // as a character of its own. A lead byte at the end of the name advances by one.
        i += b2 != 0 ? 2 : 1;
    }
    // The length is tested at full width before the cast to uint16_t could shorten it.
    if (dots.empty() || dots.size() > DiskInfoMap::kMaxDotLength) return;
    if (entry.AllocDotChartData(static_cast<uint16_t>(dots.size()))) {
        std::copy(dots.begin(), dots.end(), entry.dot_data.begin());
    }
}

// The destination needs room for up to kMaxDotLength bytes: length is only written, not read as a
// capacity.
bool DiskNamePrase::GetDotChartData(uint32_t disk_id, uint8_t* destination, uint16_t* length) {
    if (destination == nullptr || length == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = disks_.find(disk_id);
    if (it == disks_.end()) return false;
    *length = static_cast<uint16_t>(it->second.dot_data.size());
    std::copy(it->second.dot_data.begin(), it->second.dot_data.end(), destination);
    return true;
}

// An empty list removes every disk. Charts of removed disks are built anew if the disk comes back.
void DiskNamePrase::RemoveOtherDisks(const std::vector<uint32_t>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = disks_.begin(); it != disks_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            it = disks_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace cs
