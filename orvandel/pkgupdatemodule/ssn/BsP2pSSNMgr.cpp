#include "ssn/BsP2pSSNMgr.h"

#include <vector>

#include "base/net_util.h"
#include "codec/packet.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "down/SteadySeconds.h"
#include "down_net_tcp/UdpTransport.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/seen_by_thread.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/tick_span.h"

namespace cybs::bs {

namespace {

using namespace pkt::down;

// The bound tasks of TCP links as the threads serving their blocks found them.
struct BoundTasksTag {};
using SeenTasks = SeenByThread<BoundTasksTag, uint32_t, pkgssntask>;

}  // namespace

BsP2pSSNMgr& BsP2pSSNMgr::instance() {
    static BsP2pSSNMgr* manager = new BsP2pSSNMgr;
    return *manager;
}

BsP2pSSNMgr::BsP2pSSNMgr(CPkgDownCacheMgr* cache)
    : cache_(cache != nullptr ? cache : &CPkgDownCacheMgr::instance()) {
    SeenTasks::changed();
    hooks_.pkg_info = [](uint32_t pkg_id, cy::dbdatacache::PkgInfo& out) {
        return cy::dbdatacache::DbDataCache::instance().get_pkg_info(pkg_id, out);
    };
    hooks_.upload_params = [] { return cy::dbdatacache::DbDataCache::instance().get_lsvs_param_info(); };
    hooks_.is_downloading = [](uint32_t) { return false; };
    hooks_.is_moving = [](uint32_t) { return false; };
    hooks_.drive_busy = [](char) { return false; };
    hooks_.other_link_closed = [](uint32_t) {};
    hooks_.repair = [](const cy::dbdatacache::PkgInfo&, uint32_t, uint32_t) { return false; };
    hook_versions_.publish(hooks_);
    listener_.set_handlers([this](uint32_t listen_id, uint32_t link_id) { on_accepted(listen_id, link_id); },
                           [this](uint32_t link_id) { on_closed(link_id); },
                           [this](uint32_t link_id, bsssn::Listener::PacketPtr& packet) {
                               const auto h = hooks();
                               if (h->packet_entry) {
                                   h->packet_entry(link_id, packet);
                               } else {
                                   on_tcp_packet(link_id, packet);
                               }
                           });
}

BsP2pSSNMgr::~BsP2pSSNMgr() {
    // An accept or a packet in flight on a pool thread must not reach tables being destroyed.
    listener_.stop_callbacks();
    stop();
    SeenTasks::changed();
}

void BsP2pSSNMgr::set_hooks(Hooks hooks) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    if (hooks.pkg_info) hooks_.pkg_info = std::move(hooks.pkg_info);
    if (hooks.upload_params) hooks_.upload_params = std::move(hooks.upload_params);
    if (hooks.is_downloading) hooks_.is_downloading = std::move(hooks.is_downloading);
    if (hooks.is_moving) hooks_.is_moving = std::move(hooks.is_moving);
    if (hooks.drive_busy) hooks_.drive_busy = std::move(hooks.drive_busy);
    if (hooks.other_link_closed) hooks_.other_link_closed = std::move(hooks.other_link_closed);
    if (hooks.link_closed) hooks_.link_closed = std::move(hooks.link_closed);
    if (hooks.repair) hooks_.repair = std::move(hooks.repair);
    if (hooks.packet_entry) hooks_.packet_entry = std::move(hooks.packet_entry);
    if (hooks.send) hooks_.send = std::move(hooks.send);
    if (hooks.udp_send) hooks_.udp_send = std::move(hooks.udp_send);
    if (hooks.release_session) hooks_.release_session = std::move(hooks.release_session);
    if (hooks.session_open) hooks_.session_open = std::move(hooks.session_open);
    if (hooks.sync_peer) hooks_.sync_peer = std::move(hooks.sync_peer);
    hook_versions_.publish(hooks_);
}

