// The end of a download: the finish (files switched in, index saved) and the failure.
#include <filesystem>
#include <set>

#include "down/DownTask.h"
#include "down/PackageFolder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailed = "已下载成功，文件保存失败";

}  // namespace

void DownTask::down_finish(bool save_predown) {
    // Only a download that has compared its files and planned its blocks can finish (once).
    if (cancel_.load() || !in_block_phase(status())) return;
    // Every file's last blocks first, then one sync for all of them, then the switches.
    for (auto& [first, file] : files_) {
        int code = 0;
        if (!file->finished() && !file->flush_blocks(code, true)) {
            task_failed(kSaveFailed);
            return;
        }
    }
    if (!sync_batch_.commit()) {
        task_failed(kSaveFailed);
        return;
    }
    for (auto& [first, file] : files_) {
        if (!file->finished() && !file->down_finish()) {
            task_failed(kSaveFailed);
            return;
        }
    }
    for (const auto& path : leftover_resume_files_) PackageFolder::remove_file(path);
    // The renames that switched the files in are made durable before the index and the version
    // say the package is new; a failure records neither.
    if (!sync_package_folders()) {
        task_failed(kSaveFailed);
        return;
    }
    if (down_type_ == kDownPredown) {
        if (save_predown) {
            save_new_pre_index();
            save_predown_tag(bits_);
        }
    } else if (!save_new_index()) {
        task_failed(kSaveFailed);
        return;
    }
    down_ms_.store(ustd::Clock::tick_count() - start_stamp_.load());
    log_end("finish");
    if (callbacks_.on_down_finish_option_function) {
        uint32_t id = pkg_id_, ver = version_, type = down_type_;
        callbacks_.on_down_finish_option_function(&id, &ver, &type);
    }
    set_status(kTaskFinished);
}

bool DownTask::sync_package_folders() {
    std::set<std::string> folders;
    std::string package = native(pkg_path_);
    while (package.size() > 1 && package.back() == '/') package.pop_back();
    if (!package.empty()) folders.insert(package);
    for (const auto& [first, file] : files_) {
        folders.insert(fs::path(file->local_path()).parent_path().string());
    }
    folders.erase("");
    std::string error;
    if (folder_sync_ && !folder_sync_(std::vector<std::string>(folders.begin(), folders.end()), error)) {
        USTD_LOG(ustd::log::kError,
                 "down file log: [%u:%u] the package's folders could not be made durable (%s): the new version "
                 "is not recorded and the update is tried again; check the drive",
                 pkg_id_, version_, error.c_str());
        return false;
    }
    return true;
}

bool DownTask::save_new_index() {
    const std::string folder = native(pkg_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgIdxFileName;
    if (!pkt::pkgidx::save_pkg_idx(path, new_index_)) {
        USTD_LOG(ustd::log::kError, "写入索引失败(%s)", platform::log_name(path).c_str());
        return false;
    }
    // The assembled copy has served its purpose.
    if (!new_index_path_.empty()) fs::remove(new_index_path_, ec);
    return true;
}

void DownTask::task_failed(const std::string& message) {
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        if (info_.status == kTaskFailed || info_.status == kTaskCancelled || cancel_.load()) {
            // Answers still in flight fail again: the first failure has been reported, and a
            // stopped task reports none.
            USTD_LOG(ustd::log::kDebug, "down file log: task already failed [%u:%u]: %s", pkg_id_, version_,
                     message.c_str());
            return;
        }
        info_.status = kTaskFailed;
        info_.message = message;
    }
    log_end("failed");
    if (callbacks_.on_down_failed_option_function) {
        USTD_LOG(ustd::log::kError, "down file log: task failed:[%u:%u]", pkg_id_, version_);
        callbacks_.on_down_failed_option_function(pkg_id_, version_, message, down_type_);
    }
}

}  // namespace down
