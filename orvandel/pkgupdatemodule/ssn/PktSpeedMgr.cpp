#include "ssn/PktSpeedMgr.h"

#include <algorithm>

#include "base/net_util.h"
#include "ssn/pkgssntask.h"
#include "ustd/clock.h"
#include "ustd/log_repeats.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace {

using namespace pkt::down;

bool is_request(uint32_t id) {
    return id == kQueryBlock || id == kQueryDowningBlock || id == kQueryDowningBlockSetInfo ||
           id == kReportRecvDowningBlock;
}

bool is_answer(uint32_t id) {
    return id == (kQueryBlock | kAckBit) || id == (kQueryDowningBlock | kAckBit) ||
           id == (kQueryDowningBlockSetInfo | kAckBit) || id == (kReportRecvDowningBlock | kAckBit);
}

}  // namespace

PktSpeedMgr& PktSpeedMgr::instance() {
    static PktSpeedMgr* manager = new PktSpeedMgr;
    return *manager;
}

PktSpeedMgr::PktSpeedMgr() = default;

PktSpeedMgr::~PktSpeedMgr() {
    stop();
    for (Flow* flow : flows()) flow->worker.stop();
}

void PktSpeedMgr::set_hooks(Hooks hooks) {
    hooks_.publish(std::move(hooks));
}

bool PktSpeedMgr::init() {
    // No tick is armed here: a worker sleeps until a packet reaches its queues.
    for (Flow* flow : flows()) {
        auto on_task = [this, flow](const Task& task) {
            if (task.kind == 1) drain(*flow);
        };
        if (!flow->worker.begin(on_task, flow->name)) return false;
    }
    return true;
}

void PktSpeedMgr::stop() {
    stopped_.store(true);
    for (Flow* flow : flows()) flow->worker.kill_timer(flow->timer_id);
}

uint32_t PktSpeedMgr::charge_of(const QueuedPacket& item) {
    return is_answer(item.command_id) && item.packet ? item.packet->total_length : kRequestCharge;
}

bool PktSpeedMgr::push(Flow& flow, Queue& queue, QueuedPacket item, uint32_t charge) {
    const uint32_t command_id = item.command_id, link_id = item.link_id;
    bool queued = false;
    bool first = false;
    {
        const uint64_t link = link_turn_key(item);
        std::lock_guard<std::mutex> guard(queue.mutex);
        const auto waiting = queue.items.link(link);
        if (waiting.oldest != nullptr) {
            item.turn_key = waiting.oldest->turn_key;
            item.registered = waiting.oldest->registered;
        }
        if (waiting.items < kItemsPerLink &&
            (queue.bytes + charge <= kQueueBytes || make_room(flow, queue, item, charge))) {
            queue.bytes += charge;
            item.claim = queue.next_claim++;
            if (queue.sharing) queue.shares.add(item.claim, item.turn_key, item.registered, 0, true);
            const uint64_t claimant = item.turn_key;
            queue.items.push(claimant, link, std::move(item));
            queued = true;
            // Counted once the item is in, under the lock: a worker that finds the count above 0
            // finds the item too.
            first = flow.held.fetch_add(1) == 0;
        }
    }
    if (first) {
        // The flow's queues were empty: its worker serves this now rather than at a tick.
        Task wake;
        wake.kind = 1;
        flow.worker.post(std::move(wake));
    }
    if (queued) return true;
    count_drop(command_id, link_id);
    return false;
}

void PktSpeedMgr::count_drop(uint32_t command_id, uint32_t link_id, const GivenUp* given_up) {
    // One line per thousand drops of each kind: a flood must not flood the log too, and the
    // requests given up for others' are not lost among the newcomers of a claimant that fills the
    // queue alone.
    if (given_up == nullptr) {
        if (!ustd::log::Repeats::due_every(refused_.fetch_add(1) + 1, kDropsPerLine)) return;
        USTD_LOG(ustd::log::kWarning, "speed manager: queue full, packet 0x%08x of link 0x%08x dropped (%llu so far)",
                 command_id, link_id, static_cast<unsigned long long>(dropped()));
        return;
    }
    if (!ustd::log::Repeats::due_every(given_up_.fetch_add(1) + 1, kDropsPerLine)) return;
    const unsigned long long so_far = dropped();
    USTD_LOG(ustd::log::kWarning,
             "speed manager: queue full, packet 0x%08x of link 0x%08x of %s dropped for a request of %s by the rule "
             "of who gives way (ustd/fair_shares.h): %s (%llu so far)",
             command_id, link_id, claimant_text(given_up->address).c_str(),
             claimant_text(given_up->newcomer).c_str(), ustd::why_text(given_up->why), so_far);
}