bool BsP2pSSNMgr::start(const cybs::config::XmlConfig& cfg) {
    // A loaded configuration always names a port (9802 by default); 0 lets the system choose
    // one, which is kept as the port in force (a lost listener listens on it again).
    const uint16_t port = cfg.bsp2p_port;
    // Every card and loopback serve peers and local syncs; only [Peers] BindAddress pins one
    // address (servers side by side). bs_listen_ip is the first card's address, not this one's.
    listen_ip_ = cybs::config::Inicfghelper::instance().get_peers_bind_address();
    {
        std::lock_guard<std::mutex> guard(port_mutex_);
        listen_port_ = port;
    }
    uint16_t bound = port;
    bool ok = listener_.listen(listen_ip_, port, &bound);
    if (ok) {
        std::lock_guard<std::mutex> guard(port_mutex_);
        listen_port_ = bound;
    }
    ok = ok && packet_thread_.begin([this](const PacketTask& task) { on_packet_task(task); }, "block-packets");
    ok = ok && bind_pool_.begin([this](const PacketTask& task) { on_bind_task(task); }, kBindWorkers, "block-binds");
    packet_thread_.add_timer(kTimerCheckLinks, kCheckLinksMs,
                             [this](unsigned id) { on_timer_check_links(id); });
    serving_ = ok;
    return ok;
}

void BsP2pSSNMgr::stop() {
    {
        std::lock_guard<std::mutex> guard(port_mutex_);
        listen_port_ = 0;
    }
    serving_ = false;
    packet_thread_.kill_timer(kTimerCheckLinks);
    listener_.close_all();
    bind_pool_.stop();
    give_back_unrun_binds();
    packet_thread_.stop();
}

uint16_t BsP2pSSNMgr::get_ssn_port() const {
    std::lock_guard<std::mutex> guard(port_mutex_);
    return listen_port_;
}

void BsP2pSSNMgr::relisten_if_lost(const char* caller) {
    // Checked before the lock too: a port move closes its links holding the lock, with the port
    // at 0, and their closes come back here on the same thread.
    if (get_ssn_port() == 0 || listener_.listening()) return;
    // A close, the timer and a console's port move may all find the listener gone: one listens,
    // on the port in force once it holds the lock.
    std::lock_guard<std::mutex> guard(relisten_mutex_);
    const uint16_t port = get_ssn_port();
    if (port == 0 || listener_.listening()) return;
    const bool ok = listener_.listen(listen_ip_, port);
    USTD_LOG(ustd::log::kWarning, "%s: relisten: %u, %s", caller, static_cast<unsigned>(port), ok ? "True" : "False");
}

bool BsP2pSSNMgr::change_ssn_port(uint16_t port) {
    // The whole move holds the relisten lock: a link closing meanwhile must not listen on the new
    // port first (the move's own listen would then fail and leave that socket untracked).
    std::lock_guard<std::mutex> relisten_guard(relisten_mutex_);
    {
        std::lock_guard<std::mutex> guard(port_mutex_);
        if (listen_port_ == port) return true;
        listen_port_ = 0;  // the closes below must not reopen the old port
    }
    listener_.close_all();
    {
        std::lock_guard<std::mutex> guard(port_mutex_);
        listen_port_ = port;
    }
    const bool ok = listener_.listen(listen_ip_, port);
    USTD_LOG(ustd::log::kWarning, "BsP2pSSNMgr::change_ssn_port: relisten: %u, %s",
             static_cast<unsigned>(port), ok ? "True" : "False");
    if (!ok) {
        std::lock_guard<std::mutex> guard(port_mutex_);
        listen_port_ = 0;
    }
    return ok;
}

void BsP2pSSNMgr::post_bind_finish_link(uint32_t link_id, const std::shared_ptr<PacketHead>& packet) {
    on_tcp_packet(link_id, packet);
}

void BsP2pSSNMgr::on_tcp_packet(uint32_t link_id, const std::shared_ptr<PacketHead>& packet) {
    if (!packet) return;
    if (packet->cmd_id == kBindQueryLink) {
        post_bind(PacketTask{0, link_id, packet, {}});
        return;
    }
    // As post: served where it arrives, in the link's order.
    if (serving_.load()) serve_tcp_request(link_id, packet);
}

void BsP2pSSNMgr::serve_tcp_request(uint32_t link_id, const std::shared_ptr<PacketHead>& packet) {
    std::shared_ptr<pkgssntask> bound;
    if (packet->cmd_id == kQueryBlock && get_tcp_task(link_id, bound)) {
        on_packet_query_finish_block(link_id, bound, packet, false);
    }
}

