// The download task's life cycle and state: construction, start, stop and pause, its status, and
// the routing of the task thread's records, packets and link events.
#include "down/DownTask.h"

#include <chrono>

#include <cstdio>
#include <filesystem>
#include <random>

#include "base/net_util.h"
#include "down/DownTaskSource.h"
#include "down/DowningBindRefusal.h"
#include "down/IoLock.h"
#include "platform/drive_map.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;

namespace {

// Failure message of task_begin: the prepare callback is unset or refuses, or the check of a
// sync's folder turns the folder down.
constexpr const char* kPathFailed = "游戏路径分配失败.";
// Failure message of task kind 7, posted when the last block-source link on the main-server road
// has closed.
constexpr const char* kNoLinks = "没有可供下载的链接";
// A local sync's links close after this much silence (a download's after 120 s).
constexpr uint32_t kSyncSilenceSeconds = 60;

// The body of a packet whose command id the caller has checked.
template <class Body, uint32_t Id>
const Body& as(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet) {
    // Nothing is checked at run time: Body and Id must match the command id the caller switched
    // on. The reference is valid only while the packet's shared_ptr is held.
    return static_cast<const pkt::lsssbs::Packet<Body, Id>&>(*packet);
}

// "D:\Games\x\" becomes "D:\Games\x", a bare "D:\" becomes "D:", and a path of separators alone
// becomes empty. The later joins add their own separator and rely on none being left at the end.
std::string strip_trailing_separators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

DownTask::DownTask(LinkTransport* transport, platform::DriveMap* drives)
    : transport_(transport), drives_(drives != nullptr ? drives : &platform::DriveMap::instance()) {
    // Index links and block links are served by the same class; the first argument, 1 or 0, is
    // what tells the two managers apart.
    index_mgr_ = std::make_unique<SsnLinkMgr>(1, this, transport_);
    block_mgr_ = std::make_unique<SsnLinkMgr>(0, this, transport_);
    tcp_finish_ = std::make_unique<TcpFinishLinkMgr>(this, transport_);
    udp_finish_ = std::make_unique<UdpFinishlinkMgr>(this, transport_);
    tcp_downing_ = std::make_unique<TcpDowningLinkMgr>(this, transport_);
    udp_downing_ = std::make_unique<UdpDowningLinkMgr>(this, transport_);
}

void DownTask::set_downing_peer_limit(uint32_t limit) {
    downing_peer_limit_.store(limit);
    // Only the TCP manager is given the limit here; the UDP manager of downing peers is not told
    // of it.
    tcp_downing_->set_limit(limit);
}

void DownTask::set_bar_area(uint32_t city, uint32_t province) {
    bar_city_.store(city);
    bar_province_.store(province);
}

void DownTask::set_peer_seed(uint32_t seed) {
    // The four managers share one engine through the captured pointer, so they draw from a single
    // sequence: what a seed reproduces also depends on the order in which they ask.
    auto engine = std::make_shared<std::mt19937>(seed);
    PeerRandom random = [engine] { return static_cast<uint32_t>((*engine)()); };
    tcp_finish_->set_random(random);
    udp_finish_->set_random(random);
    tcp_downing_->set_random(random);
    udp_downing_->set_random(random);
}

bool DownTask::cancelled_or_failed() const {
    const uint32_t s = status();
    // down_cancel raises cancel_ before it changes the status, so the flag is read as well: a
    // cancel between those two steps already counts.
    return cancel_.load() || s == kTaskCancelled || s == kTaskFailed;
}

bool DownTask::cancelled_at(const char* step) const {
    if (status() != kTaskCancelled) return false;
    USTD_LOG(ustd::log::kInfo, "%s: pkg[%u] is cancel", step, pkg_id_);
    return true;
}

void DownTask::close_all_links() {
    index_mgr_->close_all();
    block_mgr_->close_all();
    tcp_finish_->close_all();
    udp_finish_->close_all();
    tcp_downing_->close_all();
    udp_downing_->close_all();
}

DownTask::~DownTask() {
    // Cleared first, because the signal posts to thread_, which is about to end.
    sync_batch_.set_done_signal(nullptr);
    stop();
    // The close task that stop queued may be among those the ended thread never runs, so the files
    // are closed once more below.
    end_thread();
    close_files();  // the thread has ended: nothing else touches the files
    const DownTaskInfo info = get_down_info();
    USTD_LOG(ustd::log::kInfo, "down file log: downtask[%u:%u:%u:%u:%u] is over.", pkg_id_, version_,
             info.blocks_to_fetch, info.blocks_left, received_);
}

void DownTask::set_option(const DownOption& option) {
    local_sync_ = option.local_sync;
    // A sync takes the main-server road even when its option leaves from_main_server false.
    from_main_server_ = option.from_main_server || local_sync_;
    if (local_sync_) {
        // A sync's stamp is its creation: the oldest copy is the one stopped for a new one.
        start_stamp_.store(ustd::Clock::tick_count());
        block_mgr_->set_silence_seconds(kSyncSilenceSeconds);
    }
    pkg_id_ = option.pkg_id;
    version_ = option.version;
    pkg_path_ = strip_trailing_separators(option.pkg_path);
    predown_path_ = strip_trailing_separators(option.predown_path);
    down_type_ = option.down_type;
    bar_id_ = option.bar_id;
    // Kept for its callbacks. task_begin may replace pkg_path_ and predown_path_ later, while the
    // paths in this copy stay as they were given.
    callbacks_ = option;
    // get_down_info may copy info_ from another thread, so even this early write takes the lock.
    std::lock_guard<std::mutex> guard(info_mutex_);
    info_.down_type = down_type_;
    info_.version = version_;
}

bool DownTask::start() {
    // A shared sync's end is turned into a kind 8 task, so that the commit runs on the task
    // thread, which owns the files. Installed before the thread begins.
    sync_batch_.set_done_signal([this] { thread_.post(Task{8, 0, nullptr, nullptr}); });
    if (!thread_.begin([this](const Task& task) { on_task(task); }, "download")) {
        USTD_LOG(ustd::log::kError, "down file log: thread create failed(%u : %u)", pkg_id_, version_);
        return false;
    }
    // True from start only means that the thread runs. The first step happens in task_begin, and
    // its failures are reported through task_failed.
    thread_.post(Task{0, 0, nullptr, nullptr});
    return true;
}

void DownTask::stop() {
    // A second stop (the destructor's, after the manager's) closes nothing again: the closes of
    // the first may not have been reported yet, and a cancelled task closes every link that
    // connects later itself.
    const bool first = status() != kTaskCancelled;
    // Cancels before anything is closed: from here on the ssn and session posts are refused, a
    // running comparison is told to stop, and a link that connects late is closed on arrival.
    if (first) down_cancel();
    kill_timers();
    thread_.post(Task{6, 0, nullptr, nullptr});
    if (first) close_all_links();
}

bool DownTask::wait_files_closed(uint32_t timeout_ms) {
    // The files are closed by a kind 6 task on this very thread, so waiting for it here could only
    // run into the timeout.
    if (thread_.thread_id() == ustd::current_thread_id()) return true;
    std::unique_lock<std::mutex> lock(closed_mutex_);
    // The predicate is tested before the first sleep, so a close that finished before this call is
    // seen at once.
    return closed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return files_closed_; });
}

