#include "down/DownTask.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/crc32.h"
#include "down/DownFile.h"
#include "down/IoLock.h"
#include "down/PackageFolder.h"
#include "down/PreDownFile.h"
#include "down/calc_file_block_crc.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "services/BarserverclientService.h"
#include "services/LssservertcpmgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;
using pkt::pkgidx::kPkgIdxBlockSize;

namespace {

constexpr const char* kIdxOfIdxFailed = "请求的索引的索引信息失败";
constexpr const char* kUnknownError = "未知错误";
constexpr const char* kInfoFailed = "请求索引失败.";
constexpr const char* kPathFailed = "游戏路径分配失败.";
constexpr const char* kDiskShort = "磁盘空间不足";
constexpr const char* kNoLinks = "没有可供下载的链接";
constexpr const char* kFlushFailed = "磁盘已满或者文件操作异常.";
constexpr const char* kSaveFailed = "已下载成功，文件保存失败";
// A local sync's texts where they differ from a download's.
constexpr const char* kSyncDiskShort = "磁盘空间不足.";
constexpr const char* kSyncFlushFailed = "磁盘已满或者文件操作异常";
// A local sync's links close after this much silence (a download's after 120 s).
constexpr uint32_t kSyncSilenceSeconds = 60;
constexpr uint32_t kSyncLinksPerSource = 5;

template <class Body, uint32_t Id>
bool send_to_source(const Body& body) {
    pkt::lsssbs::Packet<Body, Id> packet;
    static_cast<Body&>(packet) = body;
    auto* source = cybs::lsssbs::LssservertcpmgrService::get();
    return source != nullptr && source->send_packet(packet);
}

// The body of a packet whose command id the caller has checked.
template <class Body, uint32_t Id>
const Body& as(const std::shared_ptr<pkt::lsssbs::PacketHead>& packet) {
    return static_cast<const pkt::lsssbs::Packet<Body, Id>&>(*packet);
}

std::string strip_trailing_separators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

DownTask::DownTask(LinkTransport* transport, platform::DriveMap* drives)
    : transport_(transport), drives_(drives != nullptr ? drives : &platform::DriveMap::instance()) {
    index_mgr_ = std::make_unique<SsnLinkMgr>(1, this, transport_);
    block_mgr_ = std::make_unique<SsnLinkMgr>(0, this, transport_);
    tcp_finish_ = std::make_unique<TcpFinishLinkMgr>(this, transport_);
    udp_finish_ = std::make_unique<UdpFinishlinkMgr>(this, transport_);
    tcp_downing_ = std::make_unique<TcpDowningLinkMgr>(this, transport_);
    udp_downing_ = std::make_unique<UdpDowningLinkMgr>(this, transport_);
}

void DownTask::set_downing_peer_limit(uint32_t limit) {
    downing_peer_limit_.store(limit);
    tcp_downing_->set_limit(limit);
}

void DownTask::set_bar_area(uint32_t city, uint32_t province) {
    bar_city_.store(city);
    bar_province_.store(province);
}

void DownTask::set_peer_seed(uint32_t seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    PeerRandom random = [engine] { return static_cast<uint32_t>((*engine)()); };
    tcp_finish_->set_random(random);
    udp_finish_->set_random(random);
    tcp_downing_->set_random(random);
    udp_downing_->set_random(random);
}

bool DownTask::cancelled_or_failed() const {
    const uint32_t s = status();
    return cancel_.load() || s == kTaskCancelled || s == kTaskFailed;
}

template <class Body, uint32_t Id>
bool DownTask::ask_source() const {
    Body query;
    query.pkg_id = pkg_id_;
    query.version = version_;
    return send_to_source<Body, Id>(query);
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

std::vector<LinkHistory> DownTask::get_link_history() const {
    std::vector<LinkHistory> out = index_mgr_->get_history();
    for (const auto& part : {block_mgr_->get_history(), tcp_finish_->get_history(), udp_finish_->get_history(),
                             tcp_downing_->get_history(), udp_downing_->get_history()}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

void DownTask::get_link_info(std::vector<LinkHistory>& out) const {
    block_mgr_->get_link_info(out);
    tcp_finish_->get_link_info(out);
    tcp_downing_->get_link_info(out);
    udp_finish_->get_link_info(out);
    udp_downing_->get_link_info(out);
}

uint32_t DownTask::down_kbytes() const {
    uint64_t sum = 0;
    for (const auto& bytes : link_bytes_) sum += bytes.load();
    return static_cast<uint32_t>(sum >> 10);
}

DownTask::~DownTask() {
    stop();
    thread_.stop();
    close_files();  // the thread has ended: nothing else touches the files
    const DownTaskInfo info = get_down_info();
    USTD_LOG(ustd::log::kInfo, "down file log: downtask[%u:%u:%u:%u:%u] is over.", pkg_id_, version_,
             info.blocks_to_fetch, info.blocks_left, received_);
}

void DownTask::set_option(const DownOption& option) {
    local_sync_ = option.local_sync;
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
    callbacks_ = option;
    std::lock_guard<std::mutex> guard(info_mutex_);
    info_.down_type = down_type_;
    info_.version = version_;
}

bool DownTask::start() {
    if (!thread_.begin([this](const Task& task) { on_task(task); })) {
        USTD_LOG(ustd::log::kError, "down file log: thread create failed(%u : %u)", pkg_id_, version_);
        return false;
    }
    thread_.post(Task{0, 0, nullptr, nullptr});
    return true;
}

void DownTask::stop() {
    // A second stop (the destructor's, after the manager's) closes nothing again: the closes of
    // the first may not have been reported yet, and a cancelled task closes every link that
    // connects later itself.
    const bool first = status() != kTaskCancelled;
    if (first) down_cancel();
    kill_timers();
    thread_.post(Task{6, 0, nullptr, nullptr});
    if (first) close_all_links();
}

void DownTask::kill_timers() {
    // Every timer, the queries of the index phase too: a stopped download asks nothing more.
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) thread_.kill_timer(id);
}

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
    thread_.post(Task{2, link_id, nullptr, std::move(packet)});
}

void DownTask::post_udp_packet(uint32_t session_id, std::shared_ptr<pkt::down::PacketHead> packet) {
    if (cancel_.load() || !packet) return;
    thread_.post(Task{3, session_id, nullptr, std::move(packet)});
}

DownTaskInfo DownTask::get_down_info() const {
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
    info_.status = status;
}

uint32_t DownTask::get_link_count() const {
    return static_cast<uint32_t>(block_mgr_->get_link_count() + tcp_finish_->get_link_count() +
                                 udp_finish_->get_link_count() + tcp_downing_->get_link_count() +
                                 udp_downing_->get_link_count());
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
    if (index_mgr_->on_connected(link_id, ip, port) || block_mgr_->on_connected(link_id, ip, port) ||
        tcp_finish_->on_connected(link_id, ip, port) || tcp_downing_->on_connected(link_id, ip, port)) {
        if (pause_.load()) transport_->close(link_id);  // stopped meanwhile
        return;
    }
    USTD_LOG(ustd::log::kError, "下载程序收到未知的tcp连接成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", link_id,
             static_cast<int>(ip), static_cast<int>(port), pkg_id_, version_);
}

void DownTask::on_link_closed(uint32_t link_id, uint32_t ip, uint16_t port) {
    if (!from_main_server_) {
        if (index_mgr_->on_closed(link_id, port, ip) || block_mgr_->on_closed(link_id, port, ip) ||
            tcp_finish_->on_closed(link_id, port, ip) || tcp_downing_->on_closed(link_id, port, ip)) {
            return;
        }
    } else if (block_mgr_->on_closed(link_id, port, ip)) {
        const uint32_t s = status();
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
        return;
    }
    USTD_LOG(ustd::log::kError, "下载程序收到未知的udp断开成功消息(0x%08x, %d:%d 游戏ID=%u, Ver=%u", session_id,
             static_cast<int>(peer_id), 0, pkg_id_, version_);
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
            on_ssn_packet(task.link_id, task.ssn);
            break;
        case 3:
            on_udp_packet(task.link_id, task.ssn);
            break;
        case 5:
            on_query_down_info_ack_ex();
            break;
        case 6:
            close_files();
            break;
        case 7:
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
        uint32_t id = pkg_id_, ver = version_, type = down_type_;
        ok = callbacks_.on_down_bengin_prepare_option_function(&id, &ver, &pkg_path_, &predown_path_, &type);
        pkg_path_ = strip_trailing_separators(pkg_path_);
        predown_path_ = strip_trailing_separators(predown_path_);
    }
    if (ok && local_sync_ && folder_check_) {
        std::string reason;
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

// ---- peers ----------------------------------------------------------------------------------

void DownTask::query_p2p_downing_list() {
    if (from_main_server_ || cancelled_at("query_p2p_downing_list")) return;
    if (!ask_source<pkt::lsssbs::QueryPkgP2pDowningList, pkt::lsssbs::kQueryPkgP2pDowningList>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query_p2p_downing_list: send_packet failed[%u:%u]", pkg_id_,
                 version_);
    }
}

void DownTask::on_query_p2p_downing_list_ack(const pkt::lsssbs::QueryPkgP2pDowningListAck& ack) {
    if (cancelled_at("query p2p downing list ack")) return;
    if (!ack.peers.empty()) {
        USTD_LOG(ustd::log::kInfo,
                 "query p2p downing list ack: id = %u, ver = %u, ack.id = %u, ack.ver = %u, count = %u", pkg_id_,
                 version_, ack.pkg_id, ack.version, static_cast<unsigned>(ack.peers.size()));
    }
    if (ack.pkg_id != pkg_id_ || ack.version != version_ || !peer_lists_wanted("downing")) return;
    for (auto* mgr : {static_cast<DowningLinkMgr*>(tcp_downing_.get()), static_cast<DowningLinkMgr*>(udp_downing_.get())}) {
        mgr->set_bar_area(bar_city_.load(), bar_province_.load());
        mgr->open(ack.peers, pkg_id_, version_);
    }
}

void DownTask::query_p2p_finish_list() {
    if (from_main_server_) return;
    if (!ask_source<pkt::lsssbs::QueryPkgP2pFinish, pkt::lsssbs::kQueryPkgP2pFinish>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query_p2p_finish_list: send_packet failed[%u:%u]", pkg_id_,
                 version_);
    }
}

void DownTask::on_query_p2p_finish_list_ack(const pkt::lsssbs::QueryPkgP2pFinishAck& ack) {
    if (!ack.peers.empty()) {
        USTD_LOG(ustd::log::kInfo, "on_query_p2p_finish_list_ack %u:%u, size: %u", ack.pkg_id, ack.version,
                 static_cast<unsigned>(ack.peers.size()));
    }
    if (ack.pkg_id != pkg_id_ || ack.version != version_ || !peer_lists_wanted("finish")) return;
    for (auto* mgr : {static_cast<FinishLinkMgr*>(tcp_finish_.get()), static_cast<FinishLinkMgr*>(udp_finish_.get())}) {
        mgr->set_bar_area(bar_city_.load(), bar_province_.load());
        mgr->open(ack.peers, pkg_id_, version_);
    }
}

bool DownTask::peer_lists_wanted(const char* which) const {
    // A peer link asks blocks at once; before the block phase there are none to ask. The block
    // phase asks for both lists itself.
    if (serving_) return true;
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u] %s peer list before the block phase ignored", pkg_id_,
             version_, which);
    return false;
}