void BsP2pSSNMgr::post(PacketTask task) {
    if (!task.packet) return;
    if (task.packet->cmd_id == kBindQueryLink) {
        post_bind(std::move(task));
        return;
    }
    // A block is served where its request arrives: a link's requests come one at a time and in
    // their order (a TCP link's from the pool, a speed manager queue's from its one worker), so
    // its answers keep that order without a hand-over to another thread and its wake-up.
    if (serving_.load()) on_packet_task(task);
}

void BsP2pSSNMgr::post_bind(PacketTask task) {
    // A link's binds wait in its backlog: past the limit the link is no longer read.
    if (task.via_udp == 0) {
        const uint32_t link = task.link_id;
        const uint64_t bytes = task.packet->total_length;
        cy::net::post_request(backlog_, bind_pool_, link, bytes, std::move(task));
        if (bind_pool_.stopping()) give_back_unrun_binds();  // posted while the workers ended
        return;
    }
    // The sessions of one peer address share one backlog (a session is not paused: past the limit
    // its bind is refused), keyed apart from the links.
    uint32_t address = 0;
    const bool addressed = base::parse_ipv4(task.peer_ip, &address);
    const uint64_t key = (uint64_t{addressed ? 1u : 2u} << 32) | (addressed ? address : task.link_id);
    const uint32_t limit = cy::net::LinkBacklog::limits().requests;
    const uint32_t session = task.link_id;
    const std::string peer_ip = task.peer_ip;
    if (!bind_pool_.post_within(key, std::move(task), limit)) {
        USTD_LOG_SERVER_PEER(peer_ip.c_str(), ustd::log::kWarning,
                             "bind of session 0x%08x from %s dropped: %u binds of this address wait already",
                             session, peer_ip.c_str(), limit);
    }
}

void BsP2pSSNMgr::on_bind_task(const PacketTask& task) {
    if (task.via_udp == 0) {
        if (!task.packet) {
            backlog_.forget(task.link_id);  // the close task, behind the link's last bind
            return;
        }
        if (!backlog_.take(task.link_id, task.packet->total_length)) return;  // the link closed
    }
    on_packet_task(task);
}

void BsP2pSSNMgr::give_back_unrun_binds() {
    // The listener's links are closed by the stop: a bind given back here is not answered.
    for (const PacketTask& task : bind_pool_.take_unrun()) {
        if (task.via_udp != 0) continue;
        if (!task.packet) {
            backlog_.forget(task.link_id);
        } else {
            static_cast<void>(backlog_.take(task.link_id, task.packet->total_length));
        }
    }
}

void BsP2pSSNMgr::post_udp_bind_finish_link(uint32_t session_id, std::shared_ptr<PacketHead> packet,
                                            const std::string& peer_ip, uint16_t) {
    post(PacketTask{1, session_id, std::move(packet), peer_ip});
}

bool BsP2pSSNMgr::get_udp_task(uint32_t session_id, std::shared_ptr<pkgssntask>& out) const {
    std::lock_guard<std::mutex> guard(udp_mutex_);
    auto it = udp_tasks_.find(session_id);
    if (it == udp_tasks_.end()) return false;
    out = it->second;
    return true;
}

void BsP2pSSNMgr::remove_udp_task(uint32_t session_id) {
    std::lock_guard<std::mutex> guard(udp_mutex_);
    forget_session(session_id);
    auto binding = session_binds_.find(session_id);
    if (binding != session_binds_.end()) binding->second.ended = true;
    // Without the session layer's own word, a bind still queued for this session asks here.
    if (ended_sessions_.insert(session_id).second) {
        ended_order_.push_back(session_id);
        if (ended_order_.size() > kEndedSessionsKept) {
            ended_sessions_.erase(ended_order_.front());
            ended_order_.pop_front();
        }
    }
}

void BsP2pSSNMgr::forget_session(uint32_t session_id) {
    udp_tasks_.erase(session_id);
    shares_.release(session_id, true);
}