std::string PktSpeedMgr::claimant_text(uint64_t turn_key) {
    if (turn_key < ustd::Claimant::kOwnSubnets) return base::format_ipv4(static_cast<uint32_t>(turn_key));
    if (turn_key == ustd::Claimant::kOwnSubnets) return "the own subnets' addresses";
    return "a session without an address";
}

bool PktSpeedMgr::make_room(Flow& flow, Queue& queue, const QueuedPacket& item, uint32_t charge) {
    if (!queue.sharing) {
        queue.items.for_each([&queue](const QueuedPacket& queued) {
            queue.shares.add(queued.claim, queued.turn_key, queued.registered, 0, true);
        });
        queue.sharing = true;
    }
    while (queue.bytes + charge > kQueueBytes) {
        // The unit names the claimant; its link holding the most gives its oldest request.
        const auto verdict = queue.shares.giving_way({item.turn_key, item.registered}, 0);
        QueuedPacket gone;
        if (!verdict || !queue.items.take_from(verdict->address, gone)) return false;
        forget(flow, queue, gone);
        const GivenUp given_up{verdict->address, item.turn_key, verdict->why};
        count_drop(gone.command_id, gone.link_id, &given_up);
    }
    return true;
}

void PktSpeedMgr::forget(Flow& flow, Queue& queue, const QueuedPacket& item) {
    queue.bytes -= charge_of(item);
    if (queue.sharing) {
        queue.shares.remove(item.claim);
        queue.sharing = !queue.shares.empty();
    }
    flow.held.fetch_sub(1);
}

bool PktSpeedMgr::pop(Flow& flow, Queue& queue, QueuedPacket& out) {
    std::lock_guard<std::mutex> guard(queue.mutex);
    if (!queue.items.pop(out)) return false;
    forget(flow, queue, out);
    return true;
}

void PktSpeedMgr::on_link_closed(uint32_t over_udp, uint32_t link_id) {
    const uint32_t udp = over_udp != 0 ? 1 : 0;
    for (const auto& [flow, queue] : queues()) {
        std::lock_guard<std::mutex> guard(queue->mutex);
        for (const QueuedPacket& gone : queue->items.take_link(link_turn_key(udp, link_id))) {
            forget(*flow, *queue, gone);
        }
    }
}

uint64_t PktSpeedMgr::peer_claimant(const QueuedPacket& item, bool& registered) {
    registered = false;
    uint32_t address = 0;
    bool known = false;
    if (item.via_udp) {
        known = !item.peer_ip.empty() && base::parse_ipv4(item.peer_ip, &address);
    } else {
        const auto h = hooks();
        known = h->tcp_peer && h->tcp_peer(item.link_id, address);
    }
    if (!known) return link_turn_key(item);
    std::lock_guard<std::mutex> guard(claimants_mutex_);
    if (claimants_.refresh(ustd::Clock::steady_ms())) {
        // Claimants change with the registered set: what the shares hold moves to its new kind.
        for (Queue* queue : {&query_block_queue_, &downing_queue_}) {
            std::lock_guard<std::mutex> queue_guard(queue->mutex);
            queue->shares.follow(claimants_.claimants());
        }
    }
    const ustd::Claimant claimant = claimants_.of(address);
    registered = claimant.registered;
    return claimant.key;
}