void DownTask::on_timer_peers() {
    bool tcp_more = false, udp_more = false;
    tcp_finish_->check_links(tcp_more);
    udp_finish_->check_links(udp_more);
    if (tcp_more || udp_more) query_p2p_finish_list();
    tcp_more = udp_more = false;
    tcp_downing_->check_links(tcp_more);
    udp_downing_->check_links(udp_more);
    if (tcp_more || udp_more) query_p2p_downing_list();
}

bool DownTask::get_need_block_list(const std::vector<uint32_t>& offered, std::vector<uint32_t>& needed) {
    const int64_t now = now_seconds();
    for (uint32_t block : offered) {
        if (order_.recently_asked(block, now) || bits_.TestBlock(block) != 0) continue;
        needed.push_back(block);
    }
    return !needed.empty();
}

bool DownTask::process_bind_downing_link_pkt(uint32_t pkg_id, uint32_t version) {
    const uint32_t s = status();
    if (s != kTaskFailed && s != kTaskCancelled && serving_) {
        if (pkg_id == pkg_id_ && version == version_) return true;
        USTD_LOG(ustd::log::kWarning, "down file log: process_bind_downing_link_pkt: %u:%u:%u:%u can not bind", pkg_id,
                 version, pkg_id_, version_);
        return false;
    }
    USTD_LOG(ustd::log::kWarning, "down file log: process_bind_downing_link_pkt: %u:%u can not bind", pkg_id_,
             version_);
    return false;
}

bool DownTask::process_query_downing_block_pkt(uint32_t block, std::vector<char>& data) {
    const uint32_t s = status();
    if (s == kTaskFailed || s == kTaskCancelled) {
        USTD_LOG(ustd::log::kWarning, "down file log: process_query_downing_block_pkt cancel or failed: %u:%u:%u",
                 pkg_id_, version_, s);
        return false;
    }
    if (!bits_.has_array() || block >= bits_.block_count() || bits_.TestBlock(block) == 0) {
        USTD_LOG(ustd::log::kWarning,
                 "down file log: process_query_downing_block_pkt query block is not recved: %u:%u:%u", pkg_id_,
                 version_, block);
        return false;
    }
    const uint32_t left = blocks_left();
    if (pause_.load() || left == 0) {
        USTD_LOG(ustd::log::kWarning, "down file log: process_query_downing_block_pkt pkgdown is finished: %u:%u:%u",
                 pkg_id_, version_, s);
        return false;
    }
    BaseDownFile* file = find_file_by_block(block);
    if (file == nullptr) {
        USTD_LOG(ustd::log::kInfo, "down file log: on_query_downing_block no find file:[%u:%u], %u", pkg_id_,
                 version_, block);
        return false;
    }
    if (!file->load_block(block, data) || block >= new_index_.blocks.size()) return false;
    // Only what matches the index leaves: a block set marks a block the disk may have lost since.
    return ustd::crc32(data.data(), static_cast<int>(data.size())) == new_index_.blocks[block].crc;
}

// ---- index phase ----------------------------------------------------------------------------

void DownTask::query_down_idx_of_idx_info() {
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    if (cancel_.load() || pause_.load()) return;
    if (!ask_source<pkt::lsssbs::QueryIndexOfPkgIndex, pkt::lsssbs::kQueryIndexOfPkgIndex>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query index of index: send_packet failed: %u:%u",
                 pkg_id_, version_);
    }
    thread_.add_timer(kTimerQueryIdxOfIdx, kQueryIdxOfIdxMs,
                      [this](unsigned) { query_down_idx_of_idx_info(); });
}