bool BsP2pSSNMgr::begin_session_bind(uint32_t session_id) {
    {
        std::lock_guard<std::mutex> guard(udp_mutex_);
        ++session_binds_[session_id].running;
    }
    // Asked after the bind is marked: an end the session layer reports from now on is seen by
    // end_session_bind, one before it shows here.
    const auto h = hooks();
    if (h->session_open && h->session_open(session_id)) return true;
    std::lock_guard<std::mutex> guard(udp_mutex_);
    if (!h->session_open && ended_sessions_.count(session_id) == 0) return true;
    static_cast<void>(end_session_bind(session_id));
    return false;
}

bool BsP2pSSNMgr::end_session_bind(uint32_t session_id) {
    auto binding = session_binds_.find(session_id);
    const bool ended = binding->second.ended;
    if (--binding->second.running == 0) session_binds_.erase(binding);
    return !ended;
}

uint32_t BsP2pSSNMgr::get_udp_task_count() const {
    std::lock_guard<std::mutex> guard(udp_mutex_);
    return static_cast<uint32_t>(udp_tasks_.size());
}

bool BsP2pSSNMgr::answer_udp(uint32_t session_id, const PacketHead& packet) const {
    const auto h = hooks();
    return h->udp_send ? h->udp_send(session_id, packet) : down::udp::send_packet(session_id, packet);
}

bool BsP2pSSNMgr::get_tcp_task(uint32_t link_id, std::shared_ptr<pkgssntask>& out) const {
    // Every block asks: the task stays with the thread serving the link from its bind on.
    if (SeenTasks::find(this, link_id, out)) return true;
    std::lock_guard<std::mutex> guard(task_mutex_);
    auto it = tcp_tasks_.find(link_id);
    if (it == tcp_tasks_.end()) return false;
    out = it->second;
    SeenTasks::keep(this, link_id, out);
    return true;
}

void BsP2pSSNMgr::adopt_downing_link(uint32_t link_id) {
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        accepted_links_.erase(link_id);
    }
    bsssn::Listener::mark_logged_in(link_id);
}

bool BsP2pSSNMgr::has_sync_link() const {
    return sync_links_.load() != 0;
}

uint32_t BsP2pSSNMgr::get_tcp_task_count() const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    return static_cast<uint32_t>(tcp_tasks_.size());
}

uint32_t BsP2pSSNMgr::get_accepted_count() const {
    std::lock_guard<std::mutex> guard(task_mutex_);
    return static_cast<uint32_t>(accepted_links_.size());
}

uint32_t BsP2pSSNMgr::get_max_finish_links() const {
    const uint32_t n = hooks()->upload_params().bs_peer_count;
    return n == 0 ? kDefaultMaxFinishLinks : n;
}

bool BsP2pSSNMgr::send_packet(uint32_t link_id, const PacketHead& packet) {
    return bsssn::Listener::send_packet(link_id, packet);
}

bool BsP2pSSNMgr::answer(uint32_t link_id, const PacketHead& packet) const {
    const auto h = hooks();
    return h->send ? h->send(link_id, packet) : send_packet(link_id, packet);
}

bool BsP2pSSNMgr::answer_block(uint32_t link_id, bool over_udp, Packet<QueryBlockAck, kQueryBlock | kAckBit>& ack,
                               const std::shared_ptr<const std::vector<char>>& bytes) const {
    if (!over_udp && !hooks()->send) return bsssn::Listener::send_packet_with_tail(link_id, ack, bytes);
    ack.data.assign(bytes->begin(), bytes->end());
    return over_udp ? answer_udp(link_id, ack) : answer(link_id, ack);
}