void PktSpeedMgr::on_block_request(uint32_t over_udp, uint32_t link_id,
                                   std::shared_ptr<pkt::down::PacketHead> packet, const std::string& peer_ip,
                                   uint16_t peer_port) {
    if (!packet) return;
    QueuedPacket item;
    item.command_id = packet->cmd_id;
    item.via_udp = over_udp != 0 ? 1 : 0;
    item.link_id = link_id;
    if (item.via_udp) {
        item.peer_ip = peer_ip;
        item.peer_port = peer_port;
    }
    item.packet = std::move(packet);
    const uint32_t id = item.command_id;
    if (is_request(id)) {
        Queue* queue = id == kQueryBlock ? &query_block_queue_ : &downing_queue_;
        if (!item.via_udp) {
            const auto h = hooks();
            uint32_t kind = 0;
            if (h->tcp_link_kind && h->tcp_link_kind(link_id, kind) && kind == kSyncLink) queue = &sync_queue_;
        }
        if (queue != &downing_queue_ && serve_on_arrival(*queue, item)) return;
        // Local syncs come from the café's own servers: their links take turns. Peers' requests
        // take turns per claimant.
        item.turn_key = queue == &sync_queue_ ? link_turn_key(item) : peer_claimant(item, item.registered);
        push(queue == &sync_queue_ ? sync_ : upload_, *queue, std::move(item), kRequestCharge);
    } else if (is_answer(id)) {
        if (pass_answer_on_arrival(item)) return;
        const uint32_t charge = item.packet->total_length;
        item.turn_key = link_turn_key(item);
        push(recv_, answer_queue_, std::move(item), charge);
    }
}

bool PktSpeedMgr::pass_answer_on_arrival(const QueuedPacket& item) {
    if (stopped_.load()) return false;
    // Behind an answer the worker passes on now, or ones still queued, this one waits its turn.
    std::unique_lock<std::mutex> passing(answer_passing_, std::try_to_lock);
    if (!passing.owns_lock()) return false;
    {
        std::lock_guard<std::mutex> guard(answer_queue_.mutex);
        if (!answer_queue_.items.empty()) return false;
    }
    if (!recv_budget_.take(get_down_limit(), item.packet->total_length)) return false;
    pass_answer(item);
    return true;
}

bool PktSpeedMgr::serve_on_arrival(const Queue& queue, const QueuedPacket& item) {
    if (stopped_.load()) return false;
    const bool sync = &queue == &sync_queue_;
    Flow& flow = sync ? sync_ : upload_;
    // Behind queued requests it queues too (asked first: it costs no lock).
    if (flow.held.load() != 0) return false;
    std::shared_lock<std::shared_mutex> passing(sync ? sync_passing_ : upload_passing_, std::try_to_lock);
    if (!passing.owns_lock() || flow.held.load() != 0) return false;
    // Without a limit the budget takes no lock: the links served side by side share none.
    const uint32_t limit = sync ? get_sync_limit() : get_upload_limit();
    RateBudget& budget = sync ? sync_budget_ : upload_budget_;
    if (!budget.take(limit, kRequestCharge)) return false;
    const uint32_t speed = sync ? 0 : upload_meter_.get_speed();
    const uint32_t sent = serve_request(item);
    budget.spend(limit, int64_t{sent} - kRequestCharge);  // a block's bytes beyond its charge, or short of it
    if (!sync) {
        // The upload speed is reported to the cloud: its meter counts every block.
        upload_meter_.add_bytes(sent);
        note_upload_speed(speed);
    }
    return true;
}

void PktSpeedMgr::note_upload_speed(uint32_t speed) {
    uint32_t seen = max_upload_speed_.load(std::memory_order_relaxed);
    while (speed > seen && !max_upload_speed_.compare_exchange_weak(seen, speed, std::memory_order_relaxed)) {
    }
}

void PktSpeedMgr::pass_answer(const QueuedPacket& item) {
    const auto h = hooks();
    if (h->to_task_manager) h->to_task_manager(item);
}

void PktSpeedMgr::on_recv_timer(uint32_t) { tick(recv_); }
void PktSpeedMgr::on_upload_timer(uint32_t) { tick(upload_); }
void PktSpeedMgr::on_sync_timer(uint32_t) { tick(sync_); }

void PktSpeedMgr::tick(Flow& flow) {
    flow.ticks.fetch_add(1);
    drain(flow);
}

void PktSpeedMgr::drain(Flow& flow) {
    if (!stopped_.load()) (this->*flow.drain)();
    keep_tick(flow);
}

void PktSpeedMgr::keep_tick(Flow& flow) {
    const bool wanted = !stopped_.load() && flow.held.load() > 0;
    if (wanted == flow.armed) return;
    flow.armed = wanted;
    if (wanted) {
        flow.worker.add_timer(flow.timer_id, kTickMs, [this, &flow](unsigned) { tick(flow); });
    } else {
        flow.worker.kill_timer(flow.timer_id);
    }
}

