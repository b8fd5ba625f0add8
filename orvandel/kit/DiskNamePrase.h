#pragma once
// The names of the diskless systems as 16-pixel-high dot columns, for the clients' boot menus:
// rendered from the bitmap fonts HZK16 (16x16, GB2312) and EZK16 (8x16, ASCII from the space
// on) of the boot folder and kept per disk id. A printable ASCII character gives one column of
// 16 bytes, a GB2312 character two; any other character (control, GBK outside GB2312, a cut
// double-byte character) gives blank columns, and no read leaves a font file. All methods: any
// thread (mutex_ guards the map and the font files).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cs {

struct DiskInfoMap {
    static constexpr size_t kMaxNameBytes = 31;
    static constexpr uint16_t kMaxDotLength = 512;

    uint32_t disk_id = 0;
    std::string disk_name;      // GBK, 1 to 31 bytes
    std::vector<uint8_t> dot_data;  // dot_length bytes

    // Takes a name of 1 to 31 bytes; another length is refused (logged) and the old name stays.
    void SetDiskName(const std::string& name);
    // Replaces the dot data by `size` zero bytes; false for 0 or more than 512.
    bool AllocDotChartData(uint16_t size);
};

class DiskNamePrase {
public:
    // Fonts from the boot folder under the program folder.
    DiskNamePrase() = default;
    ~DiskNamePrase();
    DiskNamePrase(const DiskNamePrase&) = delete;
    DiskNamePrase& operator=(const DiskNamePrase&) = delete;

    // Opens both fonts of <program_dir>/PNP/boot; true when both are open.
    bool Initial(const std::string& program_dir);
    // Enters or renames a disk and renders its name; false for id 0 or before Initial.
    bool UpdateDotChartInformation(const DiskInfoMap& info);
    // Copies the disk's dot data (at most 512 bytes) into destination.
    bool GetDotChartData(uint32_t disk_id, uint8_t* destination, uint16_t* length);
    // Forgets every disk whose id is not listed.
    void RemoveOtherDisks(const std::vector<uint32_t>& ids);

private:
    void BuildDotChart(DiskInfoMap& entry);                       // under mutex_
    void read_glyph(int fd, uint64_t size, uint64_t offset, uint8_t* out, size_t count);  // under mutex_

    std::mutex mutex_;
    std::map<uint32_t, DiskInfoMap> disks_;  // guarded by mutex_
    int hzk16_ = -1;                         // guarded by mutex_
    int ezk16_ = -1;                         // guarded by mutex_
    uint64_t hzk16_size_ = 0;                // guarded by mutex_
    uint64_t ezk16_size_ = 0;                // guarded by mutex_
    bool initialised_ = false;               // guarded by mutex_
};

}  // namespace cs
