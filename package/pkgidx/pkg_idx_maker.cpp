#include "pkgidx/pkg_idx_maker.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <memory>

#include "base/string_util.h"

namespace pkt::pkgidx {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void report(const PkgIdxProgress& progress, const std::string& text, uint32_t percent) {
    if (progress) progress(text, percent);
}

// Native path of a stored name below root ("\a\b" -> root + "/a/b").
std::string native_of(const std::string& root, const std::string& name) {
    std::string tail = name;
    for (char& c : tail) {
        if (c == '\\') c = '/';
    }
    if (!root.empty() && root.back() == '/' && !tail.empty() && tail.front() == '/') tail.erase(0, 1);
    return root + tail;
}

}  // namespace

uint32_t calc_crc32(const void* data, uint32_t length, uint32_t running, bool last) {
    // zlib takes and returns the complemented register.
    const uLong crc = ::crc32(static_cast<uLong>(~running & 0xFFFFFFFFu), static_cast<const Bytef*>(data),
                              static_cast<uInt>(length));
    const uint32_t finished = static_cast<uint32_t>(crc);
    return last ? finished : ~finished;
}

void enum_dir_files(const std::string& folder, std::vector<PkgIdxFileInfo>& entries,
                    uint64_t& total_size, const std::string& root) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        if (base::stricmp_string(name, kPkgIdxFileName) == 0) continue;
        if (name.find('\\') != std::string::npos) continue;
        const std::string full = prefix + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        std::string stored = full.size() > root.size() ? full.substr(root.size()) : std::string();
        for (char& c : stored) {
            if (c == '/') c = '\\';
        }
        PkgIdxFileInfo entry;
        entry.path = stored;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = kPkgIdxFolder;
            entries.push_back(entry);
            enum_dir_files(full, entries, total_size, root);
            continue;
        }
        entry.kind = kPkgIdxFile;
        const uint64_t time =
            unix_time_to_filetime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
        entry.write_time_low = static_cast<uint32_t>(time);
        entry.write_time_high = static_cast<uint32_t>(time >> 32);
        entry.set_size(static_cast<uint64_t>(st.st_size));
        total_size += static_cast<uint64_t>(st.st_size);
        entries.push_back(entry);
    }
}

bool make_pkg_idx(const std::string& root, PkgIdxHead& head, uint64_t& total_size,
                  const PkgIdxProgress& progress) {
    report(progress, "遍历目录。。。。", 0);
    enum_dir_files(root, head.entries, total_size, root);

    bool ok = true;
    uint64_t next_block = head.blocks.size();
    const size_t count = head.entries.size();
    for (size_t i = 0; i < count; ++i) {
        PkgIdxFileInfo& entry = head.entries[i];
        if (progress) {
            report(progress, base::format_to_string("制作索引(%s)", entry.path.c_str()),
                   static_cast<uint32_t>(i * 100 / count + 1));
        }
        if (entry.kind != kPkgIdxFile) continue;
        const std::string path = native_of(root, entry.path);
        uint32_t crc = 0;
        uint32_t blocks = 0;
        if (next_block > 0xFFFFFFFFull ||
            !calc_file_block_crc(path, head.blocks, crc, blocks) ||
            next_block + blocks > 0xFFFFFFFFull) {
            report(progress, base::format_to_string("制作索引失败（file=%s)", path.c_str()), 0);
            ok = false;
            break;
        }
        entry.first_block = static_cast<uint32_t>(next_block);
        entry.file_crc = crc;
        next_block += blocks;
    }
    report(progress, "索引制作完成", 100);
    return ok;
}

}  // namespace pkt::pkgidx