void DownTask::query_down_info_from_bs() {
    thread_.kill_timer(kTimerQueryInfoFromBs);
    if (cancel_.load() || pause_.load()) return;
    auto* main_server = cybs::bs::BarserverclientService::get();
    const bool sent = main_server != nullptr && main_server->do_query_pkg_down_info(pkg_id_, version_, 0);
    USTD_LOG(ustd::log::kInfo, "down file log: query down info from bs: id = %u, ver = %u, status = %s",
             pkg_id_, version_, sent ? "success" : "failed");
    thread_.add_timer(kTimerQueryInfoFromBs, kQueryInfoFromBsMs,
                      [this](unsigned) { query_down_info_from_bs(); });
}

void DownTask::on_query_down_idx_of_idx_info_ack(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack) {
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    if (idx_of_idx_received_) {
        USTD_LOG(ustd::log::kInfo, "down file log:on_query_down_idx_of_idx_info_ack: pkgindex[%u:%u] is recv",
                 pkg_id_, version_);
        return;
    }
    if (status() == kTaskCancelled) return;
    idx_of_idx_received_ = true;
    if (!process_index_of_index(ack)) {
        task_failed(kIdxOfIdxFailed);
        return;
    }
    if (index_left_ == 0) {
        finish_index_download();
        return;
    }
    sources_ = sources_of(ack.nodes);
    index_mgr_->open(sources_, pkg_id_, version_, 1, false);
    thread_.kill_timer(kTimerIndexLinks);
    thread_.add_timer(kTimerIndexLinks, kIndexLinksMs, [this](unsigned) {
        thread_.kill_timer(kTimerIndexLinks);
        index_mgr_->check_links();
        query_down_list();
        arm_check_links_timer();
    });
    query_down_index_block(4);
}

bool DownTask::process_index_of_index(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack) {
    const auto& record = ack.index_of_index;
    if (ack.result != 0 || ack.pkg_id != pkg_id_ || ack.version != version_) {
        USTD_LOG(ustd::log::kInfo,
                 "query down info ack: id = %u, ver= %u, ack.id = %u, ack.ver = %u, ack.ack = %u", pkg_id_,
                 version_, ack.pkg_id, ack.version, ack.result);
        return false;
    }
    // The block count, the CRC list and the size must describe the same file; a list that
    // disagrees would have the comparison read past it or accept a truncated index.
    const uint64_t blocks_by_size = (uint64_t{record.word2} + kPkgIdxBlockSize - 1) / kPkgIdxBlockSize;
    if (record.word3 != record.block_crcs.size() || blocks_by_size != record.block_crcs.size()) {
        USTD_LOG(
            ustd::log::kError,
            "down file log: process_index_of_index: index of index refused (size %u, blocks %u, crcs %u)",
            record.word2, record.word3, static_cast<unsigned>(record.block_crcs.size()));
        return false;
    }
    new_index_size_ = record.word2;
    index_crcs_ = record.block_crcs;
    const std::string folder = native(pkg_path_);
    if (folder.empty()) return false;
    const std::string old_path = folder + "/" + pkt::pkgidx::kPkgIdxFileName;
    char name[64];
    std::snprintf(name, sizeof name, pkt::pkgidx::kPkgIdxNewCopyFormat,
                  static_cast<unsigned>(ustd::Clock::wall_ms() / 1000));
    new_index_path_ = folder + "/" + name;

    std::vector<pkt::pkgidx::PkgIdxBlockInfo> old_blocks;
    uint32_t old_crc = 0, old_count = 0;
    std::error_code ec;
    const bool old_exists = fs::is_regular_file(old_path, ec);
    if (old_exists) cybs::bs::calc_file_block_crc(old_path, old_blocks, old_crc, old_count);

    index_bits_.Init(static_cast<uint32_t>(index_crcs_.size()));
    index_left_ = 0;
    for (uint32_t i = 0; i < index_crcs_.size(); ++i) {
        if (cancel_.load()) {
            USTD_LOG(ustd::log::kInfo, "down file log:calc index of index cancel.");
            return true;
        }
        if (i >= old_blocks.size() || old_blocks[i].crc != index_crcs_[i]) {
            index_bits_.ClearBlock(i);
            ++index_left_;
        }
    }
    index_order_.reset();
    USTD_LOG(ustd::log::kInfo, "down file log: process_index_of_index:need down block count:%u", index_left_);
    if (old_exists) {
        fs::create_directories(folder, ec);
        fs::copy_file(old_path, new_index_path_, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            USTD_LOG(ustd::log::kInfo, "down file log: process_index_of_index:copyfile failed:%u[%s:%s]",
                     static_cast<unsigned>(ec.value()), old_path.c_str(), new_index_path_.c_str());
            return false;
        }
    }
    return true;
}

void DownTask::query_down_index_block(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = get_left_query_index_block_id();
        if (block == kNoBlock) return;
        pkt::lsssbs::QueryIndexBlock query;
        query.pkg_id = pkg_id_;
        query.version = version_;
        query.third = block;
        if (!send_to_source<pkt::lsssbs::QueryIndexBlock, pkt::lsssbs::kQueryIndexBlock>(query)) {
            USTD_LOG(ustd::log::kWarning, "down file log: query index block: send_packet failed: %u:%u:%u",
                     pkg_id_, version_, block);
        }
    }
}

uint32_t DownTask::get_left_query_index_block_id() {
    if (index_left_ == 0) {
        if (!index_finished_) USTD_LOG(ustd::log::kInfo, "down file log: index of index finish");
        finish_index_download();
        return kNoBlock;
    }
    return index_order_.next(index_bits_, now_seconds());
}

bool DownTask::store_index_block(const pkt::down::QueryIndexBlockAck& packet, uint32_t& code) {
    if (cancel_.load()) {
        code = kBlockCancelled;
        return false;
    }
    if (status() == kTaskFailed) {
        code = kBlockTaskFailed;
        return false;
    }
    if (index_left_ == 0 || index_finished_) {
        code = kBlockJustFinished;
        finish_index_download();
        return true;
    }
    const uint32_t block = packet.index_block;
    if (block >= index_crcs_.size() || index_bits_.TestBlock(block)) {
        code = kBlockAlreadyHeld;
        return false;
    }
    // Judged by the list of the index of index, never by the CRC the answer carries itself.
    const uint64_t start = uint64_t{block} * kPkgIdxBlockSize;
    const uint64_t expected = std::min<uint64_t>(kPkgIdxBlockSize, new_index_size_ - start);
    const uint32_t crc = ustd::crc32(packet.data.data(), static_cast<int>(packet.data.size()));
    if (packet.data.size() != expected || crc != index_crcs_[block]) {
        USTD_LOG(ustd::log::kError, "down file log: index block refused: %u:%u:%u len %u crc %08x", pkg_id_,
                 version_, block, static_cast<unsigned>(packet.data.size()), crc);
        code = kBlockBad;
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(new_index_path_).parent_path(), ec);
    std::fstream out(new_index_path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!out.is_open()) out.open(new_index_path_, std::ios::out | std::ios::binary);
    if (!out.is_open()) {
        USTD_LOG(ustd::log::kError, "文件打开异常(%s:%u)", new_index_path_.c_str(), 0u);
        code = kBlockFileError;
        return false;
    }
    out.seekp(static_cast<std::streamoff>(start));
    out.write(packet.data.data(), static_cast<std::streamsize>(packet.data.size()));
    out.close();
    if (!out) {
        code = kBlockFileError;
        return false;
    }
    index_order_.erase(block);
    index_bits_.SetBlock(block);
    --index_left_;
    code = kBlockStored;
    return true;
}

