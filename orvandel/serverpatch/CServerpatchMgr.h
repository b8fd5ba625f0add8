#pragma once
// Runs a downloaded server patch: a package whose record names a program (or a library with an
// entry "Process") to run. The package folder is copied into a fresh staging folder of its own
// (mkdtemp, never shared by two patches); the copy runs only when the SHA-256 of its sha256sum
// manifest (PatchDigest.h) is one the operator accepted in orvandel.ini, section Patches, key
// AcceptedDigests (';'-separated, empty by default: nothing runs). The package folder itself
// never runs. Older staging folders are removed at the next patch.
//
// Threads: hand_over, start and post_task from any thread (a download's finish callback); the
// patches run one at a time on the patch thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ustd/task_thread_impl.h"

namespace cy::dbdatacache {
class DbDataCache;
}
namespace platform {
class DriveMap;
}

namespace cy::bspatch {

class CServerpatchMgr {
public:
    struct PatchTask {
        uint32_t kind = 0;  // 0 run the patch of a package
        uint32_t pkg_id = 0;
    };
    struct Settings {
        std::string staging_root;                   // native; made when missing
        std::vector<std::string> accepted_digests;  // lower-case hex
    };
    static constexpr const char* kStagingPrefix = "Ravezodozuvire_";

    // The process-wide manager (settings from orvandel.ini beside the program), made on first
    // call and never freed. Any thread.
    static CServerpatchMgr& instance();
    // A finished patch package: starts the manager and queues the package. Any thread.
    static void hand_over(uint32_t pkg_id);
    // orvandel.ini [Patches]: AcceptedDigests, StagingFolder (default <working>/patch_staging).
    static Settings read_settings(const std::string& ini_path, const std::string& working_folder);

    CServerpatchMgr(cy::dbdatacache::DbDataCache& cache, platform::DriveMap& drives, Settings settings);
    virtual ~CServerpatchMgr();
    CServerpatchMgr(const CServerpatchMgr&) = delete;
    CServerpatchMgr& operator=(const CServerpatchMgr&) = delete;

    // Any thread.
    bool start();
    void post_task(const PatchTask& task);
    void stop();

    // Patch thread (tests call them directly).
    void on_patch_task(const PatchTask& task);
    // true when the staged copy ran.
    bool process_patch(uint32_t pkg_id);
    // folder: Windows-form package folder; file: relative to it. refused_digest (when given)
    // gets the digest of a copy refused for want of an accepted digest, and that refusal is
    // left to the caller to log.
    bool copy_and_run_path(std::string folder, std::string file, std::string parameters,
                           std::string* refused_digest = nullptr);
    // Where a patch refused for its digest is reported besides the log (the update queue's
    // update-log line to the consoles or the main server). Start-up; null-safe.
    void set_refusal_report(std::function<void(uint32_t pkg_id, const std::string& text)> report);
    // The staging folder of the last patch (empty before one). Any thread.
    std::string last_staging();

private:
    bool digest_accepted(const std::string& hex) const;
    void remove_old_staging();
    bool stage(const std::string& source, std::string& staging);

    cy::dbdatacache::DbDataCache& cache_;
    platform::DriveMap& drives_;
    const Settings settings_;
    std::mutex patch_lock_;  // held for the whole handling of one patch
    std::mutex staging_lock_;
    std::string last_staging_;  // guarded by staging_lock_
    // Staging folders whose program still runs: kept at the next patch. Shared with the
    // threads that wait for those programs.
    struct Running {
        std::mutex lock;
        std::set<std::string> folders;  // guarded by lock
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
    std::mutex report_lock_;
    std::function<void(uint32_t, const std::string&)> refusal_report_;  // guarded by report_lock_
    std::mutex thread_lock_;
    ustd::detail::TaskThreadImpl<PatchTask> patch_thread_;  // started under thread_lock_
};

}  // namespace cy::bspatch
