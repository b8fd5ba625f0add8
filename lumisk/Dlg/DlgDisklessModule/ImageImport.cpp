/*
 * Imports an exported image in two phases: fill temporary files, then rename them. run reads the
 * versions file, checks the image name, reserves a temporary for each data and index file, lets
 * copy_pair fill them, and calls convert for an export without a product version. The Pair lists
 * carry the state between these steps, and discard removes their temporaries when a step fails.
 * The status in ImportOutcome tells the caller which step ended the run. stop_ is polled between
 * chunks and between steps and is never cleared, so a stopped object stays stopped.
 */
#include "Dlg/DlgDisklessModule/ImageImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/disk_space.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace lumisk::diskless {
namespace {

// "/a/b.dat" gives "/a", "/b.dat" gives "/", and a bare "b.dat" gives ".", so the result can
// always be joined with "/" and a name.
std::string folder_of(const std::string& native_file) {
    const size_t cut = native_file.rfind('/');
    return cut == std::string::npos ? std::string(".") : (cut == 0 ? std::string("/") : native_file.substr(0, cut));
}

std::string name_of(const std::string& native_file) {
    const size_t cut = native_file.rfind('/');
    return cut == std::string::npos ? native_file : native_file.substr(cut + 1);
}

// Same folder on this machine: both resolved, compared without ASCII case (Windows folders).
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code ec;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return platform::gbk::iequals(ca.string(), cb.string());
}

// A temporary file beside `dest`, created empty; "" on failure (errno set).
std::string make_temp(const std::string& dest) {
    // mkstemp writes the name it chose into pattern, so the returned string is the real file.
    // Lying beside dest, it can later be renamed without crossing file systems.
    std::string pattern = platform::temp_pattern_beside(dest);
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return "";
    ::close(fd);
    return pattern;
}