void DownTask::on_recv_index_block_data_pkt(const pkt::down::QueryIndexBlockAck& packet, uint32_t& result) {
    store_index_block(packet, result);
}

void DownTask::on_recv_index_block_data_pkt_from_lsss(const pkt::down::QueryIndexBlockAck& packet) {
    uint32_t code = 0;
    if (store_index_block(packet, code) && code == kBlockStored) {
        query_down_index_block(1);
    } else if (code == kBlockBad) {
        // Nothing else would ask it again from the package source: a single refused block
        // would stall the index for good.
        thread_.kill_timer(kTimerReaskIndexBlock);
        thread_.add_timer(kTimerReaskIndexBlock, kReaskIndexBlockMs, [this](unsigned) {
            thread_.kill_timer(kTimerReaskIndexBlock);
            if (!index_finished_) query_down_index_block(1);
        });
    }
}

void DownTask::finish_index_download() {
    if (index_finished_) return;
    index_finished_ = true;
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    thread_.kill_timer(kTimerIndexLinks);
    thread_.kill_timer(kTimerReaskIndexBlock);
    std::error_code ec;
    if (fs::exists(new_index_path_, ec)) fs::resize_file(new_index_path_, new_index_size_, ec);
    index_mgr_->close_all();
    thread_.post(Task{5, 0, nullptr, nullptr});
}

bool DownTask::take_down_info() {
    thread_.kill_timer(kTimerQueryInfoFromBs);
    if (cancel_.load()) return false;
    if (info_received_) {
        USTD_LOG(ustd::log::kInfo, "on_query_down_info_ack[%u:%u]", pkg_id_, version_);
        return false;
    }
    info_received_ = true;
    return true;
}

void DownTask::on_query_down_info_ack_ex() {
    if (!take_down_info()) return;
    std::string message = kUnknownError;
    bool ok = false;
    if (!pkt::pkgidx::load_pkg_idx(new_index_path_, new_index_)) {
        USTD_LOG(ustd::log::kWarning, "load_old_index failed: %s", new_index_path_.c_str());
    } else if (new_index_.package_id == pkg_id_ && new_index_.version == version_) {
        ok = compare_under_lock(message);
    }
    after_comparison(ok, message, false);
    USTD_LOG(ustd::log::kInfo,
             "query down info ack ex: id = %u, ver= %u, ack.id = %u, ack.ver = %u, status = %s", pkg_id_,
             version_, new_index_.package_id, new_index_.version, ok ? "success" : "failed");
}

void DownTask::on_query_down_info_ack(const pkt::lsssbs::QueryPkgDownInfoAck& ack) {
    if (!take_down_info()) return;
    std::string message = kInfoFailed;
    bool ok = false;
    if (ack.result == 0 && ack.index.package_id == pkg_id_ && ack.index.version == version_) {
        new_index_ = ack.index;
        sources_ = sources_of(ack.nodes);
        set_status(kTaskInfoFromMain);
        ok = compare_under_lock(message);
    }
    after_comparison(ok, message, true);
    USTD_LOG(ustd::log::kInfo,
             "query down info ack: id = %u, ver= %u, ack.id = %u, ack.ver = %u, ack.ack = %u, status = %s",
             pkg_id_, version_, ack.index.package_id, ack.index.version, ack.result,
             ok ? "success" : "failed");
}

void DownTask::after_comparison(bool ok, const std::string& message, bool finish_saves_predown) {
    if (cancelled_at("down file")) return;
    if (!ok) {
        if (!cancel_.load()) task_failed(message);
        return;
    }
    if (blocks_left() == 0) {
        // On the main-server road a predownload that lacks nothing keeps the index and tag file
        // its comparison has just written.
        down_finish(finish_saves_predown);
        return;
    }
    convert_predown_file_to_local_file();
    if (cancel_.load()) return;
    if (blocks_left() != 0) {
        start_block_phase();
        return;
    }
    const bool deleted = delete_predown_folder();
    USTD_LOG(ustd::log::kInfo, "down file log: conver predown finished: deletedir:%s:%s:%u",
             predown_path_.c_str(), deleted ? "True" : "False", 0u);
    down_finish(true);
}

void DownTask::query_down_list() {
    if (cancelled_at("query_down_list")) return;
    if (!ask_source<pkt::lsssbs::QueryPkgDownList, pkt::lsssbs::kQueryPkgDownList>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query down list: send_packet failed: %u:%u", pkg_id_,
                 version_);
    }
}

void DownTask::on_query_down_list_ack(const pkt::lsssbs::QueryPkgDownListAck& ack) {
    if (cancelled_at("on_query_down_list_ack")) return;
    if (ack.pkg_id == pkg_id_ && ack.version == version_) {
        speed_low_ = speed_low();
        if (info_received_ && speed_low_) {
            block_mgr_->open(sources_of(ack.nodes), pkg_id_, version_, 1, false);
        } else if (index_left_ != 0) {
            index_mgr_->open(sources_of(ack.nodes), pkg_id_, version_, 1, false);
        }
    }
    if (!ack.nodes.empty()) {
        USTD_LOG(ustd::log::kInfo,
                 "query down list ack: id = %u, ver = %u, ack.id = %u, ack.ver = %u，count=%d", pkg_id_,
                 version_, ack.pkg_id, ack.version, static_cast<int>(ack.nodes.size()));
    }
}

// ---- comparison -----------------------------------------------------------------------------

bool DownTask::compare_under_lock(std::string& message) {
    if (!local_sync_) start_stamp_.store(ustd::Clock::tick_count());
    const char drive = pkg_path_.empty() ? '\0' : pkg_path_[0];
    compare_drive_.store(drive);
    // Another comparison on the drive may run for long: a stop must not wait for it.
    if (!bs::io::IoLock::instance().lock(drive, cancel_)) {
        USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d] process_prepare_down Cancel.", static_cast<int>(pkg_id_));
        return false;
    }
    bool ok = false;
    try {
        ok = down_type_ == kDownPredown ? process_prepare_down_predown(message)
                                        : process_prepare_down(message);
    } catch (...) {
        bs::io::IoLock::instance().unlock(drive);
        throw;
    }
    bs::io::IoLock::instance().unlock(drive);
    prepare_ms_.store(ustd::Clock::tick_count() - start_stamp_.load());
    return ok;
}

bool DownTask::load_old_index() {
    const std::string path = native(pkg_path_) + "/" + pkt::pkgidx::kPkgIdxFileName;
    old_files_.clear();
    if (!pkt::pkgidx::load_pkg_idx(path, old_index_)) {
        old_index_ = {};
        USTD_LOG(ustd::log::kWarning, "load_old_index failed: %s", path.c_str());
        return false;
    }
    for (const auto& entry : old_index_.entries) {
        std::string name = entry.path;
        while (!name.empty() && name.front() == '\\') name.erase(name.begin());
        old_files_[name] = entry;
    }
    return true;
}