// The list includes 5, kTimerMeters, which is declared apart from the enum of the other ids. A new
// timer id has to be added here too, or its timer goes on after a stop or pause.
void DownTask::kill_timers() {
    // Every timer, the queries of the index phase too: a stopped download asks nothing more.
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) thread_.kill_timer(id);
}

// Unlike a cancel, this leaves cancel_ and the status alone, so close_files keeps the new index
// file. pause_ is raised first so that a link connecting during the steps below is closed by
// on_ssn_connected.
void DownTask::pause() {
    pause_.store(true);
    kill_timers();
    thread_.post(Task{6, 0, nullptr, nullptr});
    close_all_links();
}

void DownTask::post_sss_packet(std::shared_ptr<pkt::lsssbs::PacketHead> packet) {
    if (!packet) return;
    thread_.post(Task{1, 0, std::move(packet), nullptr});
}

void DownTask::post_ssn_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead> packet) {
    if (cancel_.load() || !packet) return;
    // Counted before the post: the task thread may handle the packet at once, and its fetch_sub on
    // a count of 0 would wrap to 4294967295.
    ssn_waiting_.fetch_add(1);
    thread_.post(Task{2, link_id, nullptr, std::move(packet)});
}

void DownTask::end_thread() {
    thread_.stop();
    give_back_unrun();
}