void BsP2pSSNMgr::stop_upload_pkg(uint32_t pkg_id, uint32_t) {
    std::vector<uint32_t> links;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        for (const auto& [id, task] : tcp_tasks_) {
            if (task->pkg_id == pkg_id) links.push_back(id);
        }
    }
    for (uint32_t id : links) bsssn::Listener::close(id);
    std::vector<uint32_t> sessions;
    {
        std::lock_guard<std::mutex> guard(udp_mutex_);
        for (auto it = udp_tasks_.begin(); it != udp_tasks_.end();) {
            if (it->second->pkg_id == pkg_id) {
                sessions.push_back(it->first);
                shares_.release(it->first, true);
                it = udp_tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    const auto h = hooks();
    for (uint32_t id : sessions) {
        if (h->release_session) h->release_session(id);
    }
}

void BsP2pSSNMgr::on_accepted(uint32_t, uint32_t link_id) {
    USTD_LOG(ustd::log::kDebug, "p2p accepted %u", link_id);
    std::lock_guard<std::mutex> guard(task_mutex_);
    accepted_links_[link_id] = down::steady_seconds();
}

void BsP2pSSNMgr::on_closed(uint32_t link_id) {
    // Nobody reads the answers of a link that has gone.
    packet_thread_.drop(link_id);
    // Every request of a link is counted in the backlog before it is posted: a link the backlog
    // no longer knows has no bind waiting or being taken, and its close task would only wake a
    // bind worker (every link that comes and goes unbound, or bound long ago).
    if (backlog_.closed(link_id)) {
        cy::net::post_closed(backlog_, bind_pool_, link_id, PacketTask{0, link_id, nullptr, {}});
        if (bind_pool_.stopping()) give_back_unrun_binds();  // its close task would never run
    }
    relisten_if_lost("BsP2pSSNMgr::on_closed");
    bool finish_link = false;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        auto it = tcp_tasks_.find(link_id);
        finish_link = it != tcp_tasks_.end();
        if (finish_link) {
            if (it->second->link_kind == kSyncLink) sync_links_.fetch_sub(1);
            it->second->retire();
            tcp_tasks_.erase(it);
        }
        accepted_links_.erase(link_id);
    }
    shares_.release(link_id, false);
    const auto h = hooks();
    if (!finish_link) h->other_link_closed(link_id);
    if (h->link_closed) h->link_closed(link_id);
}

void BsP2pSSNMgr::on_packet_task(const PacketTask& task) {
    if (!task.packet) return;
    if (task.via_udp == 1) {
        if (task.packet->cmd_id == kBindQueryLink) {
            on_udp_packet_request_bind_finish_link(task.link_id, task.packet, task.peer_ip);
            return;
        }
        std::shared_ptr<pkgssntask> bound;
        if (task.packet->cmd_id == kQueryBlock && get_udp_task(task.link_id, bound)) {
            on_packet_query_finish_block(task.link_id, bound, task.packet, true);
        }
        return;
    }
    if (task.via_udp != 0) return;
    if (task.packet->cmd_id == kBindQueryLink) {
        on_packet_request_bind_finish_link(task.link_id, task.packet);
        return;
    }
    serve_tcp_request(task.link_id, task.packet);
}

void BsP2pSSNMgr::on_packet_request_bind_finish_link(uint32_t link_id,
                                                     const std::shared_ptr<PacketHead>& packet) {
    const auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet);
    if (bind == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        if (accepted_links_.count(link_id) == 0) return;  // never accepted here, or bound already
    }
    const auto h = hooks();
    const uint32_t pkg_id = bind->pkg_id, version = bind->version, link_kind = bind->link_kind;
    uint8_t result = 1;
    cy::dbdatacache::PkgInfo info;
    std::string peer_ip;
    uint16_t peer_port = 0;
    ustd::net::asio::tcp_get_remote_address(link_id, peer_ip, peer_port);
    uint32_t error = bind_refusal(*h, pkg_id, version, link_kind, false, peer_ip, info);
    if (error != kBound) {
        USTD_LOG_SERVER_PEER(
            peer_ip.c_str(), error == kRefused ? ustd::log::kDebug : ustd::log::kInfo,
            error == kBadVersion
                ? "upload pkg log: Type[tcp finish] id: %u; ver: %u; errcode: %u:version, from %s"
                : "upload pkg log: Type[tcp finish] id: %u; ver: %u; errcode: %u, from %s",
            pkg_id, version, error, peer_ip.c_str());
    } else {
        // A version equal to the issued local version is served from the predownload folder,
        // unless it is also the live version.
        const bool predown = version == info.pkg_issue_local_ver && version != info.pkg_local_version;
        auto task = make_task(pkg_id, version, link_kind, info, predown);
        if (!claim_place(link_id, false, peer_ip, task)) {
            error = kRefused;
        } else if (cache_->process_on_packet_request_bind_link(pkg_id, version, error, link_kind != kSyncLink,
                                                               predown, package_share(peer_ip))) {
            std::lock_guard<std::mutex> guard(task_mutex_);
            if (accepted_links_.erase(link_id) != 0) {
                auto& bound = tcp_tasks_[link_id];
                if (bound) bound->retire();
                bound = task;
                if (link_kind == kSyncLink) sync_links_.fetch_add(1);
                result = 0;
            }
        }
        if (result != 0) shares_.release(link_id, false);
        USTD_LOG(ustd::log::kDebug,
                 "upload pkg log: Type[tcp finish] id: %u; ver: %u; tcp_count=%u,udp=%u,accpect=%u, ack=%u",
                 pkg_id, version, get_tcp_task_count(), get_udp_task_count(), get_accepted_count(),
                 static_cast<unsigned>(result));
    }
    // Only a bound link leaves the pool of links not bound; a refused one is closed at its deadline.
    if (result == 0) bsssn::Listener::mark_logged_in(link_id);
    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ack;
    ack.result = result;
    ack.reason = result == 0 ? 0 : error;
    static_cast<void>(answer(link_id, ack));
}

