#pragma once
// One running download of one version of one package, on its own thread: asks the package
// information and the new index (from the package source, or from the main server on a
// secondary server), compares the package folder with it under the drive's I/O lock, fetches the
// missing blocks through its block-source links, switches the files in, writes cyqndspkg.idx and
// calls the finish callback; or fails with a message and the failed callback. A cancel calls no
// callback.
//
// Threads: the task thread runs the first step, every received packet and the timers (all on
// ustd::Clock). start, stop, pause, the post_* entries, get_down_info, get_link_count and the
// setters run on the download manager's callers' threads; on_ssn_connected on completion threads
// and on_link_closed on the manager's thread (both go straight to the link managers, which lock
// their own tables).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "down/BaseDownFile.h"
#include "down/BlockAskOrder.h"
#include "down/CPkgBlockBitSet.h"
#include "down/CSpeedMeter.h"
#include "down/DownOption.h"
#include "down/DownTaskInfo.h"
#include "down/DowningLinkMgr.h"
#include "down/FinishLinkMgr.h"
#include "down/FolderSync.h"
#include "down/HeapTrim.h"
#include "down/PackageFolder.h"
#include "down/PeerLinkBacklog.h"
#include "down/PeerLinkTask.h"
#include "down/SsnLinkMgr.h"
#include "down/SyncBatch.h"
#include "lsssbs/lsssbs_packet_io.h"
#include "pkgidx/pkg_idx_head.h"
#include "ustd/task_thread_impl.h"

namespace platform {
class DriveMap;
}

namespace down {

class DownTask : public PeerLinkTask {
public:
    // Timer ids on the task thread.
    enum : uint32_t {
        kTimerPeers = 1,
        kTimerCheckLinks = 2,
        kTimerReportBlocks = 3,
        kTimerQueryInfoFromBs = 4,
        kTimerQueryIdxOfIdx = 6,
        kTimerIndexLinks = 7,
        kTimerReaskIndexBlock = 8,
        kTimerSessionRetry = 9,  // peers whose session did not form are asked again
    };
    static constexpr uint32_t kCheckLinksMs = 60000;
    static constexpr uint32_t kPeersMs = 60000;
    static constexpr uint32_t kReportBlocksMs = 5000;
    static constexpr uint32_t kQueryInfoFromBsMs = 60000;
    static constexpr uint32_t kQueryIdxOfIdxMs = 30000;
    static constexpr uint32_t kIndexLinksMs = 60000;
    static constexpr uint32_t kReaskIndexBlockMs = BlockAskOrder::kReaskSeconds * 1000;
    static constexpr uint32_t kHeldBlocksToFlush = 500;
    static constexpr uint32_t kIdleFileMs = 900000;

    struct Task {
        uint32_t kind =
            0;  // 0 begin, 1 package-source packet, 2 block-link packet, 3 session packet, 5 index ready,
                // 6 close files, 7 no links left, 8 a shared sync ended, 9 block-link packet counted in
                // the link's backlog, 10 a link's backlog forgotten (behind its last packet)
        uint32_t link_id = 0;
        std::shared_ptr<pkt::lsssbs::PacketHead> sss;
        std::shared_ptr<pkt::down::PacketHead> ssn;
    };

    // drives: null takes the process-wide map. transport: the TCP side of the block links.
    DownTask(LinkTransport* transport, platform::DriveMap* drives = nullptr);
    ~DownTask() override;
    DownTask(const DownTask&) = delete;
    DownTask& operator=(const DownTask&) = delete;

    // Manager's thread, before start.
    void set_option(const DownOption& option);
    void set_p2p_enable(bool on) { p2p_.store(on); }
    // Kept for the links to peers that download the same package.
    void set_downing_peer_limit(uint32_t limit);
    uint32_t downing_peer_limit() const { return downing_peer_limit_.load(); }
    // The tick at which the download information arrived, 0 before. Any thread.
    uint32_t start_stamp() const { return start_stamp_.load(); }
    // A local sync's check of the folder its begin callback named: false (with the reason)
    // refuses it; on true the folder may have been cleaned. Unset: every folder is taken.
    using FolderCheck = std::function<bool(uint32_t pkg_id, std::string& folder, std::string& reason)>;
    void set_folder_check(FolderCheck check) { folder_check_ = std::move(check); }
    bool local_sync() const { return local_sync_; }
    // Asked by every file of a normal comparison with the drive ("D:"); true slows the file down.
    void set_disk_busy_hook(std::function<bool(const std::string& drive)> hook) {
        disk_busy_hook_ = std::move(hook);
    }
    // The folders other packages use: the clean-up of the package folder keeps them. Unset:
    // no other package's folder is known. Before start.
    void set_other_packages_hook(OtherPackagesHook hook) { other_packages_ = std::move(hook); }
    // The bar's city and province, which order the peers. Any thread.
    void set_bar_area(uint32_t city, uint32_t province);
    // Tests: the peer managers order from this seed. Before start.
    void set_peer_seed(uint32_t seed);
    // Tests and benchmarks: the file objects never sleep for real.
    void set_file_sleep(SleepFunction sleep) { file_sleep_ = std::move(sleep); }
    // Tests: the sync of the package's folders before its version is recorded. Before start.
    void set_folder_sync(FolderSyncFunction sync) { folder_sync_ = std::move(sync); }