bool DownTask::post_link_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead> packet) {
    // True, since false would tell the caller that the task is cancelled.
    if (!packet) return true;
    if (cancel_.load()) return false;
    // Entered before the post, because on_task takes it out again when it handles the packet. Both
    // sides use total_length, so the packet's length must not change while it waits.
    backlog_.add(link_id, packet->total_length);
    ssn_waiting_.fetch_add(1);
    thread_.post(Task{9, link_id, nullptr, std::move(packet)});
    // Posted while the thread ended: nobody else would give it back.
    if (thread_.stopping()) give_back_unrun();
    return true;
}

void DownTask::forget_link(uint32_t link_id) {
    // Marked closed first, so that take fails for the link's packets still in the queue and they
    // are dropped. The kind 10 task behind them then removes the link's entry.
    backlog_.closed(link_id);
    thread_.post(Task{10, link_id, nullptr, nullptr});
    if (thread_.stopping()) give_back_unrun();
}

// Undoes the bookkeeping of each task by its kind: 9 and 2 were counted in ssn_waiting_, session
// packets of kind 3 were not. The remaining kinds are simply dropped, among them the file close of
// kind 6, which the destructor makes up for.
void DownTask::give_back_unrun() {
    for (const Task& task : thread_.take_unrun()) {
        if (task.kind == 9) {
            ssn_waiting_.fetch_sub(1);
            // take reads the link again once its backlog has drained; false: it closed.
            if (backlog_.take(task.link_id, task.ssn->total_length) &&
                task.ssn->cmd_id == pkt::down::kBindDowningLink) {
                // Refused only when take succeeds: a link that has closed has nobody left to
                // answer. Whether the send worked is ignored, as an ending task does not try
                // again.
                static_cast<void>(transport_->send_accepted(task.link_id, downing_bind_refusal()));
            }
        } else if (task.kind == 10) {
            backlog_.forget(task.link_id);
        } else if (task.kind == 3 && task.ssn->cmd_id == pkt::down::kBindDowningLink) {
            static_cast<void>(transport_->send_session(task.link_id, downing_bind_refusal()));
        } else if (task.kind == 2) {
            ssn_waiting_.fetch_sub(1);
        }
    }
}

uint32_t DownTask::udp_key(uint32_t session_id, const std::string& peer_ip) {
    uint32_t address = 0;
    // An address that parses to 0 counts as none; otherwise unrelated sessions reporting it would
    // share one backlog and crowd each other out.
    return base::parse_ipv4(peer_ip, &address) && address != 0 ? address : session_id;
}

bool DownTask::post_udp_packet(uint32_t session_id, std::shared_ptr<pkt::down::PacketHead> packet,
                               const std::string& peer_ip) {
    if (!packet) return true;
    if (cancel_.load()) return false;
    const uint32_t limit = cy::net::LinkBacklog::limits().requests;
    // Read now because the packet is moved into the task below, and the warning still needs the
    // command id after that.
    const uint32_t command = packet->cmd_id;
    // A packet over the limit is dropped, yet the function still returns true: false is kept for a
    // cancelled task, where the caller has to refuse a bind.
    if (!thread_.post_within(udp_key(session_id, peer_ip), Task{3, session_id, nullptr, std::move(packet)}, limit)) {
        USTD_LOG_PEER(peer_ip.c_str(), ustd::log::kWarning,
                      "session 0x%08x of %s: packet 0x%08x dropped, %u of this address's packets wait already",
                      session_id, peer_ip.c_str(), command, limit);
    } else if (thread_.stopping()) {
        give_back_unrun();
    }
    return true;
}