std::shared_ptr<pkgssntask> BsP2pSSNMgr::make_task(uint32_t pkg_id, uint32_t version, uint32_t link_kind,
                                                   const cy::dbdatacache::PkgInfo& info, bool predown) {
    auto task = std::make_shared<pkgssntask>();
    task->pkg_id = pkg_id;
    task->pkg_ver = version;
    task->link_kind = link_kind;
    task->last_active_tick = ustd::Clock::tick_count();
    task->drive_letter = info.pkg_down_path.empty() ? 0 : info.pkg_down_path[0];
    task->is_issue_version = predown;
    return task;
}

uint32_t BsP2pSSNMgr::bind_refusal(const Hooks& h, uint32_t pkg_id, uint32_t version, uint32_t link_kind,
                                   bool over_udp, const std::string& peer_ip,
                                   cy::dbdatacache::PkgInfo& info) const {
    // A local-sync link outranks every peer's: only the café's own servers may claim one.
    if (link_kind == kSyncLink && h.sync_peer && !h.sync_peer(peer_ip)) {
        USTD_LOG_SERVER_PEER(
            peer_ip.c_str(), ustd::log::kWarning,
            "local-sync bind of package %u from %s refused: not an allowed peer (orvandel.ini [Peers] "
            "Allow admits it)",
            pkg_id, peer_ip.c_str());
        return kRefused;
    }
    if (h.is_downloading(pkg_id)) return kDownloading;
    if (!over_udp && h.is_moving(pkg_id)) return kMoving;
    if (!h.pkg_info(pkg_id, info)) return kNoRecord;
    if (version != info.pkg_local_version && version != info.pkg_issue_local_ver) return kBadVersion;
    return kBound;
}

bool BsP2pSSNMgr::claim_place(uint32_t id, bool over_udp, const std::string& peer_ip,
                              const std::shared_ptr<pkgssntask>& task) {
    // A local sync over TCP comes from the café's own servers: outside peers filling the link
    // limit must not make its copies fail. Over a session every kind counts.
    const bool exempt = !over_udp && task->link_kind == kSyncLink;
    FinishLinkShares::GivenWay given;
    const auto room = shares_.claim(id, over_udp, peer_ip, task, get_max_finish_links(), exempt, given);
    if (room == FinishLinkShares::Room::kFull) return false;
    if (room == FinishLinkShares::Room::kGivenWay) {
        USTD_LOG_SERVER_PEER(peer_ip.c_str(), ustd::log::kInfo,
                             "finish link 0x%08x of %s (package %u) closed: %s", given.id, given.ip.c_str(),
                             given.pkg_id, given.why.c_str());
        if (given.over_udp) {
            {
                std::lock_guard<std::mutex> guard(udp_mutex_);
                udp_tasks_.erase(given.id);
            }
            const auto h = hooks();
            if (h->release_session) h->release_session(given.id);
        } else {
            bsssn::Listener::close(given.id);
        }
    }
    return true;
}

