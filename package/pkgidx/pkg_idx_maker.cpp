/*
 * Walks a package folder and turns it into an index record in two passes. enum_dir_files first
 * appends the folder and file items with their sizes and write times; make_pkg_idx then goes
 * through them in the same order, turns each file's stored name back into a native path and reads
 * the file for its checksum and blocks. The list has to be complete before the second pass,
 * because block numbers are handed out in item order. Names are stored as GBK with backslashes but
 * opened in native form with slashes, so the two conversions must stay each other's reverse.
 */
#include "pkgidx/pkg_idx_maker.h"

#include <sys/stat.h>
#include <zlib.h>

#include <memory>

#include "base/string_util.h"
#include "platform/folder_listing.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace pkt::pkgidx {

namespace {

void report(const PkgIdxProgress& progress, const std::string& text, uint32_t percent) {
    if (progress) progress(text, percent);
}

// Native path of a stored GBK name below root ("\a\b" -> root + "/a/b"); empty when the name
// has no native form. Converted first: a GBK trail byte may be '\', a UTF-8 byte never is.
std::string native_of(const std::string& root, const std::string& name) {
    std::string tail;
    if (!platform::native_of_gbk(name, &tail)) return {};
    for (char& c : tail) {
        if (c == '\\') c = '/';
    }
    // A stored name made from a root without a trailing slash brings its own separator: "/p" and
    // "\a" give "/p/a". With root "/p/" the leading slash of the tail is dropped, so the joined
    // path has no double slash.
    if (!root.empty() && root.back() == '/' && !tail.empty() && tail.front() == '/') tail.erase(0, 1);
    return root + tail;
}

}  // namespace

// A running value of 0xFFFFFFFF becomes zlib's start value 0. With last false the result is
// complemented back into register form and can be passed in as running for the next piece; a
// finished value cannot.
uint32_t calc_crc32(const void* data, uint32_t length, uint32_t running, bool last) {
    // zlib takes and returns the complemented register.
    const uLong crc = ::crc32(static_cast<uLong>(~running & 0xFFFFFFFFu), static_cast<const Bytef*>(data),
                              static_cast<uInt>(length));
    const uint32_t finished = static_cast<uint32_t>(crc);
    return last ? finished : ~finished;
}

namespace {

const char* skip_reason(PkgIdxSkipped::Why why) {
    switch (why) {
    case PkgIdxSkipped::Why::kNoGbkForm: return "the name has no GBK form";
    case PkgIdxSkipped::Why::kBackslash: return "the name holds a backslash";
    case PkgIdxSkipped::Why::kLink: return "it is a symbolic link";
    case PkgIdxSkipped::Why::kSpecial: return "it is neither a file nor a folder";
    case PkgIdxSkipped::Why::kUnlistable: return "the folder cannot be listed";
    }
    return "";
}

}  // namespace

bool enum_dir_files(const std::string& folder, std::vector<PkgIdxFileInfo>& entries,
                    uint64_t& total_size, const std::string& root, std::vector<PkgIdxSkipped>* skipped) {
    platform::FolderListing listing;
    if (!platform::list_folder(folder, &listing)) return false;
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    // The native path below the root of a name of this folder ("sub/name").
    auto below_root = [&](const std::string& native) {
        const std::string full = prefix + native;
        std::string below = full.size() > root.size() ? full.substr(root.size()) : native;
        if (!below.empty() && below.front() == '/') below.erase(0, 1);
        return below;
    };
    auto skip = [&](const std::string& native, PkgIdxSkipped::Why why) {
        USTD_LOG(ustd::log::kWarning, "index skips %s: %s", platform::log_name(prefix + native).c_str(),
                 skip_reason(why));
        if (skipped) skipped->push_back({below_root(native), why});
    };
    for (const std::string& name : listing.refused) skip(name, PkgIdxSkipped::Why::kNoGbkForm);
    // The stored form of this folder below the root, in GBK; the listing gives each name's GBK.
    std::string stored_folder;
    // The cut at root.size() decides whether stored names begin with a backslash: for root "/p"
    // the prefix "/p/sub/" leaves "/sub/", stored as "\sub\"; for root "/p/" it leaves "sub/". At
    // a root that ends in '/' nothing is left, and names are stored bare.
    if (prefix.size() > root.size() && !platform::gbk_of_native(prefix.substr(root.size()), &stored_folder)) return true;
    // Done byte by byte after the conversion: '/' is 0x2F, and GBK trail bytes start at 0x40.
    for (char& c : stored_folder) {
        if (c == '/') c = '\\';
    }
    for (const platform::FolderEntry& item : listing.entries) {
        const std::string& name = item.name;
        if (base::stricmp_string(name, kPkgIdxFileName) == 0) continue;
        if (item.native.find('\\') != std::string::npos) {  // in GBK it would be a separator
            skip(item.native, PkgIdxSkipped::Why::kBackslash);
            continue;
        }
        const std::string full = prefix + item.native;
        struct stat st {};
        // lstat, not stat, so that a link shows up as a link instead of as its target.
        if (::lstat(full.c_str(), &st) != 0) continue;  // gone since the listing
        // A link could lead out of the package or into a loop: never followed, but named.
        if (S_ISLNK(st.st_mode)) {
            skip(item.native, PkgIdxSkipped::Why::kLink);
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            skip(item.native, PkgIdxSkipped::Why::kSpecial);
            continue;
        }
        PkgIdxFileInfo entry;
        entry.path = stored_folder + name;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = kPkgIdxFolder;
            entries.push_back(entry);
            if (!enum_dir_files(full, entries, total_size, root, skipped)) skip(item.native, PkgIdxSkipped::Why::kUnlistable);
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
    return true;
}

bool make_pkg_idx(const std::string& root, PkgIdxHead& head, uint64_t& total_size,
                  const PkgIdxProgress& progress, std::vector<PkgIdxSkipped>* skipped) {
    report(progress, "遍历目录。。。。", 0);
    enum_dir_files(root, head.entries, total_size, root, skipped);

    bool ok = true;
    uint64_t next_block = head.blocks.size();
    const size_t count = head.entries.size();
    for (size_t i = 0; i < count; ++i) {
        PkgIdxFileInfo& entry = head.entries[i];
        if (progress) {
            // i stays below count, so i * 100 / count is at most 99 and the percentage lies in
            // 1..100: three items give 1, 34 and 67.
            report(progress, base::format_to_string("制作索引(%s)", entry.path.c_str()),
                   static_cast<uint32_t>(i * 100 / count + 1));
        }
        if (entry.kind != kPkgIdxFile) continue;
        const std::string path = native_of(root, entry.path);
        uint32_t crc = 0;
        uint32_t blocks = 0;
        // next_block is 64 bits wide, so adding the file's block count cannot wrap before the
        // comparison with the 32-bit limit of first_block.
        if (next_block > 0xFFFFFFFFull ||
            !calc_file_block_crc(path, head.blocks, crc, blocks) ||
            next_block + blocks > 0xFFFFFFFFull) {
            report(progress, base::format_to_string("制作索引失败（file=%s)", entry.path.c_str()), 0);
            ok = false;
            break;
        }
        // A file of 100000 bytes has three blocks, as its tail of 1696 bytes joins the last full
        // one; when it is the first file, the next one starts at block 3.
        entry.first_block = static_cast<uint32_t>(next_block);
        entry.file_crc = crc;
        next_block += blocks;
    }
    report(progress, "索引制作完成", 100);
    return ok;
}

}  // namespace pkt::pkgidx