DownTaskInfo DownTask::get_down_info() const {
    // The meters lock themselves and are read before info_mutex_ is taken, so no two of these
    // locks are held together. With source 300, finish 50 and downing 20 the copy shows speed 370,
    // source_speed 300 and peer_speed 70.
    const uint32_t source = source_meter_.get_speed();
    const uint32_t peers = finish_meter_.get_speed() + downing_meter_.get_speed();
    std::lock_guard<std::mutex> guard(info_mutex_);
    DownTaskInfo copy = info_;
    copy.speed = source + peers;
    copy.source_speed = source;
    copy.peer_speed = peers;
    return copy;
}

bool DownTask::speed_low() const {
    const uint32_t total = source_meter_.get_speed() + finish_meter_.get_speed() + downing_meter_.get_speed();
    // Rounded down to whole KiB: 307199 becomes 306176 and is low, 307200 is not. As the limit is
    // itself a multiple of 1024, the rounding does not move the border.
    return (total & ~1023u) < kSpeedLowBytes;
}

uint32_t DownTask::blocks_left() const {
    std::lock_guard<std::mutex> guard(info_mutex_);
    return info_.blocks_left;
}

uint32_t DownTask::status() const {
    std::lock_guard<std::mutex> guard(info_mutex_);
    return info_.status;
}

void DownTask::set_status(uint32_t status) {
    std::lock_guard<std::mutex> guard(info_mutex_);
    // A cancel is final: a step already under way when it came (an answer being handled on the
    // task thread) must not turn the task back into a running one that finishes and reports.
    if (info_.status == kTaskCancelled) return;
    // Only a cancel is held: a failed status can still be replaced, as when the task is stopped
    // after its failure.
    info_.status = status;
}

uint32_t DownTask::bind_mode() const {
    std::lock_guard<std::mutex> guard(mode_mutex_);
    return bind_mode_;
}

void DownTask::on_ssn_connected(uint32_t link_id, uint32_t ip, uint16_t port) {
    // A link that was still connecting when the task stopped or paused is closed, not bound:
    // close_all_links could not reach it, and nothing would ever close it.
    if (pause_.load()) {
        transport_->close(link_id);
        return;
    }
    // Each manager answers whether the link is one of its own, and the chain ends at the first
    // that claims it. Sessions arrive through on_udp_connected instead.
    if (index_mgr_->on_connected(link_id, ip, port) || block_mgr_->on_connected(link_id, ip, port) ||
        tcp_finish_->on_connected(link_id, ip, port) || tcp_downing_->on_connected(link_id, ip, port)) {
        // A stop between the first test and the manager's noting of the link may have run
        // close_all_links too early to reach it; this second look closes it.
        if (pause_.load()) transport_->close(link_id);  // stopped meanwhile
        return;
    }
    USTD_LOG(ustd::log::kError, "下载程序收到未知的tcp连接成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", link_id,
             static_cast<int>(ip), static_cast<int>(port), pkg_id_, version_);
}

void DownTask::on_link_closed(uint32_t link_id, uint32_t ip, uint16_t port) {
    forget_link(link_id);
    if (!from_main_server_) {
        if (index_mgr_->on_closed(link_id, port, ip) || block_mgr_->on_closed(link_id, port, ip) ||
            tcp_finish_->on_closed(link_id, port, ip) || tcp_downing_->on_closed(link_id, port, ip)) {
            return;
        }
    } else if (block_mgr_->on_closed(link_id, port, ip)) {
        const uint32_t s = status();
        // A link lost while others remain, or after the download has ended, is normal. Otherwise
        // no block source is left on this road and the download is to fail.
        if (block_mgr_->get_link_count() != 0 || s == kTaskFinished || s == kTaskCancelled) return;
        // Failing touches the task's state: it runs on the task thread.
        thread_.post(Task{7, 0, nullptr, nullptr});
        return;
    }
    USTD_LOG(ustd::log::kDebug, "下载程序收到未知的tcp断开成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", link_id,
             static_cast<int>(ip), static_cast<int>(port), pkg_id_, version_);
}

void DownTask::on_udp_connected(uint32_t session_id, uint32_t ip, uint16_t port, uint32_t peer_id) {
    if (udp_finish_->on_connected(session_id, ip, port, peer_id) ||
        udp_downing_->on_connected(session_id, ip, port, peer_id)) {
        return;
    }
    USTD_LOG(ustd::log::kError, "下载程序收到未知的udp连接成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", session_id,
             static_cast<int>(ip), static_cast<int>(port), pkg_id_, version_);
}