bool DownTask::is_disk_busy() const {
    return disk_busy_hook_ && disk_busy_hook_(pkg_path_.substr(0, 2));
}

bool DownTask::process_prepare_down(std::string& message) {
    set_status(kTaskComparing);
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_blocks = static_cast<uint32_t>(new_index_.blocks.size());
        info_.file_count = static_cast<uint32_t>(new_index_.entries.size());
    }
    load_old_index();
    bits_.Init(static_cast<uint32_t>(new_index_.blocks.size()));
    const std::string folder = native(pkg_path_);
    std::error_code ec;
    const bool folder_has_entries = !folder.empty() && fs::is_directory(folder, ec) &&
                                    fs::directory_iterator(folder, ec) != fs::directory_iterator();
    std::set<std::string> names;
    pkt::pkgidx::PkgPreIdxHead predown;
    uint64_t bytes_to_fetch = 0;
    for (const auto& entry : new_index_.entries) {
        if (folder_has_entries) names.insert(PackageFolder::key_of(entry.path));
        const pkt::pkgidx::PkgIdxFileInfo* old = nullptr;
        if (!enter_entry(entry, old)) return false;
        auto file = std::make_unique<DownFile>(drives_);
        // A sync fails at a failed write: its blocks are not wanted again.
        if (local_sync_) file->set_requeue_failed_flush(false);
        const CurrentFileSlot slot(*this, file.get());
        if (file_sleep_) file->set_sleep(file_sleep_);
        file->set_disk_busy([this] { return is_disk_busy(); });
        file->init_file_info(entry, old, pkg_path_, predown_path_);
        std::vector<uint32_t> fetch;
        if (!file->calc_down(predown, new_index_.blocks, old_index_.blocks, fetch, bytes_to_fetch, bits_,
                             down_type_)) {
            char text[512];
            std::snprintf(
                text, sizeof text,
                down_type_ == kDownRepair ? "强制修复文件对比失败:%s错误码:%u" : "文件对比失败:%s错误码:%u",
                entry.path.c_str(), 0u);
            message = text;
            USTD_LOG(ustd::log::kError, "对比文件失败: calc file failed: %s, down_type:%u",
                     entry.path.c_str(), down_type_);
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(info_mutex_);
            ++info_.files_compared;
            info_.blocks_to_fetch += static_cast<uint32_t>(fetch.size());
            info_.blocks_left += static_cast<uint32_t>(fetch.size());
            info_.bytes_to_fetch = bytes_to_fetch;
        }
        if (entry.kind == pkt::pkgidx::kPkgIdxFile && entry.size() != 0)
            files_[entry.first_block] = std::move(file);
    }
    if (!folder.empty() && !names.empty() && !new_index_.entries.empty()) {
        clean_package_folder(names);
    } else {
        USTD_LOG(ustd::log::kInfo, "down file log: no clear local old file:%u",
                 static_cast<unsigned>(names.size()));
    }
    if (!middle_accepts(bytes_to_fetch, message)) return false;
    uint32_t to_fetch = 0;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.bytes_left = info_.bytes_to_fetch;
        info_.status = kTaskDownloading;
        to_fetch = info_.blocks_to_fetch;
    }
    const uint32_t last = reset_block_order();
    if (!from_main_server_) {
        if (to_fetch >= 64) {
            int32_t budget = static_cast<int32_t>(bits_.block_count());
            uint32_t candidate = last;
            for (uint32_t i = 0; i < to_fetch / 64; ++i) {
                candidate = bits_.NextMissingBlock(candidate, budget);
                if (candidate == CPkgBlockBitSet::kNone) break;
                head_part_.insert(candidate);
            }
        }
        std::lock_guard<std::mutex> guard(mode_mutex_);
        bind_mode_ = 7;
    }
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u]need down block count:%u:%u", pkg_id_, version_,
             to_fetch, last);
    return true;
}

uint32_t DownTask::reset_block_order() {
    const uint32_t start = bits_.PickStartBlock(static_cast<int32_t>(bar_id_));
    const uint32_t last = start == CPkgBlockBitSet::kNone || start == 0 ? CPkgBlockBitSet::kNone : start - 1;
    order_.reset(last);
    return last;
}

// ---- predownload ----------------------------------------------------------------------------

bool DownTask::process_prepare_down_predown(std::string& message) {
    set_status(kTaskComparingPredown);
    uint64_t bytes_to_fetch = 0;
    if (!process_prepare_down_predown_resume_file(bytes_to_fetch)) {
        bytes_to_fetch = 0;
        if (!process_prepare_down_for_file(message, bytes_to_fetch)) return false;
    }
    if (!middle_accepts(bytes_to_fetch, message)) return false;
    uint32_t to_fetch = 0;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.bytes_to_fetch = bytes_to_fetch;
        info_.bytes_left = bytes_to_fetch;
        info_.status = kTaskPredownloading;
        to_fetch = info_.blocks_to_fetch;
    }
    const uint32_t last = reset_block_order();
    if (to_fetch != 0) {
        for (const auto& record : predown_index_.data_files) {
            auto file = std::make_unique<PreDownFile>(drives_);
            if (file_sleep_) file->set_sleep(file_sleep_);
            file->set_predown_data_file(record, predown_path_, bits_);
            files_[record.first_block] = std::move(file);
        }
    }
    save_new_pre_index();
    save_predown_tag(bits_);
    USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u]need down block count:%u:%u", pkg_id_, version_,
             to_fetch, last);
    return true;
}

bool DownTask::process_prepare_down_predown_resume_file(uint64_t& bytes_to_fetch) {
    const bool index_ok = load_pre_index(predown_index_);
    const bool tag_ok = index_ok && load_predown_tag(bits_);
    if (!index_ok || !tag_ok) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo, "down file log: delete predown dir:[%u:%u:%u]%s:%s", pkg_id_, version_, 0u,
                 predown_path_.c_str(), deleted ? "True" : "False");
        return false;
    }
    if (predown_index_.package_id != pkg_id_ || predown_index_.version != version_ ||
        predown_index_.index_crc != new_index_.index_crc) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo, "down file log: delete predown dir:predown:[%u:%u] [%u:%u:%u]%s:%s",
                 predown_index_.package_id, predown_index_.version, pkg_id_, version_, 0u,
                 predown_path_.c_str(), deleted ? "True" : "False");
        return false;
    }
    std::lock_guard<std::mutex> guard(info_mutex_);
    info_.total_blocks = 0;
    info_.file_count = static_cast<uint32_t>(predown_index_.data_files.size());
    for (const auto& record : predown_index_.data_files) {
        ++info_.files_compared;
        for (const auto& [block, length] : stored_block_lengths(record)) {
            if (bits_.TestBlock(block)) continue;
            ++info_.blocks_left;
            ++info_.blocks_to_fetch;
            bytes_to_fetch += length;
        }
    }
    return true;
}