CPkgDownCacheMgr::GiveWay BsP2pSSNMgr::package_share(const std::string& peer_ip) {
    // Used only within the bind's call (so peer_ip outlives it); two words, kept inside the
    // std::function without an allocation per bind.
    return [this, &peer_ip](const std::vector<uint32_t>& open, uint32_t& pkg_id) {
        std::string why;
        if (!shares_.package_to_give_way(peer_ip, open, pkg_id, why)) return false;
        USTD_LOG_SERVER_PEER(peer_ip.c_str(), ustd::log::kInfo,
                             "upload package %u closed for a bind from %s: %s", pkg_id, peer_ip.c_str(),
                             why.c_str());
        return true;
    };
}

void BsP2pSSNMgr::on_udp_packet_request_bind_finish_link(uint32_t session_id, const std::shared_ptr<PacketHead>& packet,
                                                         const std::string& peer_ip) {
    const auto* bind = pkt::codec::packet_cast<Packet<BindQueryLink, kBindQueryLink>>(*packet);
    if (bind == nullptr) return;
    const auto h = hooks();
    const uint32_t pkg_id = bind->pkg_id, version = bind->version, link_kind = bind->link_kind;
    uint8_t result = 1;
    cy::dbdatacache::PkgInfo info;
    uint32_t error = bind_refusal(*h, pkg_id, version, link_kind, true, peer_ip, info);
    if (error == kBound && !begin_session_bind(session_id)) {
        error = kRefused;
        USTD_LOG(ustd::log::kDebug, "upload pkg log: Type[udp finish] session 0x%08x ended before its bind",
                 session_id);
    } else if (error == kBound) {
        const bool predown = version == info.pkg_issue_local_ver && version != info.pkg_local_version;
        auto task = make_task(pkg_id, version, link_kind, info, predown);
        std::shared_ptr<pkgssntask> bound_before;  // a session may bind again
        const bool rebind = get_udp_task(session_id, bound_before);
        const bool claimed = claim_place(session_id, true, peer_ip, task);
        const bool opened =
            claimed && cache_->process_on_packet_request_bind_link(
                           pkg_id, version, error, link_kind != kSyncLink, predown, package_share(peer_ip));
        std::lock_guard<std::mutex> guard(udp_mutex_);
        if (!end_session_bind(session_id)) {
            // The session ended during the claim: its end found nothing to give back yet.
            forget_session(session_id);
            error = kRefused;
        } else if (opened) {
            udp_tasks_[session_id] = task;  // a session may bind again
            result = 0;
        } else if (!claimed) {
            error = kRefused;
        } else if (rebind) {
            shares_.retask(session_id, true, bound_before);  // keeps its place
        } else {
            shares_.release(session_id, true);
        }
    }
    USTD_LOG(ustd::log::kInfo,
             error == kBadVersion ? "upload pkg log: Type[udp finish] id: %u; ver: %u; errcode: %u:version"
                                  : "upload pkg log: Type[udp finish] id: %u; ver: %u; errcode: %u",
             pkg_id, version, error);
    Packet<BindQueryLinkAck, kBindQueryLink | kAckBit> ack;
    ack.result = result;
    ack.reason = result == 0 ? 0 : error;
    static_cast<void>(answer_udp(session_id, ack));
}

uint32_t BsP2pSSNMgr::serve_query_block(uint32_t id, bool over_udp, const std::shared_ptr<PacketHead>& packet) {
    if (!packet || packet->cmd_id != kQueryBlock || !serving_.load()) return 0;
    std::shared_ptr<pkgssntask> bound;
    if (!(over_udp ? get_udp_task(id, bound) : get_tcp_task(id, bound))) return 0;
    return on_packet_query_finish_block(id, bound, packet, over_udp);
}