void DownTask::on_udp_closed(uint32_t session_id, uint32_t peer_id) {
    if (udp_finish_->on_closed(session_id, 0, 0, peer_id) || udp_downing_->on_closed(session_id, 0, 0, peer_id)) {
        // Both are fetched before the test: joining the calls with || would skip the downing
        // manager's whenever the finish manager's is true.
        const bool finish = udp_finish_->take_retry_due();
        const bool downing = udp_downing_->take_retry_due();
        // After a stop or pause kill_timers has already run, and a timer armed now would outlast
        // it.
        if ((finish || downing) && !cancel_.load() && !pause_.load()) arm_session_retry_timer();
        return;
    }
    USTD_LOG(ustd::log::kError, "下载程序收到未知的udp断开成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", session_id,
             static_cast<int>(peer_id), 0, pkg_id_, version_);
}

void DownTask::arm_session_retry_timer() {
    // One run for every peer due by then; a failure after the run arms it again. A failure while
    // it is armed waits for that run: re-arming would put off every retry while failures trickle in.
    if (thread_.has_timer(kTimerSessionRetry)) return;
    thread_.add_timer(kTimerSessionRetry, SessionRetry::kDelayMs, [this](unsigned) {
        // Killed before anything else, so each arming gives one run, and a session that fails
        // during the retries below finds no timer and can arm it again.
        thread_.kill_timer(kTimerSessionRetry);
        if (cancel_.load() || pause_.load() || !serving_ || blocks_left() == 0) return;
        udp_finish_->retry_sessions(pkg_id_, version_);
        udp_downing_->retry_sessions(pkg_id_, version_);
    });
}

void DownTask::on_task(const Task& task) {
    switch (task.kind) {
        case 0:
            task_begin();
            break;
        case 1:
            on_sss_packet(task.sss);
            break;
        case 2:
        case 9: {
            // The last of a run of answers sends what the run freed; the ones before it hold.
            const bool more = ssn_waiting_.fetch_sub(1) > 1;
            // A counted packet of a link that closed meanwhile is dropped.
            if (task.kind == 2 || backlog_.take(task.link_id, task.ssn->total_length)) {
                // fetch_sub returns the count before the subtraction: with three packets waiting
                // it gives 3, 2 and 1, so the first two hold their requests and the third does
                // not. The managers read the flag through holds_asks().
                holding_asks_ = more;
                on_ssn_packet(task.link_id, task.ssn);
                holding_asks_ = false;
            }
            // Outside the test above on purpose: when the last packet is dropped because its link
            // closed, the requests held by the ones before it must still go out.
            if (!more) block_mgr_->flush_asks();
            break;
        }
        case 10:
            backlog_.forget(task.link_id);
            break;
        case 3:
            on_udp_packet(task.link_id, task.ssn);
            break;
        case 5:
            on_query_down_info_ack_ex();
            break;
        case 6:
            close_files();
            {
                std::lock_guard<std::mutex> guard(closed_mutex_);
                // Set under the mutex, so that a waiter between its test and its sleep cannot miss
                // the notification.
                files_closed_ = true;
            }
            closed_cv_.notify_all();
            break;
        case 8:
            commit_sync_batch_when_due();
            break;
        case 7:
            // Tested again because the task waited in the queue: a new source may have linked
            // since. The failed status is tested too, so a second such task does not report the
            // failure twice.
            if (block_mgr_->get_link_count() == 0 && status() != kTaskFinished &&
                status() != kTaskCancelled && status() != kTaskFailed) {
                task_failed(kNoLinks);
            }
            break;
        default:
            break;
    }
}