bool DownTask::process_prepare_down_for_file(std::string& message, uint64_t& bytes_to_fetch) {
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_blocks = static_cast<uint32_t>(new_index_.blocks.size());
        info_.file_count = static_cast<uint32_t>(new_index_.entries.size());
        info_.files_compared = info_.blocks_to_fetch = info_.blocks_left = 0;
        info_.total_bytes = 0;
    }
    bits_.Init(static_cast<uint32_t>(new_index_.blocks.size()));
    load_old_index();
    predown_index_ = {};
    predown_index_.package_id = new_index_.package_id;
    predown_index_.version = new_index_.version;
    predown_index_.index_crc = new_index_.index_crc;
    for (const auto& entry : new_index_.entries) {
        const pkt::pkgidx::PkgIdxFileInfo* old = nullptr;
        if (!enter_entry(entry, old)) return false;
        PreDownFile file(drives_);
        const CurrentFileSlot slot(*this, &file);
        if (file_sleep_) file.set_sleep(file_sleep_);
        file.init_file_info(entry, old, pkg_path_, predown_path_);
        std::vector<uint32_t> fetch;
        const bool ok = file.calc_down(predown_index_, new_index_.blocks, old_index_.blocks, fetch,
                                       bytes_to_fetch, bits_, down_type_);
        file.close_files();
        if (!ok) {
            char text[512];
            std::snprintf(text, sizeof text, "预下载文件对比失败:%s错误码:%u", entry.path.c_str(), 0u);
            message = text;
            USTD_LOG(ustd::log::kError, "对比文件失败: calc file failed: %s, down_type:%u",
                     entry.path.c_str(), down_type_);
            return false;
        }
        std::lock_guard<std::mutex> guard(info_mutex_);
        ++info_.files_compared;
        info_.blocks_to_fetch += static_cast<uint32_t>(fetch.size());
        info_.blocks_left += static_cast<uint32_t>(fetch.size());
    }
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> DownTask::stored_block_lengths(
    const pkt::pkgidx::PkgPreIdxDataFile& record) {
    // Blocks lie back to back in their data file: each runs to the next offset, the last to the
    // bytes stored. An entry without a length of the block rule is left out.
    std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
    for (const auto& b : record.blocks) by_offset.push_back(&b);
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](auto* a, auto* b) { return a->offset < b->offset; });
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t k = 0; k < by_offset.size(); ++k) {
        const uint64_t begin = by_offset[k]->offset;
        const uint64_t end = k + 1 < by_offset.size() ? by_offset[k + 1]->offset : record.bytes_stored;
        if (end <= begin || end - begin > pkt::pkgidx::kPkgIdxMaxBlockLength) continue;
        out.emplace_back(by_offset[k]->block_number, static_cast<uint32_t>(end - begin));
    }
    return out;
}

void DownTask::convert_predown_file_to_local_file() {
    if (down_type_ == kDownPredown || local_sync_) return;
    const std::string folder = native(predown_path_);
    std::error_code ec;
    // No predownload at all is the common case: nothing to load, nothing to log.
    if (folder.empty() || !fs::exists(folder, ec)) return;
    pkt::pkgidx::PkgPreIdxHead pre;
    if (!load_pre_index(pre) || pre.package_id != pkg_id_ || pre.version < version_) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file: load error deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    if (pre.version > version_) {
        USTD_LOG(ustd::log::kInfo, "down file log: no need convert_predown_file_to_local_file:%s:%u:%u",
                 predown_path_.c_str(), pre.version, version_);
        return;
    }
    if (pre.index_crc != new_index_.index_crc) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file failed:crc not same. deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    CPkgBlockBitSet held;
    if (!load_predown_tag(held)) {
        const bool deleted = delete_predown_folder();
        USTD_LOG(ustd::log::kInfo,
                 "down file log: convert_predown_file_to_local_file failed:load tag file failed. "
                 "deletedir:%s:%s:%u",
                 predown_path_.c_str(), deleted ? "True" : "False", pre.version);
        return;
    }
    constexpr uint32_t kRunBytes = 1048576;
    std::vector<char> buffer(kRunBytes);
    for (const auto& record : pre.data_files) {
        if (cancel_.load()) return;
        // Data files lie directly in the predownload folder.
        if (record.name.empty() || record.name.find_first_of("\\/") != std::string::npos ||
            record.name == "." || record.name == "..") {
            USTD_LOG(ustd::log::kError, "down file log: predownload data file name refused: %s",
                     record.name.c_str());
            continue;
        }
        std::string path, reason;
        if (!platform::confine_native(folder, record.name, &path, &reason)) {
            USTD_LOG(ustd::log::kError, "down file log: predownload data file name refused: %s (%s)",
                     platform::escaped_name(record.name).c_str(), reason.c_str());
            continue;
        }
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
        DiskFile data;
        if (!data.open(path, DiskFile::Mode::kRead)) {
            USTD_LOG(ustd::log::kError,
                     "down file log: convert_predown_file_to_local_file file open failed[%u:%u:%u]", pkg_id_,
                     version_, static_cast<unsigned>(data.last_error()));
            continue;
        }
        uint64_t file_size = 0;
        try {
            file_size = data.length();
        } catch (const FileError&) {
            continue;
        }
        // Runs of consecutive present blocks, read at most 1 MiB at a time.
        std::vector<std::pair<uint32_t, uint32_t>> run;  // block, length
        uint64_t run_start = 0, run_bytes = 0;
        auto feed_run = [&]() -> bool {
            if (run.empty()) return true;
            try {
                data.seek(run_start);
                if (data.read(buffer.data(), static_cast<size_t>(run_bytes)) != run_bytes) return false;
            } catch (const FileError&) {
                return false;
            }
            uint64_t at = 0;
            for (const auto& [block, length] : run) {
                {
                    std::lock_guard<std::mutex> guard(info_mutex_);
                    if (info_.blocks_left == 0) return false;
                }
                pkt::down::QueryBlockAck ack;
                ack.block_index = block;
                ack.data.assign(buffer.data() + at, buffer.data() + at + length);
                uint32_t code = 0;
                on_recv_block_data_pkt(kRecvPredown, ack, code);
                at += length;
            }
            run.clear();
            run_bytes = 0;
            return !cancel_.load();
        };
        std::vector<const pkt::pkgidx::PkgPreIdxBlock*> by_offset;
        for (const auto& b : record.blocks) by_offset.push_back(&b);
        std::stable_sort(by_offset.begin(), by_offset.end(),
                         [](auto* a, auto* b) { return a->offset < b->offset; });
        const auto lengths = stored_block_lengths(record);
        std::map<uint32_t, uint32_t> length_of(lengths.begin(), lengths.end());
        bool go_on = true;
        for (const auto* b : by_offset) {
            if (b->offset >= file_size) break;
            auto length = length_of.find(b->block_number);
            const bool present = length != length_of.end() && held.TestBlock(b->block_number) &&
                                 b->block_number < held.block_count() &&
                                 b->offset + length->second <= file_size;
            const bool adjoins = !run.empty() && run_start + run_bytes == b->offset;
            if (!present || !adjoins || run_bytes + (present ? length->second : 0) > kRunBytes) {
                if (!(go_on = feed_run())) break;
            }
            if (!present) continue;
            if (run.empty()) run_start = b->offset;
            run.emplace_back(b->block_number, length->second);
            run_bytes += length->second;
        }
        if (go_on) go_on = feed_run();
        if (!go_on) return;
    }
    const bool deleted = delete_predown_folder();
    USTD_LOG(ustd::log::kInfo,
             "down file log: convert_predown_file_to_local_file: conver predown success deletedir:%s:%s:%u",
             predown_path_.c_str(), deleted ? "True" : "False", 0u);
}

std::string DownTask::predown_tag_path() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return {};
    char name[96];
    std::snprintf(name, sizeof name, "cypredown_%u_%u_%u.nm#", pkg_id_, version_, new_index_.index_crc);
    return folder + "/" + name;
}

