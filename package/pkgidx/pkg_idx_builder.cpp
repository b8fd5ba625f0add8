#include "pkgidx/pkg_idx_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace pkt::pkgidx {

namespace {

constexpr size_t kReadBufferSize = 65536;  // holds the longest block
static_assert(kReadBufferSize >= kPkgIdxMaxBlockLength);

// Reads exactly n bytes unless the file ends or fails first; returns the bytes read or -1.
ssize_t read_full(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Blocks of an open file of `size` bytes, appended to `blocks`.
bool blocks_of(int fd, const std::string& path, uint64_t size, std::vector<PkgIdxBlockInfo>& blocks,
               uint32_t& file_crc) {
    const uint32_t count = calc_block_count(size);
    if (count == UINT32_MAX) return false;
    // One read buffer per thread: an index of many small files allocates it once.
    thread_local std::unique_ptr<char[]> buf(new char[kReadBufferSize]);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    uLong crc = crc32(0L, Z_NULL, 0);
    // Grow geometrically: an exact reserve per file would copy the whole list for every file.
    if (blocks.capacity() - blocks.size() < count) {
        blocks.reserve(std::max(blocks.size() + count, blocks.capacity() * 2));
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t len = calc_block_length(size, k);
        ssize_t got = read_full(fd, buf.get(), len);
        if (got != static_cast<ssize_t>(len)) {
            // The file changed or the disk failed under us: no index from half a file.
            USTD_LOG(ustd::log::kError, "read of %s failed at block %u: %d", platform::log_name(path).c_str(),
                     k, got < 0 ? errno : 0);
            return false;
        }
        PkgIdxBlockInfo info = make_block_info(buf.get(), len);
        // The file CRC continues over the same bytes; combining the block CRC into
        // it avoids a second pass over the data.
        crc = crc32_combine(crc, info.crc, static_cast<z_off_t>(len));
        blocks.push_back(info);
    }
    file_crc = size == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(crc);
    return true;
}

int open_for_index(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) USTD_LOG(ustd::log::kError, "打开文件失败%s:%d", platform::log_name(path).c_str(), errno);
    return fd;
}

}  // namespace

bool calc_file_block_crc(const std::string& native_path, std::vector<PkgIdxBlockInfo>& blocks,
                         uint32_t& file_crc, uint32_t& block_count) {
    int fd = open_for_index(native_path);
    if (fd < 0) return false;
    struct stat st;
    const size_t before = blocks.size();
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              blocks_of(fd, native_path, static_cast<uint64_t>(st.st_size), blocks, file_crc);
    ::close(fd);
    if (!ok) {
        blocks.resize(before);
        return false;
    }
    block_count = static_cast<uint32_t>(blocks.size() - before);
    return true;
}

bool append_file_entry(PkgIdxHead& head, const std::string& native_path, const std::string& stored_path) {
    int fd = open_for_index(native_path);
    if (fd < 0) return false;
    struct stat st;
    const size_t before = head.blocks.size();
    PkgIdxFileInfo entry;
    entry.kind = kPkgIdxFile;
    entry.path = stored_path;
    entry.first_block = static_cast<uint32_t>(before);
    bool ok = before < UINT32_MAX && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        ok = uint64_t{calc_block_count(size)} + before < UINT32_MAX &&
             blocks_of(fd, native_path, size, head.blocks, entry.file_crc);
        const uint64_t ft =
            unix_time_to_filetime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
        entry.write_time_low = static_cast<uint32_t>(ft);
        entry.write_time_high = static_cast<uint32_t>(ft >> 32);
        entry.set_size(size);
    }
    ::close(fd);
    if (!ok) {
        head.blocks.resize(before);
        return false;
    }
    head.entries.push_back(std::move(entry));
    return true;
}

void append_folder_entry(PkgIdxHead& head, const std::string& stored_path) {
    PkgIdxFileInfo entry;
    entry.kind = kPkgIdxFolder;
    entry.path = stored_path;
    head.entries.push_back(std::move(entry));
}

uint64_t unix_time_to_filetime(int64_t seconds, uint32_t nanoseconds) {
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    const int64_t s = seconds + kSecondsFrom1601To1970;
    if (s < 0) return 0;  // before 1601: not representable
    return static_cast<uint64_t>(s) * 10000000u + nanoseconds / 100u;
}

}  // namespace pkt::pkgidx