// Loops because a write may take only part of the data. The step hook, if set, must behave like
// write(2): a byte count, or -1 with errno set.
bool write_all(const platform::WriteStep& step, int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = step ? step(fd, data, length) : ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes would otherwise loop forever; it is turned into an error with an
            // errno the caller can log.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Copies the records in list order, so a version added by convert must already be in versions. The
// record's state has no field here and is not sent.
pkt::bsbv::DiskAllInfor make_announcement(const ExportInfo& info, const std::string& image_name,
                                          const std::string& image_file, const std::vector<VersionRecord>& versions,
                                          const std::array<uint16_t, 7>& now) {
    pkt::bsbv::DiskAllInfor body;
    body.time = now;
    body.text = image_name;
    body.value = info.disk_size;
    body.path = image_file;
    for (const VersionRecord& v : versions) {
        pkt::bsbv::DiskAllInforItem item;
        item.value1 = v.id;
        item.value2 = v.child_id;
        item.value3 = v.parent_id;
        item.value4 = v.brother_id;
        item.text1 = v.name;
        item.value5 = v.is_hide;
        item.text2 = v.version_path;
        item.text3 = v.index_path;
        // year, month, day, hour, minute, second, millisecond, as the image's own time
        item.time = {v.time[0], v.time[1], v.time[3], v.time[4], v.time[5], v.time[6], v.time[7]};
        item.value6 = v.type;
        item.value7 = v.current_snapshot_id;
        body.disks.push_back(std::move(item));
    }
    return body;
}

// Removes temporaries only, never a dest file. Results of unlink are ignored, and a pair whose
// temp is empty is skipped.
void ImageImport::discard(const std::vector<Pair>& pairs) {
    for (const Pair& pair : pairs) {
        if (!pair.temp.empty()) ::unlink(pair.temp.c_str());
    }
}

// Fills pair.temp from pair.source and leaves the rename to run. copied is the caller's running
// sum over several pairs, total the sum to reach. On failure out.status is set and the partly
// written temporary stays for the caller to discard.
bool ImageImport::copy_pair(const Pair& pair, uint64_t& copied, uint64_t total, ImportOutcome& out) {
    const int in = ::open(pair.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        USTD_LOG(ustd::log::kError, "读文件：%s 失败,错误码： %d !", platform::log_name(pair.source).c_str(),
                 errno);
        out.status = ImportStatus::kCopyFailed;
        return false;
    }
    const int dest = ::open(pair.temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (dest < 0) {
        USTD_LOG(ustd::log::kError, "写文件：%s 失败,错误码： %d !", platform::log_name(pair.dest).c_str(),
                 errno);
        ::close(in);
        out.status = ImportStatus::kCopyFailed;
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool ok = true;
    const std::string name = name_of(pair.source);
    while (true) {
        // Tested before each read, so a stop takes effect after at most one chunk of 64 KiB.
        if (stop_) {
            out.status = ImportStatus::kStopped;
            ok = false;
            break;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            USTD_LOG(ustd::log::kError, "读文件：%s 失败,错误码： %d !",
                     platform::log_name(pair.source).c_str(), errno);
            out.status = ImportStatus::kCopyFailed;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(hooks_.write_step, dest, buffer.data(), static_cast<size_t>(n))) {
            USTD_LOG(ustd::log::kError, "写文件：%s 失败,错误码： %d !",
                     platform::log_name(pair.dest).c_str(), errno);
            out.status = ImportStatus::kCopyFailed;
            ok = false;
            break;
        }
        copied += static_cast<uint64_t>(n);
        if (hooks_.progress) {
            // Works from the remaining bytes, so the figure rounds up: 1 of 3 bytes gives 100 - 66
            // = 34. A source that grew after it was measured can push copied past total; the min
            // keeps the unsigned subtraction from wrapping. convert passes a total of 0, which
            // shows as 100.
            const int percent = total == 0 ? 100 : static_cast<int>(100 - (total - std::min(copied, total)) * 100 / total);
            // The figure in the status line is whole MiB copied so far over all pairs, not the
            // size of this one file. snprintf cuts a name too long for the buffer.
            char status[600];
            std::snprintf(status, sizeof status, "正在导入:%s,大小：%uM.", name.c_str(),
                          static_cast<unsigned>(copied >> 20));
            hooks_.progress(percent, status);
        }
    }
    // The data must reach the disk before run renames the file; otherwise a crash could leave the
    // final name on incomplete content.
    if (ok && ::fsync(dest) != 0) {
        USTD_LOG(ustd::log::kError, "写文件：%s 失败,错误码： %d !", platform::log_name(pair.dest).c_str(),
                 errno);
        out.status = ImportStatus::kCopyFailed;
        ok = false;
    }
    ::close(in);
    // close can still report a write error, so its result counts too. The order of the test closes
    // dest in every case, but keeps the status of an earlier failure.
    if (::close(dest) != 0 && ok) {
        USTD_LOG(ustd::log::kError, "写文件：%s 失败,错误码： %d !", platform::log_name(pair.dest).c_str(),
                 errno);
        out.status = ImportStatus::kCopyFailed;
        ok = false;
    }
    if (ok) USTD_LOG(ustd::log::kInfo, "export snapshot :%s succeed.", platform::log_name(pair.dest).c_str());
    return ok;
}

// Adds a default configuration version directly below the root: an empty data file, a copy of the
// root's index file and a new record. Each Pair goes into made as soon as its temporary exists, so
// the caller can discard them after a failure. versions is changed only once both files are ready.
bool ImageImport::convert(const std::string& source_folder, const std::string& dest_folder,
                          std::vector<VersionRecord>& versions, std::vector<Pair>& made, ImportOutcome& out) {
    // Set in advance so that each early return below reports a failed conversion.
    out.status = ImportStatus::kConvertFailed;
    uint32_t highest = 0;
    size_t root = versions.size();
    for (size_t i = 0; i < versions.size(); ++i) {
        highest = std::max(highest, versions[i].id);
        if (versions[i].id == 1) root = i;
    }
    // The second test keeps highest + 1 from wrapping to 0.
    if (root == versions.size() || highest == 0xFFFFFFFFu) return false;
    const uint32_t id = highest + 1;
    const ustd::LocalTime now = ustd::Clock::local_time();
    char stem[128];
    // Id 8 at 2024-05-17 09:03:05.042 gives "config8T202405170903050042"; the milliseconds take
    // four digits. The data and index files share this stem and differ in their extension.
    std::snprintf(stem, sizeof stem, "config%uT%04u%02u%02u%02u%02u%02u%04u", id, now.year, now.month, now.day,
                  now.hour, now.minute, now.second, now.milliseconds);
    VersionRecord added;
    added.id = id;
    // The new version takes over the root's first child, and brother_id stays 0 because it becomes
    // the root's only child.
    added.child_id = versions[root].child_id;
    added.parent_id = 1;
    added.name = "默认配置";
    added.type = 1;
    added.current_snapshot_id = id;
    added.version_path = std::string(stem) + ".data";
    added.index_path = std::string(stem) + ".idx";
    added.time = {static_cast<uint16_t>(now.year), static_cast<uint16_t>(now.month), 0,
                  static_cast<uint16_t>(now.day), static_cast<uint16_t>(now.hour), static_cast<uint16_t>(now.minute),
                  static_cast<uint16_t>(now.second), static_cast<uint16_t>(now.milliseconds)};

    // This pair has no source: the empty file from make_temp is the finished data file and only
    // waits for its rename.
    Pair data;
    data.dest = dest_folder + "/" + added.version_path;
    data.temp = make_temp(data.dest);
    if (data.temp.empty()) {
        USTD_LOG(ustd::log::kError, "create config data file failed,error code:%u.", static_cast<unsigned>(errno));
        return false;
    }
    made.push_back(data);
    std::string root_index, why;
    // The root's index is read from the source folder because its copy in the destination still
    // has a temporary name at this point.
    if (!platform::resolve_nocase_native(source_folder, versions[root].index_path, &root_index, &why)) {
        USTD_LOG(ustd::log::kError, "copy file failed,src :%s,des:%s,error code:%u.", versions[root].index_path.c_str(),
                 added.index_path.c_str(), static_cast<unsigned>(ENOENT));
        return false;
    }
    Pair index;
    index.source = root_index;
    index.dest = dest_folder + "/" + added.index_path;
    index.temp = make_temp(index.dest);
    if (index.temp.empty()) {
        USTD_LOG(ustd::log::kError, "copy file failed,src :%s,des:%s,error code:%u.",
                 platform::log_name(root_index).c_str(), platform::log_name(index.dest).c_str(),
                 static_cast<unsigned>(errno));
        return false;
    }
    made.push_back(index);
    uint64_t copied = 0;
    if (!copy_pair(index, copied, 0, out)) {
        USTD_LOG(ustd::log::kError, "copy file failed,src :%s,des:%s,error code:%u.",
                 platform::log_name(root_index).c_str(), platform::log_name(index.dest).c_str(),
                 static_cast<unsigned>(errno));
        // copy_pair may have set kCopyFailed; that is reported as a failed conversion, while a
        // stop by the user stays a stop.
        if (out.status != ImportStatus::kStopped) out.status = ImportStatus::kConvertFailed;
        return false;
    }
    // The new version sits between the root and the root's former children.
    for (VersionRecord& v : versions) {
        // Example: root 1 has children 2 and 3, so the new id is 4. Versions 2 and 3 get parent 4,
        // version 4 gets parent 1 and child 2, and the root gets child 4. The id test keeps a root
        // that names itself as parent from being moved.
        if (v.parent_id == 1 && v.id != 1) v.parent_id = id;
    }
    versions[root].child_id = id;
    // Inserting may move the elements, so nothing may hold a reference into versions across this
    // line. The list above becomes 1, 4, 2, 3.
    versions.insert(versions.begin() + static_cast<std::ptrdiff_t>(root) + 1, added);
    out.status = ImportStatus::kDone;
    return true;
}

// Order matters: nothing is created on disk before the versions file and the image name are
// accepted, and no file takes its final name before all copies and the conversion are done.
ImportOutcome ImageImport::run(const ImportJob& job) {
    ImportOutcome out;
    const std::string source_folder = folder_of(job.export_file);

    // The versions file.
    std::string versions_file, why;
    bool missing = false;
    std::optional<std::vector<VersionRecord>> versions;
    if (platform::resolve_nocase_native(source_folder, job.info.version_path, &versions_file, &why, &missing)) {
        const auto text = platform::read_file(versions_file, kExportFileMax, &missing);
        if (!text) {
            USTD_LOG(ustd::log::kError, "xml file not exsit.");
        } else {
            versions = read_versions(*text, &why);
            if (!versions) {
                USTD_LOG(ustd::log::kError, "versions file %s refused: %s", platform::log_name(versions_file).c_str(),
                         why.c_str());
            }
        }
    } else {
        USTD_LOG(ustd::log::kError, "xml file not exsit.");
    }
    // A versions file that was not found, not read or refused ends here with one status; only the
    // log tells them apart.
    if (!versions) {
        out.status = ImportStatus::kVersionsUnreadable;
        return out;
    }

    // The destination folder: the image name must be one plain folder name.
    platform::WindowsPath name;
    // No drive and exactly one part: the name is appended to the image root, and anything else
    // could lead to another folder.
    if (!platform::parse_windows_path(job.image_name, true, &name, &why) || name.drive != 0 || name.parts.size() != 1) {
        USTD_LOG(ustd::log::kError, "image name refused as a folder name: %s", why.c_str());
        out.status = ImportStatus::kBadName;
        return out;
    }
    // Names stored and sent are GBK; the folder on disk takes the name's UTF-8 form, which is
    // where the drive map finds the announced path.
    std::string native_name;
    if (!platform::native_of_gbk(job.image_name, &native_name, &why)) {
        USTD_LOG(ustd::log::kError, "image name %s refused as a folder name: %s",
                 platform::escaped_name(job.image_name).c_str(), why.c_str());
        out.status = ImportStatus::kBadName;
        return out;
    }
    const std::string dest_folder = job.dest_root_native + "/" + native_name;
    std::error_code ec;
    std::filesystem::create_directories(dest_folder, ec);
    USTD_LOG(ustd::log::kInfo, "des_disk_save_path:%s,src_disk_save_path:%s.",
             platform::log_name(dest_folder).c_str(), platform::log_name(source_folder).c_str());

    std::vector<Pair> pairs;
    uint64_t total = 0;
    // The export already lies in its destination, so pairs stays empty and only a conversion can
    // add files. Without this branch each index file would be found as already existing and the
    // import refused.
    if (same_folder(dest_folder, source_folder)) {
        USTD_LOG(ustd::log::kInfo, "same directory.");
    } else {
        // The line and the box are GBK text: the native (UTF-8) path goes in in its GBK form.
        auto open_failed = [&](const std::string& native_path, int error) {
            // Temporaries of earlier files already exist when a later one fails, so they are
            // discarded here. The lambda returns a copy of out, which run passes straight on.
            out.path = platform::log_name(native_path);
            USTD_LOG(ustd::log::kError, "打开文件:%s 失败，错误码：%d !", out.path.c_str(), error);
            discard(pairs);
            out.status = ImportStatus::kOpenFailed;
            out.error = error;
            return out;
        };
        for (const VersionRecord& v : *versions) {
            // Kind 0 is the version's data file, kind 1 its index file.
            for (int kind = 0; kind < 2; ++kind) {
                const std::string& file = kind == 0 ? v.version_path : v.index_path;
                Pair pair;
                bool absent = false;
                if (!platform::resolve_nocase_native(source_folder, file, &pair.source, &why, &absent)) {
                    return open_failed(source_folder + "/" + file, ENOENT);
                }
                const int fd = ::open(pair.source.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                    // Opening a directory read-only succeeds, so anything that is not a regular
                    // file is caught by its mode and reported as EISDIR. errno is saved before
                    // close can change it.
                    const int error = fd < 0 ? errno : EISDIR;
                    if (fd >= 0) ::close(fd);
                    return open_failed(pair.source, error);
                }
                ::close(fd);
                pair.size = static_cast<uint64_t>(st.st_size);
                // A data file may be replaced; an index file that is already there is never touched.
                const std::string existing = platform::find_entry_nocase(dest_folder, file);
                std::string native_file;
                if (existing.empty() && !platform::native_of_gbk(file, &native_file)) {
                    // GBK bytes with no native form: named by the path it would have had.
                    return open_failed(dest_folder + "/" + platform::escaped_name(file), EILSEQ);
                }
                // An existing file keeps its own spelling: if "A.data" is there and the export
                // says "a.data", the rename replaces "A.data" and does not add a second file
                // beside it.
                pair.dest = existing.empty() ? dest_folder + "/" + native_file : existing;
                if (kind == 1 && !existing.empty()) return open_failed(pair.dest, EEXIST);
                // Creating the temporary now shows before any copying whether the folder can be
                // written to.
                pair.temp = make_temp(pair.dest);
                if (pair.temp.empty()) return open_failed(pair.dest, errno);
                total += pair.size;
                pairs.push_back(std::move(pair));
            }
        }
        uint64_t free = 0;
        platform::DiskSpace space;
        // If the free space cannot be found out, the check is skipped and a full disk shows up as
        // a write error. total counts the copies alone, without files that will be replaced or
        // those convert adds; a total equal to the free space passes.
        const bool known = hooks_.free_space ? hooks_.free_space(dest_folder, free)
                                             : (platform::disk_space(dest_folder, &space) && (free = space.free_bytes, true));
        if (known && total > free) {
            USTD_LOG(ustd::log::kError, "镜像盘磁盘空间不足！");
            discard(pairs);
            out.status = ImportStatus::kNoSpace;
            return out;
        }
        if (hooks_.progress) hooks_.progress(total == 0 ? 100 : 0, "");
        uint64_t copied = 0;
        for (const Pair& pair : pairs) {
            if (stop_) {
                out.status = ImportStatus::kStopped;
                break;
            }
            if (!copy_pair(pair, copied, total, out)) break;
        }
        // Catches a stop that arrived after the last chunk was checked, while copy_pair still
        // reported success.
        if (stop_ && out.status == ImportStatus::kDone) out.status = ImportStatus::kStopped;
        if (out.status != ImportStatus::kDone) {
            discard(pairs);
            return out;
        }
    }

    // An empty version marks the older kind of export. convert works on the same versions list
    // that is announced below, so the added version is announced with the others.
    if (job.info.disk_version.empty()) {
        std::vector<Pair> made;
        if (!convert(source_folder, dest_folder, *versions, made, out)) {
            USTD_LOG(ustd::log::kError, "add config node failed,product version:%s.", job.info.disk_version.c_str());
            discard(pairs);
            discard(made);
            return out;
        }
        // The converted files join the copied ones, so a single loop renames them all.
        pairs.insert(pairs.end(), made.begin(), made.end());
    }
    // Last look at stop_: once the renaming starts, a stop no longer has an effect.
    if (stop_) {
        discard(pairs);
        out.status = ImportStatus::kStopped;
        return out;
    }
    // Everything is complete: the files take their names.
    for (size_t i = 0; i < pairs.size(); ++i) {
        // rename replaces an existing data file in one step, so a reader finds either the old file
        // or the complete new one.
        if (::rename(pairs[i].temp.c_str(), pairs[i].dest.c_str()) != 0) {
            USTD_LOG(ustd::log::kError, "写文件：%s 失败,错误码： %d !",
                     platform::log_name(pairs[i].dest).c_str(), errno);
            // Starts at i because the pairs before it have no temporary left.
            discard(std::vector<Pair>(pairs.begin() + static_cast<std::ptrdiff_t>(i), pairs.end()));
            out.status = ImportStatus::kCopyFailed;
            return out;
        }
    }
    const ustd::LocalTime now = ustd::Clock::local_time();
    const std::array<uint16_t, 7> stamp = {static_cast<uint16_t>(now.year),   static_cast<uint16_t>(now.month),
                                           static_cast<uint16_t>(now.day),    static_cast<uint16_t>(now.hour),
                                           static_cast<uint16_t>(now.minute), static_cast<uint16_t>(now.second),
                                           static_cast<uint16_t>(now.milliseconds)};
    // Uses the server's folder name, not the native one: "V:\images", "win10" and "v.xml" give
    // "V:\images\win10\v.xml". stamp is the time of the import; each version keeps its own time.
    out.announcement = make_announcement(job.info, job.image_name,
                                         job.dest_root_windows + "\\" + job.image_name + "\\" + job.info.version_path,
                                         *versions, stamp);
    out.status = ImportStatus::kDone;
    return out;
}

}  // namespace lumisk::diskless