bool DownTask::load_predown_tag(CPkgBlockBitSet& bitset) const {
    const std::string path = predown_tag_path();
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bitset.SetBlockData(static_cast<uint32_t>(new_index_.blocks.size()), bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
}

void DownTask::save_predown_tag(const CPkgBlockBitSet& bitset) const {
    if (down_type_ != kDownPredown) return;
    const std::string path = predown_tag_path();
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Written beside and renamed over, so a cut-off write never leaves a short tag file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bitset.bytes().data()),
                  static_cast<std::streamsize>(bitset.bytes().size()));
        if (!out) {
            USTD_LOG(ustd::log::kError, "down file log: predownload tag not written: %s", path.c_str());
            return;
        }
    }
    fs::rename(temp, path, ec);
}

bool DownTask::save_new_pre_index() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgPreIdxFileName;
    if (!pkt::pkgidx::save_pkg_idx_ex(path, predown_index_)) {
        USTD_LOG(ustd::log::kError, "写入索引失败(%s)", path.c_str());
        return false;
    }
    return true;
}

bool DownTask::load_pre_index(pkt::pkgidx::PkgPreIdxHead& head) const {
    const std::string folder = native(predown_path_);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgPreIdxFileName;
    if (folder.empty() || !pkt::pkgidx::load_pkg_idx_ex(path, head)) {
        USTD_LOG(ustd::log::kWarning, "load_old_index failed: %s", path.c_str());
        return false;
    }
    return true;
}

bool DownTask::delete_predown_folder() const {
    const std::string folder = native(predown_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return true;
    std::string drive_root;
    if (!predown_path_.empty()) drives_->drive_root(predown_path_[0], &drive_root);
    PackageFolder target(folder, drive_root);
    if (!target.safe_to_clean()) {
        USTD_LOG(ustd::log::kError, "down file log: predownload folder not deleted: %s",
                 predown_path_.c_str());
        return false;
    }
    return target.remove({folder, true});
}

bool DownTask::enter_entry(const pkt::pkgidx::PkgIdxFileInfo& entry,
                           const pkt::pkgidx::PkgIdxFileInfo*& old) {
    if (cancel_.load()) {
        USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d] process_prepare_down Cancel.",
                 static_cast<int>(pkg_id_));
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        info_.total_bytes += entry.size();
    }
    std::string name = entry.path;
    while (!name.empty() && name.front() == '\\') name.erase(name.begin());
    auto found = old_files_.find(name);
    old = found == old_files_.end() ? nullptr : &found->second;
    return true;
}

bool DownTask::middle_accepts(uint64_t bytes_to_fetch, std::string& message) {
    if (!callbacks_.on_down_middle_option_function) return true;
    uint32_t id = pkg_id_, ver = version_, type = down_type_;
    uint64_t need = bytes_to_fetch;
    std::vector<std::string> none;
    if (callbacks_.on_down_middle_option_function(&id, &ver, &need, &none, &type)) return true;
    USTD_LOG(ustd::log::kInfo, "DownTask Pkg[%d--%d] down_middle false.", static_cast<int>(pkg_id_),
             static_cast<int>(version_));
    message = local_sync_ ? kSyncDiskShort : kDiskShort;
    return false;
}

bool DownTask::clean_package_folder(const std::set<std::string>& names) {
    std::string drive_root;
    if (!pkg_path_.empty()) drives_->drive_root(pkg_path_[0], &drive_root);
    PackageFolder folder(native(pkg_path_), drive_root);
    if (!folder.safe_to_clean()) {
        USTD_LOG(ustd::log::kError, "down file log: package folder not cleaned: %s", pkg_path_.c_str());
        return false;
    }
    std::vector<std::string> resume;
    for (const auto& stale : folder.collect(names, resume)) folder.remove(stale);
    leftover_resume_files_ = std::move(resume);
    return true;
}

// ---- blocks ---------------------------------------------------------------------------------

void DownTask::start_block_phase() {
    block_mgr_->open(sources_, pkg_id_, version_, from_main_server_ ? kSyncLinksPerSource : 1, from_main_server_);
    arm_check_links_timer();
    if (local_sync_) {
        arm_meters_timer();  // no peers: only the speed meters roll
        return;
    }
    // Downing peers of this package send block sets and reports sized by its block count.
    transport_->allow_block_set(bits_.block_count());
    if (!from_main_server_) {
        query_p2p_finish_list();
        query_p2p_downing_list();
    }
    thread_.kill_timer(kTimerPeers);
    thread_.add_timer(kTimerPeers, kPeersMs, [this](unsigned) { on_timer_peers(); });
    thread_.kill_timer(kTimerReportBlocks);
    thread_.add_timer(kTimerReportBlocks, kReportBlocksMs, [this](unsigned) {
        tcp_downing_->report_recv_blocks(new_blocks_);
        new_blocks_.clear();
    });
    arm_meters_timer();
    serving_ = true;
}

void DownTask::arm_meters_timer() {
    // An expired window is closed even while nothing arrives.
    thread_.kill_timer(kTimerMeters);
    thread_.add_timer(kTimerMeters, kMetersMs, [this](unsigned) {
        source_meter_.add_bytes(0);
        finish_meter_.add_bytes(0);
        downing_meter_.add_bytes(0);
    });
}

void DownTask::arm_check_links_timer() {
    thread_.kill_timer(kTimerCheckLinks);
    thread_.add_timer(kTimerCheckLinks, kCheckLinksMs, [this](unsigned) {
        block_mgr_->check_links();
        if (local_sync_) {
            // Sources that lost links are brought back to five.
            block_mgr_->open(sources_, pkg_id_, version_, kSyncLinksPerSource, true);
        } else {
            query_down_list();
        }
        check_files();
    });
}

void DownTask::log_end(const char* what) const {
    USTD_LOG(ustd::log::kInfo, "down file log: task %s [%u:%u:%u:%u:%u:%u:%u]", what, pkg_id_, version_,
             static_cast<unsigned>(link_bytes_[0].load() >> 10),
             static_cast<unsigned>(link_bytes_[1].load() >> 10),
             static_cast<unsigned>(link_bytes_[2].load() >> 10),
             static_cast<unsigned>(link_bytes_[3].load() >> 10),
             static_cast<unsigned>(link_bytes_[4].load() >> 10));
}

bool DownTask::in_block_phase(uint32_t status) {
    return status == kTaskDownloading || status == kTaskPredownloading;
}

uint32_t DownTask::get_left_query_block_id() {
    // Before the comparison no block is missing yet: "none left" means nothing then, and a
    // finish would write an empty index over the package's own.
    if (!in_block_phase(status())) return kNoBlock;
    const uint32_t left = blocks_left();
    if (left == 0) {
        USTD_LOG(ustd::log::kInfo, "down file log: [%u:%u] get left query block id: task finish", pkg_id_,
                 version_);
        down_finish();
        return kNoBlock;
    }
    return order_.next(bits_, now_seconds());
}

BaseDownFile* DownTask::find_file_by_block(uint32_t block) {
    auto it = files_.upper_bound(block);
    if (it == files_.begin()) return nullptr;
    return std::prev(it)->second.get();
}

void DownTask::on_recv_block_data_pkt(uint32_t link_kind, const pkt::down::QueryBlockAck& packet,
                                      uint32_t& result) {
    receive_block(link_kind, packet, result, false);
}

