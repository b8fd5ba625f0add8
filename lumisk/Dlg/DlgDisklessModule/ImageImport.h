#pragma once
// Copies an exported system image into the main disk server's image folder and builds the
// announcement (DiskAllInfor). Every file is written under a temporary name and renamed into
// place only when all of them (and, for an export of the older kind, the default
// configuration's files) are complete, so a stopped or failed import leaves the destination as
// it was. Sources are opened read-only; names from the export are plain names inside the
// export's folder. run(): the import worker; stop(): any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dlg/DlgDisklessModule/ImageExportReader.h"
#include "bsbv/bsbv_packet_io.h"
#include "platform/atomic_file.h"

namespace lumisk::diskless {

struct ImportJob {
    std::string export_file;        // native path of the ".dat" file
    ExportInfo info;                // as read from it
    std::string image_name;         // as typed, a plain name
    std::string dest_root_native;   // the image folder on this machine
    std::string dest_root_windows;  // the same folder as the server names it ("V:\images")
};

enum class ImportStatus {
    kDone,
    kStopped,
    kVersionsUnreadable,  // "读取还原点信息失败！"
    kBadName,             // the image name is not a plain folder name
    kOpenFailed,          // "打开文件:%s 失败，错误码：%d !"
    kNoSpace,             // "镜像盘磁盘空间不足！"
    kCopyFailed,          // logged only
    kConvertFailed,       // "镜像转换失败！"
};

struct ImportOutcome {
    ImportStatus status = ImportStatus::kDone;
    std::string path;     // the file an open failure names, GBK as a box shows it (platform::log_name)
    int error = 0;
    pkt::bsbv::DiskAllInfor announcement;  // filled on kDone
};

class ImageImport {
public:
    static constexpr size_t kChunk = 65536;
    struct Hooks {
        // Progress 0..100 and the status line, after each chunk.
        std::function<void(int percent, const std::string& status)> progress;
        platform::WriteStep write_step;  // empty: write(2); tests fail it on demand
        // Free bytes for the destination; empty: the file system's figure.
        std::function<bool(const std::string& native_folder, uint64_t& free)> free_space;
    };

    explicit ImageImport(Hooks hooks) : hooks_(std::move(hooks)) {}

    ImportOutcome run(const ImportJob& job);
    void stop() { stop_ = true; }
    bool stopped() const { return stop_.load(); }

private:
    struct Pair {
        std::string source;
        std::string dest;  // final name
        std::string temp;  // written first
        uint64_t size = 0;
        bool must_not_exist = false;
    };
    bool copy_pair(const Pair& pair, uint64_t& copied, uint64_t total, ImportOutcome& out);
    bool convert(const std::string& source_folder, const std::string& dest_folder,
                 std::vector<VersionRecord>& versions, std::vector<Pair>& made, ImportOutcome& out);
    void discard(const std::vector<Pair>& pairs);

    Hooks hooks_;
    std::atomic<bool> stop_{false};
};

// The announcement of an imported image in the wire's field order.
pkt::bsbv::DiskAllInfor make_announcement(const ExportInfo& info, const std::string& image_name,
                                          const std::string& image_file, const std::vector<VersionRecord>& versions,
                                          const std::array<uint16_t, 7>& now);

}  // namespace lumisk::diskless