void DownTask::task_begin() {
    bool ok = false;
    if (callbacks_.on_down_bengin_prepare_option_function) {
        // The callback gets copies of the id, version and type, so its changes to them are
        // ignored; only the two folders are taken over. Without a callback ok stays false and the
        // download fails.
        uint32_t id = pkg_id_, ver = version_, type = down_type_;
        ok = callbacks_.on_down_bengin_prepare_option_function(&id, &ver, &pkg_path_, &predown_path_, &type);
        pkg_path_ = strip_trailing_separators(pkg_path_);
        predown_path_ = strip_trailing_separators(predown_path_);
    }
    if (ok && local_sync_ && folder_check_) {
        std::string reason;
        // Runs after the callback because it judges the folder the callback chose. It gets
        // pkg_path_ by reference and may change it.
        if (!folder_check_(pkg_id_, pkg_path_, reason)) {
            USTD_LOG(ustd::log::kError, "sync file log: sync folder refused: %s (%s)", pkg_path_.c_str(),
                     reason.c_str());
            ok = false;
        }
    }
    if (!ok) {
        USTD_LOG(ustd::log::kError, "down file log: begin prepare pkg(%u : %u)failed.", pkg_id_, version_);
        task_failed(kPathFailed);
        return;
    }
    if (predown_path_.empty() && !local_sync_) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "CyPreDownPkg\\%u", pkg_id_);
        // The default folder lies at the root of the package's own drive: "D:\Games\x" with
        // package 42 gives "D:\CyPreDownPkg\42". This needs a path that begins with a drive letter
        // and a colon.
        predown_path_ = pkg_path_.substr(0, 2) + "\\" + tail;
    }
    set_status(kTaskBegun);
    if (from_main_server_) {
        query_down_info_from_bs();
    } else {
        query_down_idx_of_idx_info();
    }
}

void DownTask::on_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet) {
    using namespace pkt::lsssbs;
    if (local_sync_) {
        on_sync_sss_packet(packet);
        return;
    }
    switch (packet->cmd_id) {
        case kNotifyPkgStatus: {
            const auto* notice = &as<NotifyPkgStatus, kNotifyPkgStatus>(packet);
            // A newly announced source is used only for this very package and version, once the
            // package information is there, and while the speed was low when last measured.
            if (notice->pkg_id == pkg_id_ && notice->version == version_ && info_received_ && speed_low_) {
                block_mgr_->open(sources_of({notice->node}), pkg_id_, version_, 1, false);
            }
            break;
        }
        case kQueryPkgDownList | kAckBit:
            on_query_down_list_ack(as<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>(packet));
            break;
        case kQueryPkgDownInfo | kAckBit:
            on_query_down_info_ack(as<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>(packet));
            break;
        case kQueryPkgP2pDowningList | kAckBit:
            on_query_p2p_downing_list_ack(as<QueryPkgP2pDowningListAck, kQueryPkgP2pDowningList | kAckBit>(packet));
            break;
        case kQueryPkgP2pFinish | kAckBit:
            on_query_p2p_finish_list_ack(as<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>(packet));
            break;
        case kQueryIndexOfPkgIndex | kAckBit:
            on_query_down_idx_of_idx_info_ack(
                as<QueryIndexOfPkgIndexAck, kQueryIndexOfPkgIndex | kAckBit>(packet));
            break;
        case kQueryIndexBlock | kAckBit:
            on_recv_index_block_data_pkt_from_lsss(
                as<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>(packet));
            break;
        default:
            USTD_LOG(ustd::log::kError, "下载的过程中收到LSSS不能解析的包(%u:%u,type=0x%08x)", pkg_id_,
                     version_, packet->cmd_id);
            break;
    }
}

// A local sync takes the server-to-server answers only; every source it names is one more
// block server of the sync's kind (five links, bind kind 3).
void DownTask::on_sync_sss_packet(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet) {
    using namespace pkt::lsssbs;
    switch (packet->cmd_id) {
        case kNotifyPkgStatus: {
            const auto& notice = as<NotifyPkgStatus, kNotifyPkgStatus>(packet);
            // No test of the speed here, unlike an ordinary download: a sync takes every announced
            // source of its version.
            if (notice.pkg_id == pkg_id_ && notice.version == version_ && info_received_) {
                block_mgr_->open(sources_of({notice.node}), pkg_id_, version_, kSyncLinksPerSource, true);
            }
            break;
        }
        case kQueryPkgDownList | kAckBit: {
            const auto& ack = as<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>(packet);
            if (cancelled_at("on_query_down_list_ack")) break;
            if (ack.pkg_id == pkg_id_ && ack.version == version_ && info_received_) {
                block_mgr_->open(sources_of(ack.nodes), pkg_id_, version_, kSyncLinksPerSource, true);
            }
            break;
        }
        case kQueryPkgDownInfo | kAckBit:
            on_query_down_info_ack(as<QueryPkgDownInfoAck, kQueryPkgDownInfo | kAckBit>(packet));
            break;
        // Peer lists are left unused, since a sync fetches from block servers alone; naming them
        // here keeps them out of the error log.
        case kQueryPkgP2pDowningList | kAckBit:
        case kQueryPkgP2pFinish | kAckBit:
            break;
        default:
            USTD_LOG(ustd::log::kError, "下载的过程中收到LSSS不能解析的包(游戏=%d--ver,type=0x%08x)",
                     static_cast<int>(pkg_id_), packet->cmd_id);
            break;
    }
}

