#pragma once
// The update queue's environment on the real server: the process-wide data cache, download task
// manager, disk manager, block server, upload cache, speed manager, cloud links, consoles and
// main-server client. Services that are not running (a secondary server has no cloud links)
// are skipped. Any thread.
#include "pkgresource/PkgresourceEnv.h"

namespace down {

class ServerPkgresourceEnv : public PkgresourceEnv {
public:
    static ServerPkgresourceEnv& instance();

    int32_t server_type() override;
    std::string local_server_ip() override;
    bool get_pkg_info(uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) override;
    bool update_pkg_info(uint32_t pkg_id, const std::function<bool(cy::dbdatacache::PkgInfo&)>& change,
                         cy::dbdatacache::PkgInfo* stored) override;
    bool set_pkg_new_ver(uint32_t pkg_id, uint32_t version, uint32_t which) override;
    cy::dbdatacache::BarParamInfo get_bar_param_info() override;
    cy::dbdatacache::BarBaseInfo get_bar_base_info() override;
    bool link_report_enabled() override;
    bool has_task(uint32_t pkg_id) override;
    bool get_task_version(uint32_t pkg_id, uint32_t& version) override;
    bool start_task(uint32_t pkg_id, const DownOption& option) override;
    void stop_task(uint32_t pkg_id) override;
    void pause_task(uint32_t pkg_id) override;
    uint32_t stop_lowest_task() override;
    uint32_t task_count() override;
    bool get_task_down_info(uint32_t pkg_id, DownTaskInfo& out) override;
    bool get_task_link_info(uint32_t pkg_id, std::vector<LinkHistory>& out) override;
    uint32_t get_task_prepare_time(uint32_t pkg_id) override;
    uint32_t get_task_down_time(uint32_t pkg_id) override;
    uint32_t get_task_down_kbytes(uint32_t pkg_id) override;
    bool allocate_path(cy::dbdatacache::PkgInfo& pkg, bool sync) override;
    bool do_clear_disk(uint32_t pkg_id, const std::string& path, uint64_t need_bytes) override;
    bool has_pkg_index(const std::string& folder) override;
    bool folder_placeable(const std::string& folder) override;
    void terminate_processes_in_path(const std::string& folder) override;
    bool stop_upload_pkg(uint32_t pkg_id) override;
    void add_updating_pkg(uint32_t pkg_id) override;
    void remove_updating_pkg(uint32_t pkg_id) override;
    void remove_cached_pkg(uint32_t pkg_id) override;
    void set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) override;
    void report_source_status(uint32_t pkg_id, uint32_t version, uint32_t status) override;
    void report_down_info(const uint32_t (&record)[6]) override;
    void report_link_info(const std::vector<cybs::lsvs::PkgLinkRecord>& links, uint32_t pkg_id, uint32_t version,
                          uint32_t prepare_ms, uint32_t down_ms, uint32_t kib) override;
    void notify_consoles_pkg(const cy::dbdatacache::PkgInfo& pkg) override;
    void notify_consoles_log(const PkgUpdateLogLine& line) override;
    void send_consoles_progress(uint32_t server_ip, const std::vector<PkgDownProgress>& list) override;
    void report_main_pkg(const cy::dbdatacache::PkgInfo& pkg) override;
    void notify_main_log(const PkgUpdateLogLine& line) override;
    void send_main_progress(const std::vector<PkgDownProgress>& list) override;

    // The native folder of a package folder that lies inside a game drive and is not its root;
    // false otherwise.
    static bool native_package_folder(const std::string& folder, std::string& native);
    // Whether a Windows-form folder is one of the game roots (';'-separated) or holds one: no
    // package folder, and never one whose processes may all be ended. Pure.
    static bool holds_game_root(const std::string& folder, const std::string& game_roots);
};

}  // namespace down