void DownTask::on_recv_downing_block_data_pkt(uint32_t link_kind, const pkt::down::QueryDowningBlockAck& packet,
                                              uint32_t& result) {
    receive_block(link_kind, packet, result, true);
}

void DownTask::receive_block(uint32_t link_kind, const pkt::down::BlockData& packet, uint32_t& result,
                             bool downing) {
    if (cancel_.load()) {
        result = kBlockCancelled;
        return;
    }
    const uint32_t s = status();
    if (s == kTaskFailed) {
        result = kBlockTaskFailed;
        return;
    }
    if (s == kTaskFinished) {
        result = kBlockJustFinished;
        return;
    }
    if (!in_block_phase(s)) {
        // No file takes a block before the comparison has planned them.
        result = kBlockNoFile;
        return;
    }
    const uint32_t left = blocks_left();
    if (left == 0) {
        result = kBlockJustFinished;
        down_finish();
        return;
    }
    const uint32_t block = packet.block_index;
    if (packet.result != 0) {
        USTD_LOG(ustd::log::kError, "query_block_ack failed(linktype=%u, pkg_id=%d,ver=%d,blockid=%d,fr=%d",
                 link_kind, static_cast<int>(pkg_id_), static_cast<int>(version_), static_cast<int>(block),
                 static_cast<int>(packet.reserved));
        result = kBlockRefused;
        return;
    }
    if (bits_.TestBlock(block)) {
        if (downing) {
            USTD_LOG(ustd::log::kWarning, "down file log: query_block_ack_recv_same_block: %u:%u:%u:%u", link_kind,
                     pkg_id_, version_, block);
        }
        ++duplicates_;
        result = kBlockAlreadyHeld;
        return;
    }
    BaseDownFile* file = find_file_by_block(block);
    if (file == nullptr) {
        USTD_LOG(ustd::log::kError,
                 "down file log: query_block_ack no file(linktype=0x%08x, pkg_id=%d,ver=%d,blockid=%d",
                 link_kind, static_cast<int>(pkg_id_), static_cast<int>(version_), static_cast<int>(block));
        result = kBlockNoFile;
        return;
    }
    int code = 0;
    const auto length = static_cast<uint32_t>(packet.data.size());
    if (!file->recv_block_data({block, packet.data, false}, code)) {
        USTD_LOG(ustd::log::kError, "down file log: recv block data file process falied: %u:%u:%u:%u:%u",
                 link_kind, pkg_id_, version_, block, static_cast<unsigned>(code));
        result = static_cast<uint32_t>(code);
        return;
    }
    order_.erase(block);
    if (!from_main_server_) on_head_block_recv(block);
    bits_.SetBlock(block);
    new_blocks_.push_back(block);
    if (link_kind < link_bytes_.size()) link_bytes_[link_kind] += length;
    if (link_kind == kRecvSsn) {
        source_meter_.add_bytes(length);
    } else if (link_kind == kRecvTcpFinish || link_kind == kRecvUdpFinish) {
        finish_meter_.add_bytes(length);
    } else if (link_kind == kRecvTcpDowning || link_kind == kRecvUdpDowning) {
        downing_meter_.add_bytes(length);
    }
    ++received_;
    {
        std::lock_guard<std::mutex> guard(info_mutex_);
        if (info_.blocks_left > 0) --info_.blocks_left;
        info_.bytes_left = info_.bytes_left > length ? info_.bytes_left - length : 0;
        info_.source_kib = static_cast<uint32_t>(link_bytes_[0].load() >> 10);
        info_.tcp_kib = static_cast<uint32_t>(
            (link_bytes_[0].load() + link_bytes_[1].load() + link_bytes_[2].load()) >> 10);
        info_.udp_kib = static_cast<uint32_t>((link_bytes_[3].load() + link_bytes_[4].load()) >> 10);
    }
    result = kBlockStored;
    if (down_type_ == kDownPredown && !downing && received_ % 64 == 0) {
        // The tag file may only name blocks that are on disk: the files write in batches, so
        // the held ones go out first.
        for (auto& [first, held] : files_) {
            int flush_code = 0;
            if (held->pending_count() != 0) held->flush_blocks(flush_code, true);
        }
        save_predown_tag(bits_);
    }
    // A downing link asks from its peer's set, never through get_left_query_block_id: when the
    // last block comes from one, nothing else would finish the task.
    if (downing) {
        std::unique_lock<std::mutex> guard(info_mutex_);
        const bool last = info_.blocks_left == 0;
        guard.unlock();
        if (last) down_finish();
    }
}

void DownTask::on_head_block_recv(uint32_t block) {
    head_part_.erase(block);
    if (!head_part_.empty() || head_done_) return;
    head_done_ = true;
    // The block sources have served this bar's own part; from now on they serve only while the
    // whole download stays slow (the next source list measures it again).
    block_mgr_->close_all();
    speed_low_ = false;
    std::lock_guard<std::mutex> guard(mode_mutex_);
    bind_mode_ = 2;
}

void DownTask::check_files() {
    size_t held = 0;
    const uint32_t now = ustd::Clock::tick_count();
    for (auto& [first, file] : files_) {
        if (file->finished()) {
            if (now - file->last_use_tick() > kIdleFileMs) file->close_files();
        } else {
            held += file->pending_count();
            if (held >= kHeldBlocksToFlush) break;
        }
    }
    if (held < kHeldBlocksToFlush) return;
    uint32_t n = 0;
    for (auto& [first, file] : files_) {
        if (n++ >= kHeldBlocksToFlush) break;
        int code = 0;
        if (!file->flush_blocks(code, true) && (code == kDownCodeDiskFull || code == kDownCodeFileError)) {
            task_failed(local_sync_ ? kSyncFlushFailed : kFlushFailed);
            return;
        }
    }
}

void DownTask::down_finish(bool save_predown) {
    // Only a download that has compared its files and planned its blocks can finish (once).
    if (cancel_.load() || !in_block_phase(status())) return;
    for (auto& [first, file] : files_) {
        int code = 0;
        if (!file->finished() && (!file->flush_blocks(code, true) || !file->down_finish())) {
            task_failed(kSaveFailed);
            return;
        }
    }
    for (const auto& path : leftover_resume_files_) PackageFolder::remove_file(path);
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

bool DownTask::save_new_index() {
    const std::string folder = native(pkg_path_);
    if (folder.empty()) return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string path = folder + "/" + pkt::pkgidx::kPkgIdxFileName;
    if (!pkt::pkgidx::save_pkg_idx(path, new_index_)) {
        USTD_LOG(ustd::log::kError, "写入索引失败(%s)", path.c_str());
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

void DownTask::down_cancel() {
    log_end("down_cancel");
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
    for (auto& [first, file] : files_) {
        file->set_stop(true);
        file->close_files();
    }
    if (!new_index_path_.empty() && cancel_.load()) {
        std::error_code ec;
        fs::remove(new_index_path_, ec);
    }
}

std::string DownTask::native(const std::string& windows_path) const {
    std::string out;
    if (windows_path.empty() || !drives_->to_native(windows_path, &out)) return {};
    return out;
}

int64_t DownTask::now_seconds() {
    return ustd::Clock::wall_ms() / 1000;
}

std::vector<SsnSource> DownTask::sources_of(const std::vector<pkt::lsssbs::PkgDownNode>& nodes) {
    std::vector<SsnSource> out;
    out.reserve(nodes.size());
    for (const auto& node : nodes) out.push_back({node.address, node.port});
    return out;
}

}  // namespace down