void DownTask::on_ssn_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    // Offered to the managers in turn until one recognises the link; a packet that none of them
    // claims is logged and dropped.
    if (index_mgr_->on_packet(link_id, packet) || block_mgr_->on_packet(link_id, packet) ||
        tcp_finish_->on_packet(link_id, packet) || tcp_downing_->on_packet(link_id, packet)) {
        return;
    }
    USTD_LOG(ustd::log::kDebug, "下载的过程中收到DOWN不能解析的包(%u:%u,type=0x%08x)", pkg_id_, version_,
             packet->cmd_id);
}

void DownTask::on_udp_packet(uint32_t session_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    if (udp_finish_->on_packet(session_id, packet) || udp_downing_->on_packet(session_id, packet)) return;
    USTD_LOG(ustd::log::kDebug, "下载的过程中收到UDP不能解析的包(%u:%u,type=0x%08x)", pkg_id_, version_,
             packet->cmd_id);
}

void DownTask::down_cancel() {
    log_end("down_cancel");
    // The flags come before the wake and the file stop. A comparison woken from its wait for the
    // drive must find the cancel, and set_current_file tests cancel_ under the slot's lock, so a
    // file entering the slot at this moment is stopped by one side or the other.
    cancel_.store(true);
    pause_.store(true);
    set_status(kTaskCancelled);
    bs::io::IoLock::instance().wake(compare_drive_.load());
    std::lock_guard<std::mutex> guard(current_file_mutex_);
    if (current_file_ != nullptr) current_file_->set_stop(true);
}

void DownTask::set_current_file(BaseDownFile* file) {
    // A file leaves this slot before it is destroyed, and a cancel reaches it only through the
    // slot under the same lock: it never stops a file that is already gone.
    std::lock_guard<std::mutex> guard(current_file_mutex_);
    current_file_ = file;
    if (file != nullptr && cancel_.load()) file->set_stop(true);
}

void DownTask::close_files() {
    // What was written is made durable and marked before the files close: a resume keeps it.
    commit_sync_batch();
    // The files stay in the map after closing, and this loop can run again for them: a pause, a
    // stop and the destructor each lead here.
    for (auto& [first, file] : files_) {
        file->set_stop(true);
        file->close_files();
    }
    // A pause alone keeps the partly fetched index. The destructor's stop raises cancel_, so the
    // file goes then at the latest; one that is missing or cannot be removed is ignored.
    if (!new_index_path_.empty() && cancel_.load()) {
        std::error_code ec;
        fs::remove(new_index_path_, ec);
    }
}

// An empty result stands for an empty path as well as for one the drive map cannot translate, so
// callers have to test for it before using the path.
std::string DownTask::native(const std::string& windows_path) const {
    std::string out;
    if (windows_path.empty() || !drives_->to_native(windows_path, &out)) return {};
    return out;
}

int64_t DownTask::now_seconds() {
    // A steady clock, so that setting the system time neither shortens nor stretches a re-ask
    // window.
    return ustd::Clock::steady_seconds();
}

std::vector<SsnSource> DownTask::sources_of(const std::vector<pkt::lsssbs::PkgDownNode>& nodes) {
    std::vector<SsnSource> out;
    out.reserve(nodes.size());
    // Order and duplicates are kept as the server sent them.
    for (const auto& node : nodes) out.push_back({node.address, node.port});
    return out;
}

}  // namespace down
