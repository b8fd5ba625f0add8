#pragma once
// Everything the update queue and its download callbacks use of the rest of the server: the
// server role, the data cache, the download task manager, the disk manager, the block server
// and upload cache, the cloud links, the consoles and the main server. The server's own
// (ServerPkgresourceEnv) reaches the real services; tests give fakes.
//
// Threads: any; every method may be called from the queue's timer and worker threads and from
// the download tasks' threads at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/db_data_cache_records.h"
#include "down/DownOption.h"
#include "down/DownTaskInfo.h"
#include "down/LinkReport.h"
#include "lsvs/BarBaseReportInfo.h"
#include "pkgresource/PkgDownProgress.h"

namespace down {

class PkgresourceEnv {
public:
    virtual ~PkgresourceEnv() = default;

    // orvandel.ini [Main] Type, read at each test: 1 main server, 0 secondary server.
    virtual int32_t server_type() = 0;
    virtual std::string local_server_ip() = 0;

    // The data cache.
    virtual bool get_pkg_info(uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) = 0;
    // Changes the stored record in place, under the cache's lock (`change` must not call into the
    // cache); false when the package is unknown, `change` declined or the row was not stored.
    // `stored`, when given, receives the record as it now stands.
    virtual bool update_pkg_info(uint32_t pkg_id, const std::function<bool(cy::dbdatacache::PkgInfo&)>& change,
                                 cy::dbdatacache::PkgInfo* stored) = 0;
    // which 1: pkg_issue_local_ver, else pkg_local_version.
    virtual bool set_pkg_new_ver(uint32_t pkg_id, uint32_t version, uint32_t which) = 0;
    virtual cy::dbdatacache::BarParamInfo get_bar_param_info() = 0;
    // The bar's own record; its bar id picks where in the missing blocks a download starts.
    virtual cy::dbdatacache::BarBaseInfo get_bar_base_info() = 0;
    // The data server's switch for link reports after a finished download.
    virtual bool link_report_enabled() = 0;

    // The download task manager.
    virtual bool has_task(uint32_t pkg_id) = 0;
    // The running task's version; false when none runs.
    virtual bool get_task_version(uint32_t pkg_id, uint32_t& version) = 0;
    virtual bool start_task(uint32_t pkg_id, const DownOption& option) = 0;
    virtual void stop_task(uint32_t pkg_id) = 0;
    virtual void pause_task(uint32_t pkg_id) = 0;
    virtual uint32_t stop_lowest_task() = 0;
    virtual uint32_t task_count() = 0;
    virtual bool get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) = 0;
    // The task's link report records (appended), preparation and download times (ms) and
    // received KiB; false and 0 when no task runs.
    virtual bool get_task_link_info(uint32_t pkg_id, std::vector<LinkHistory>& out) = 0;
    virtual uint32_t get_task_prepare_time(uint32_t pkg_id) = 0;
    virtual uint32_t get_task_down_time(uint32_t pkg_id) = 0;
    virtual uint32_t get_task_down_kbytes(uint32_t pkg_id) = 0;

    // The disk manager: a folder for a record that has none (sync true on a secondary
    // server), room for a download.
    virtual bool allocate_path(cy::dbdatacache::PkgInfo& pkg, bool sync) = 0;
    virtual bool do_clear_disk(uint32_t pkg_id, const std::string& path, uint64_t need_bytes) = 0;
    // Whether the package folder (Windows form) holds its index file cyqndspkg.idx.
    virtual bool has_pkg_index(const std::string& folder) = 0;
    // Whether the drive map can place the folder (Windows form) inside a game drive, not as a
    // drive root.
    virtual bool folder_placeable(const std::string& folder) = 0;
    // Ends every process (never this server) whose program lies inside the folder.
    virtual void terminate_processes_in_path(const std::string& folder) = 0;

    // Block serving.
    virtual bool stop_upload_pkg(uint32_t pkg_id) = 0;
    virtual void add_updating_pkg(uint32_t pkg_id) = 0;
    virtual void remove_updating_pkg(uint32_t pkg_id) = 0;
    virtual void remove_cached_pkg(uint32_t pkg_id) = 0;
    virtual void set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) = 0;

    // The cloud: the package source's download status, the data server's download report.
    virtual void report_source_status(uint32_t pkg_id, uint32_t version, uint32_t status) = 0;
    virtual void report_down_info(const uint32_t (&record)[6]) = 0;
    // The data server's link report (the link checks its own switch as well).
    virtual void report_link_info(const std::vector<cybs::lsvs::PkgLinkRecord>& links, uint32_t pkg_id,
                                  uint32_t version, uint32_t prepare_ms, uint32_t down_ms, uint32_t kib) = 0;

    // Consoles (main server) and the main server (secondary server).
    virtual void notify_consoles_pkg(const cy::dbdatacache::PkgInfo& pkg) = 0;
    virtual void notify_consoles_log(const PkgUpdateLogLine& line) = 0;
    virtual void send_consoles_progress(uint32_t server_ip, const std::vector<PkgDownProgress>& list) = 0;
    virtual void report_main_pkg(const cy::dbdatacache::PkgInfo& pkg) = 0;
    virtual void notify_main_log(const PkgUpdateLogLine& line) = 0;
    virtual void send_main_progress(const std::vector<PkgDownProgress>& list) = 0;
};

}  // namespace down