uint32_t BsP2pSSNMgr::on_packet_query_finish_block(uint32_t link_id, const std::shared_ptr<pkgssntask>& task,
                                                   const std::shared_ptr<PacketHead>& packet, bool over_udp) {
    const auto* query = pkt::codec::packet_cast<Packet<QueryBlock, kQueryBlock>>(*packet);
    if (query == nullptr) return 0;
    task->last_active_tick = ustd::Clock::tick_count();
    const auto h = hooks();
    if (task->drive_letter != 0 && h->drive_busy(task->drive_letter)) return 0;
    if (task->link_kind != kSyncLink && has_sync_link()) return 0;
    Packet<QueryBlockAck, kQueryBlock | kAckBit> ack;
    ack.block_index = query->block_index;
    uint32_t error = 0;
    // The bound version's own folder, over a session too: a predownloaded version is read where
    // it was bound. A local sync asks each block once: its blocks stay out of the block cache.
    CPkgDownCacheMgr::BlockBytes bytes;
    if (cache_->read_block(task->pkg_id, task->pkg_ver, query->block_index, bytes, error, task->is_issue_version,
                           task->link_kind != kSyncLink)) {
        ack.result = 0;
        static_cast<void>(answer_block(link_id, over_udp, ack, bytes));
        return static_cast<uint32_t>(bytes->size());
    }
    if (task->link_kind == kSyncLink && !over_udp) {  // over a session no failure is answered
        ack.result = 1;
        ack.data.clear();
        static_cast<void>(answer(link_id, ack));
    }
    start_repair(*task, error);
    return 0;
}

void BsP2pSSNMgr::start_repair(const pkgssntask& task, uint32_t error) {
    // Only a file that fails to read or to check is worth a download: an unknown block id is
    // the peer's mistake, and a refused package is already being handled.
    if (error != CPackageCache::kErrFile && error != CPackageCache::kErrChecksum) return;
    const auto h = hooks();
    cy::dbdatacache::PkgInfo info;
    if (task.is_issue_version || !h->pkg_info(task.pkg_id, info) || info.pkg_idc_delete_status ||
        info.pkg_specialtype == 10 || info.pkg_resource_type == 1 || info.pkg_local_version != task.pkg_ver) {
        USTD_LOG(ustd::log::kInfo, "start update pkg falied: [%u:%u]", task.pkg_id, task.pkg_ver);
        return;
    }
    const uint32_t now = down::steady_seconds();
    {
        std::lock_guard<std::mutex> guard(repair_mutex_);
        auto it = last_repair_.find(task.pkg_id);
        if (it != last_repair_.end() && down::seconds_since(it->second, now) < kRepairIntervalSeconds) return;
        last_repair_[task.pkg_id] = now;
    }
    const uint32_t update_type = error == CPackageCache::kErrChecksum ? 2 : 0;
    if (!h->repair(info, task.pkg_ver, update_type)) {
        USTD_LOG(ustd::log::kInfo, "start update pkg falied: [%u:%u]", task.pkg_id, task.pkg_ver);
    }
}

void BsP2pSSNMgr::on_timer_check_links(uint32_t timer_id) {
    listener_.on_timer_check_keep_alive(timer_id);
    // Links that never bound within their time are closed; each holds a socket and a buffer.
    const uint32_t now = down::steady_seconds();
    std::vector<uint32_t> unbound;
    {
        std::lock_guard<std::mutex> guard(task_mutex_);
        for (const auto& [id, at] : accepted_links_) {
            if (down::seconds_since(at, now) > kBindSeconds) unbound.push_back(id);
        }
    }
    for (uint32_t id : unbound) bsssn::Listener::close(id);
    // Idle finish links over peer sessions are released, and their places given back here: the
    // session layer may no longer know a session whose end was never reported.
    std::vector<uint32_t> idle;
    const uint32_t tick = ustd::Clock::tick_count();
    {
        std::lock_guard<std::mutex> guard(udp_mutex_);
        for (auto it = udp_tasks_.begin(); it != udp_tasks_.end();) {
            const auto& task = it->second;
            // A request stamped after `tick` was read is no quiet (ms_since gives 0).
            const uint32_t quiet = ustd::ms_since(task->last_active_tick.load(), tick);
            const bool sync = task->link_kind == kSyncLink;
            if ((task->link_kind == 2 && quiet > kPeerTimeoutMs) || (sync && quiet > kSyncTimeoutMs)) {
                idle.push_back(it->first);
                shares_.release(it->first, true);
                it = udp_tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    const auto h = hooks();
    for (uint32_t session : idle) {
        if (h->release_session) h->release_session(session);
    }
    // A listener lost to an accept error is reopened here too, not only at the next close.
    relisten_if_lost("BsP2pSSNMgr::on_timer_check_links");
}

}  // namespace cybs::bs