    // Manager's thread.
    bool start();
    void stop();
    void pause();
    // After stop or pause: waits until the task's thread has made what it wrote durable and
    // closed its files, so that a new task of the same package finds its marks and opens the
    // files alone. True at once on the task's own thread; false when timeout_ms passed first.
    bool wait_files_closed(uint32_t timeout_ms);
    // Ends the task's thread once it is stopped or paused: a step under way (a callback into
    // the update queue) has returned when this returns, and nothing queued or timed runs
    // afterwards (what was queued is given back: give_back_unrun). The manager's shut-down;
    // never the task's own thread.
    void end_thread();
    // Whether the task's thread runs (tests; the thread that stopped the task).
    bool thread_running() const { return thread_.running(); }
    void post_sss_packet(std::shared_ptr<pkt::lsssbs::PacketHead> packet);
    void post_ssn_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead> packet);
    // A packet read off a link of the pool (the manager's entries): it waits in the link's
    // backlog, and a link whose backlog is full is not read until it drains. False, nothing
    // queued, once the task is cancelled (the caller refuses a bind). Completion thread.
    [[nodiscard]] bool post_link_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead> packet);
    // A link of the pool closed that may have posted packets here: its backlog is dropped. Any thread.
    void forget_link(uint32_t link_id);
    // Block-link packets posted and not handled yet (tests and diagnostics). Any thread.
    uint32_t ssn_waiting() const { return ssn_waiting_.load(); }
    // A packet on a peer session (NAT layer's threads). The sessions of one peer address share one
    // backlog of the links' request limit (a session without an address has its own); a packet past
    // it is dropped with a line naming the address. False, nothing queued, once the task is
    // cancelled (the caller refuses a bind).
    [[nodiscard]] bool post_udp_packet(uint32_t session_id, std::shared_ptr<pkt::down::PacketHead> packet,
                                       const std::string& peer_ip = {});
    // Session packets of the peer address waiting (tests and diagnostics). Any thread.
    size_t udp_waiting(const std::string& peer_ip) { return thread_.waiting(udp_key(0, peer_ip)); }
    // A copy made under the status lock. Any thread.
    DownTaskInfo get_down_info() const;
    uint32_t get_link_count() const;
    uint32_t pkg_id() const { return pkg_id_; }
    uint32_t version() const { return version_; }
    uint32_t status() const;

    // Completion thread.
    void on_ssn_connected(uint32_t link_id, uint32_t ip, uint16_t port);
    // Manager's thread.
    void on_link_closed(uint32_t link_id, uint32_t ip, uint16_t port);
    // The NAT layer's threads (connected) and the manager's thread (closed).
    void on_udp_connected(uint32_t session_id, uint32_t ip, uint16_t port, uint32_t peer_id);
    void on_udp_closed(uint32_t session_id, uint32_t peer_id);
    // Bytes received by link kind (0 sources, 1 TCP finished, 2 TCP downing, 3/4 UDP). Any thread.
    uint64_t link_bytes(uint32_t kind) const { return kind < link_bytes_.size() ? link_bytes_[kind].load() : 0; }
    // Closed links of every manager. Any thread.
    std::vector<LinkHistory> get_link_history() const;
    // Link report: the records of the block-source, TCP finish, TCP downing, UDP finish and UDP
    // downing managers, in this order. Any thread.
    void get_link_info(std::vector<LinkHistory>& out) const;
    // Milliseconds from the arrival of the download information to the end of the comparison,
    // and to the finish (0 until then). Any thread.
    uint32_t prepare_time() const { return prepare_ms_.load(); }
    uint32_t down_time() const { return down_ms_.load(); }
    // All bytes received, in KiB. Any thread.
    uint32_t down_kbytes() const;
    // Block sources linked or being linked (tests and reports). Any thread.
    size_t block_source_count() const { return block_mgr_->get_source_count(); }
    // The peer managers (tests and reports).
    TcpFinishLinkMgr& tcp_finish() { return *tcp_finish_; }
    UdpFinishlinkMgr& udp_finish() { return *udp_finish_; }
    TcpDowningLinkMgr& tcp_downing() { return *tcp_downing_; }
    UdpDowningLinkMgr& udp_downing() { return *udp_downing_; }

    // SsnLinkTask: task thread (bind_mode and p2p_enabled any thread).
    uint32_t get_left_query_block_id() override;
    uint32_t get_left_query_index_block_id() override;
    void on_recv_block_data_pkt(uint32_t link_kind, const pkt::down::QueryBlockAck& packet,
                                uint32_t& result) override;
    void on_recv_index_block_data_pkt(const pkt::down::QueryIndexBlockAck& packet, uint32_t& result) override;
    void task_failed(const std::string& message) override;
    uint32_t bind_mode() const override;
    bool p2p_enabled() const override { return p2p_.load(); }
    bool holds_asks() const override { return holding_asks_; }

    // PeerLinkTask: task thread (cancelled_or_failed any thread).
    void on_recv_downing_block_data_pkt(uint32_t link_kind, const pkt::down::QueryDowningBlockAck& packet,
                                        uint32_t& result) override;
    bool get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) override;
    bool process_bind_downing_link_pkt(uint32_t pkg_id, uint32_t version) override;
    bool process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) override;
    void erase_asked_block(uint32_t block) override { order_.erase(block); }
    void note_asked_block(uint32_t block, int64_t now) override { order_.note(block, now); }
    bool asked_within(uint32_t block, int64_t now, int64_t seconds) const override {
        return order_.asked_within(block, now, seconds);
    }
    const CPkgBlockBitSet& block_bits() const override { return bits_; }
    bool cancelled_or_failed() const override;

    ustd::detail::TaskThreadImpl<Task>& task_thread() { return thread_; }