// Each drain reads its limit once: the items it passes on all meet the same one, and no item
// takes the limit lock. A drain holds its flow's passing lock alone, so nothing else spends its
// budget between the look and the spending.
void PktSpeedMgr::drain_answers() {
    const uint32_t limit = get_down_limit();
    for (;;) {
        std::lock_guard<std::mutex> passing(answer_passing_);
        QueuedPacket item;
        if (!recv_budget_.open(limit) || !pop(recv_, answer_queue_, item)) return;
        recv_budget_.spend(limit, item.packet->total_length);
        pass_answer(item);
    }
}

void PktSpeedMgr::drain_requests() {
    upload_meter_.add_bytes(0);
    const uint32_t limit = get_upload_limit();
    uint32_t highest = 0;  // the highest speed an item of this drain was served at
    for (;;) {
        std::lock_guard<std::shared_mutex> passing(upload_passing_);
        QueuedPacket item;
        if (!upload_budget_.open(limit) ||
            (!pop(upload_, downing_queue_, item) && !pop(upload_, query_block_queue_, item))) {
            break;
        }
        highest = std::max(highest, upload_meter_.get_speed());
        const uint32_t sent = serve_request(item);
        upload_budget_.spend(limit, sent);
        upload_meter_.add_bytes(sent);
    }
    note_upload_speed(highest);
}

void PktSpeedMgr::drain_sync() {
    const uint32_t limit = get_sync_limit();
    for (;;) {
        std::lock_guard<std::shared_mutex> passing(sync_passing_);
        QueuedPacket item;
        if (!sync_budget_.open(limit) || !pop(sync_, sync_queue_, item)) return;
        sync_budget_.spend(limit, serve_request(item));
    }
}

uint32_t PktSpeedMgr::serve_request(const QueuedPacket& item) {
    const auto h = hooks();
    uint32_t sent = 0;
    if (item.command_id == kQueryBlock) {
        if (h->serve_query_block) sent = h->serve_query_block(item);
    } else if (h->to_task_manager) {
        h->to_task_manager(item);
    }
    // A block answered is charged its bytes (a short tail joins the last full block: up to a
    // third more than a block); a request answered with nothing here (refused, or a downing
    // link's, which the download task serves) a whole block, as before.
    return sent != 0 ? sent : kRequestCharge;
}

void PktSpeedMgr::set_down_limit(uint32_t kib) { down_limit_.store(kib << 10); }

void PktSpeedMgr::set_upload_limit(uint32_t kib) { upload_limit_.store(kib << 10); }

void PktSpeedMgr::set_sync_limit(uint32_t kib) { sync_limit_.store(kib << 10); }

void PktSpeedMgr::set_speed_param(uint32_t down_kib, uint32_t up_kib, uint32_t sync_kib) {
    set_down_limit(down_kib);
    set_upload_limit(down_kib != 0 && up_kib != 0 ? up_kib : 1024);
    set_sync_limit(sync_kib);
}

uint32_t PktSpeedMgr::get_down_limit() const { return down_limit_.load(); }

uint32_t PktSpeedMgr::get_upload_limit() const { return upload_limit_.load(); }

uint32_t PktSpeedMgr::get_sync_limit() const { return sync_limit_.load(); }

uint32_t PktSpeedMgr::get_max_upload_speed() const { return max_upload_speed_.load(); }

uint64_t PktSpeedMgr::dropped() const {
    return refused_.load() + given_up_.load();
}

uint64_t PktSpeedMgr::ticks() const {
    uint64_t n = 0;
    for (const Flow* flow : flows()) n += flow->ticks.load();
    return n;
}

size_t PktSpeedMgr::ticking() const {
    size_t n = 0;
    for (const Flow* flow : flows()) n += flow->worker.has_timer(flow->timer_id) ? 1 : 0;
    return n;
}

size_t PktSpeedMgr::queued() const {
    size_t n = 0;
    for (auto* q : {&query_block_queue_, &downing_queue_, &sync_queue_, &answer_queue_}) {
        std::lock_guard<std::mutex> guard(q->mutex);
        n += q->items.size();
    }
    return n;
}

}  // namespace cybs::bs