private:
    void on_task(const Task& task);
    void task_begin();
    void on_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet);
    void on_ssn_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    void on_sync_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet);

    // Index phase (main-server road) and the package information (secondary road).
    void query_down_idx_of_idx_info();
    void query_down_info_from_bs();
    void on_query_down_idx_of_idx_info_ack(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack);
    bool process_index_of_index(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack);
    void query_down_index_block(uint32_t n);
    // Checks an index block against the list and its exact length and writes it; code as the links read it.
    bool store_index_block(const pkt::down::QueryIndexBlockAck& packet, uint32_t& code);
    void on_recv_index_block_data_pkt_from_lsss(const pkt::down::QueryIndexBlockAck& packet);
    void finish_index_download();
    // The first package information taken (from the index or the main server); false for a
    // repeated or late answer, or when cancelled.
    bool take_down_info();
    void on_query_down_info_ack_ex();
    void on_query_down_info_ack(const pkt::lsssbs::QueryPkgDownInfoAck& ack);
    void after_comparison(bool ok, const std::string& message, bool finish_saves_predown);
    void query_down_list();
    void on_query_down_list_ack(const pkt::lsssbs::QueryPkgDownListAck& ack);
    void query_p2p_downing_list();
    void on_query_p2p_downing_list_ack(const pkt::lsssbs::QueryPkgP2pDowningListAck& ack);
    void query_p2p_finish_list();
    void on_query_p2p_finish_list_ack(const pkt::lsssbs::QueryPkgP2pFinishAck& ack);
    // Whether a peer list may open links now (only in the block phase); logs the ones ignored.
    bool peer_lists_wanted(const char* which) const;
    void on_timer_peers();
    void on_udp_packet(uint32_t session_id, const std::shared_ptr<pkt::down::PacketHead>& packet);
    void close_all_links();
    // The packets the ended thread will never handle: each gives back its place in its link's
    // backlog (the link is read again once that drains), a bind that can no longer be served is
    // refused as a cancelled task refuses it, and a link's close task forgets it. Any thread,
    // once the thread is told to stop; posts that race the stop call it again.
    void give_back_unrun();

    // Comparison.
    bool compare_under_lock(std::string& message);
    bool process_prepare_down(std::string& message);
    // Predownload (down type 1): resume the predownload folder when it matches, else compare anew.
    bool process_prepare_down_predown(std::string& message);
    bool process_prepare_down_predown_resume_file(uint64_t& bytes_to_fetch);
    bool process_prepare_down_for_file(std::string& message, uint64_t& bytes_to_fetch);
    // Blocks the predownload of this version holds go through the normal block path.
    void convert_predown_file_to_local_file();
    bool load_predown_tag(CPkgBlockBitSet& bitset) const;
    void save_predown_tag(const CPkgBlockBitSet& bitset) const;
    bool save_new_pre_index() const;
    bool load_pre_index(pkt::pkgidx::PkgPreIdxHead& head) const;
    std::string predown_tag_path() const;  // native
    // Deletes the predownload folder with its contents; never a drive root or the program's folder.
    bool delete_predown_folder() const;
    // (block, length) of the blocks a data file of the predownload holds, by offset.
    static std::vector<std::pair<uint32_t, uint32_t>> stored_block_lengths(
        const pkt::pkgidx::PkgPreIdxDataFile& record);
    bool load_old_index();
    bool clean_package_folder(const std::set<std::string>& names);
    // Tells folder what other packages use inside it, each said in the log; false (logged, naming
    // the package) when another package uses the package folder itself or one around it.
    bool keep_other_packages(PackageFolder& folder) const;
    bool is_disk_busy() const;
    // One entry of a comparison: counts its bytes and finds its old entry (null when none);
    // false when the task was cancelled.
    bool enter_entry(const pkt::pkgidx::PkgIdxFileInfo& entry, const pkt::pkgidx::PkgIdxFileInfo*& old);
    // A file that could not be compared: the message (`text`: its format, with the file's path
    // and error code 0) and the log line; always false.
    bool compare_failed(const char* text, const std::string& path, std::string& message) const;
    // The middle callback; false (message set) when it refuses the download.
    bool middle_accepts(uint64_t bytes_to_fetch, std::string& message);
    // Starts the asking order at this bar's own start block; returns the block before it.
    uint32_t reset_block_order();

    // Blocks.
    void start_block_phase();
    BaseDownFile* find_file_by_block(uint32_t block);
    void receive_block(uint32_t link_kind, const pkt::down::BlockData& packet, uint32_t& result, bool downing);
    void on_head_block_recv(uint32_t block);
    void check_files();
    // save_predown: a predownload writes its index and tag file again.
    void down_finish(bool save_predown = true);
    // The folders of the package's files (and the package folder) made durable by folder_sync_;
    // false (logged) when that failed.
    bool sync_package_folders();
    bool save_new_index();
    void close_files();
    // Commits the files' writes held for a shared sync; a failed sync fails the task.
    bool commit_sync_batch();
    // The same when the batch is full or old.
    void commit_sync_batch_when_due();
    void down_cancel();
    // The file a comparison works on now (null between files); a cancel sets its stop flag.
    void set_current_file(BaseDownFile* file);
    // Names a file as the current one for as long as it lives in a comparison's scope; declared
    // after the file, so the slot is cleared before the file goes.
    class CurrentFileSlot {
    public:
        CurrentFileSlot(DownTask& task, BaseDownFile* file) : task_(task) { task_.set_current_file(file); }
        ~CurrentFileSlot() { task_.set_current_file(nullptr); }
        CurrentFileSlot(const CurrentFileSlot&) = delete;
        CurrentFileSlot& operator=(const CurrentFileSlot&) = delete;

    private:
        DownTask& task_;
    };
    void kill_timers();
    void arm_check_links_timer();
    void arm_session_retry_timer();  // any thread
    void arm_meters_timer();
    void log_end(const char* what) const;

    void set_status(uint32_t status);
    uint32_t blocks_left() const;
    // Asks the package source about this package version (the list and index queries carry
    // nothing more); false when it could not be sent.
    template <class Body, uint32_t Id>
    [[nodiscard]] bool ask_source() const;
    // True, logged with `step`, once the task is cancelled: it asks and takes nothing more.
    bool cancelled_at(const char* step) const;
    // Status 4 or 10: the comparison has planned the blocks and they are being fetched.
    static bool in_block_phase(uint32_t status);
    std::string native(const std::string& windows_path) const;
    // Seconds on the steady clock (the re-ask windows of blocks and index blocks).
    static int64_t now_seconds();
    static std::vector<SsnSource> sources_of(const std::vector<pkt::lsssbs::PkgDownNode>& nodes);

    // First: destroyed after every other member has freed its memory.
    HeapTrim heap_trim_;
    LinkTransport* const transport_;
    platform::DriveMap* const drives_;

    // Set before start, then read-only.
    bool from_main_server_ = false;
    bool local_sync_ = false;
    FolderCheck folder_check_;
    OtherPackagesHook other_packages_;
    uint32_t pkg_id_ = 0;
    uint32_t version_ = 0;
    std::string pkg_path_;
    std::string predown_path_;
    uint32_t down_type_ = 0;
    uint32_t bar_id_ = 0;
    DownOption callbacks_;
    std::function<bool(const std::string&)> disk_busy_hook_;
    SleepFunction file_sleep_;
    FolderSyncFunction folder_sync_ = sync_folders;

    std::atomic<bool> cancel_{false};
    std::atomic<bool> pause_{false};
    std::atomic<bool> p2p_{false};
    std::atomic<uint32_t> downing_peer_limit_{64};
    // Block-link packets posted and not handled yet: while more wait, the requests the handled
    // ones free are held and go out together after the last (one send per link, not one per
    // block).
    std::atomic<uint32_t> ssn_waiting_{0};
    // The task-thread key of a session's packets: its peer address, else the session.
    static uint32_t udp_key(uint32_t session_id, const std::string& peer_ip);
    // The links' packets of post_link_packet waiting, with their other requests of the module.
    cy::net::LinkBacklog& backlog_ = peer_link_backlog();
    bool holding_asks_ = false;  // task thread
    std::atomic<uint32_t> start_stamp_{0};
    std::atomic<char> compare_drive_{'\0'};  // the drive a comparison claims or waits for
    std::atomic<uint32_t> prepare_ms_{0};
    std::atomic<uint32_t> down_ms_{0};
    mutable std::mutex mode_mutex_;
    uint32_t bind_mode_ = 6;  // guarded by mode_mutex_

    mutable std::mutex info_mutex_;
    DownTaskInfo info_;  // guarded by info_mutex_

    // Task thread only from here on.
    bool idx_of_idx_received_ = false;
    bool index_finished_ = false;
    bool info_received_ = false;
    std::vector<uint32_t> index_crcs_;
    uint32_t new_index_size_ = 0;
    CPkgBlockBitSet index_bits_;
    uint32_t index_left_ = 0;
    BlockAskOrder index_order_;
    std::string new_index_path_;  // native
    std::vector<SsnSource> sources_;

    pkt::pkgidx::PkgIdxHead new_index_;
    pkt::pkgidx::PkgIdxHead old_index_;
    pkt::pkgidx::PkgPreIdxHead predown_index_;
    std::map<std::string, pkt::pkgidx::PkgIdxFileInfo> old_files_;  // name without leading '\'
    std::map<uint32_t, std::unique_ptr<BaseDownFile>> files_;       // by first block
    // Written blocks of files_ waiting for one sync together; committed before files_ goes.
    SyncBatch sync_batch_;
    std::mutex current_file_mutex_;
    std::mutex closed_mutex_;
    std::condition_variable closed_cv_;
    bool files_closed_ = false;  // guarded by closed_mutex_
    BaseDownFile* current_file_ = nullptr;  // the one a comparison works on; guarded by current_file_mutex_
    std::vector<std::string> leftover_resume_files_;                // native paths
    CPkgBlockBitSet bits_;
    BlockAskOrder order_;
    std::set<uint32_t> head_part_;
    bool head_done_ = false;
    bool serving_ = false;
    std::array<std::atomic<uint64_t>, 5> link_bytes_{};  // by link kind; logged from other threads
    static constexpr uint32_t kMeterWindowMs = 2500;
    static constexpr uint32_t kSpeedLowBytes = 307200;  // under 300 KiB/s more block sources are welcome
    static constexpr uint32_t kTimerMeters = 5;
    static constexpr uint32_t kMetersMs = 20;
    // Each locks itself; read by get_down_info on any thread.
    CSpeedMeter source_meter_{kMeterWindowMs}, finish_meter_{kMeterWindowMs}, downing_meter_{kMeterWindowMs};
    // Whether the three meters together show under 300 KiB/s now.
    bool speed_low() const;
    // The speed was low when last measured (each source list): more block sources may come.
    // Cleared when the head part is complete. Task thread.
    bool speed_low_ = true;
    uint32_t received_ = 0;
    uint32_t duplicates_ = 0;
    std::vector<uint32_t> new_blocks_;  // received since the last report to downing peers
    std::atomic<uint32_t> bar_city_{0};
    std::atomic<uint32_t> bar_province_{0};

    std::unique_ptr<SsnLinkMgr> index_mgr_;
    std::unique_ptr<SsnLinkMgr> block_mgr_;
    std::unique_ptr<TcpFinishLinkMgr> tcp_finish_;
    std::unique_ptr<UdpFinishlinkMgr> udp_finish_;
    std::unique_ptr<TcpDowningLinkMgr> tcp_downing_;
    std::unique_ptr<UdpDowningLinkMgr> udp_downing_;
    ustd::detail::TaskThreadImpl<Task> thread_;
};

}  // namespace down
