/*
 * Measures the listed data-server nodes by UDP probes and hands the chosen one to the TCP link.
 * Timer rounds send probes, and each counted answer either sends the next probe to that node or,
 * at the eighth, makes the choice and calls the connect hook. Per-node counters, the list, the
 * choice and the socket id share list_lock_, which is released before connecting. A choice blocks
 * further answers until clear_chosen_node, while current_ outlives that call so that the fallback
 * timer can restore it.
 */
#include "lsvs/LsvsudpMgr.h"

#include "lsvs/Lsvservertcpmgr.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::lsvs {

namespace ls = pkt::lsvsbsibs;

LsvsudpMgr& LsvsudpMgr::instance() {
    static LsvsudpMgr* mgr = new LsvsudpMgr();  // never freed: UDP workers may still deliver
    return *mgr;
}

LsvsudpMgr::LsvsudpMgr(Hooks hooks) : hooks_(std::move(hooks)) {
    // The link's singleton is looked up when the hook runs, so constructing the speed test does
    // not construct the link.
    if (!hooks_.connect) hooks_.connect = [] { Lsvservertcpmgr::instance().do_connect_server(false); };
    // helper_ exists only without a probe hook, and start opens a socket only when helper_ exists.
    if (!hooks_.send_probe) {
        helper_ = std::make_unique<cyhdbs::nethelper::Lsvsudphelper>(
            [this](uint32_t link, PacketPtr& p, const std::string& ip, uint16_t port) {
                on_packet_udp_test_speed_ack(link, p, ip, port);
            });
    }
}

LsvsudpMgr::~LsvsudpMgr() {
    // The task thread ends before the socket closes, since a probe round that found link_ at 0
    // would open a new socket.
    thread_.stop();
    close_socket();
}

bool LsvsudpMgr::start(const std::string& bind_address) {
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        bind_address_ = bind_address;
        if (helper_ && link_ == 0) {
            link_ = cyhdbs::nethelper::Lsvsudphelper::udp_create(bind_address, 0);
            if (link_ == 0) {
                USTD_LOG(ustd::log::kError, "lsvs udp: create (%s:0) failed", bind_address.c_str());
                return false;
            }
        }
    }
    return thread_.begin([](const Task&) {}, "lsvs-udp");
}

void LsvsudpMgr::close_socket() {
    uint32_t link = 0;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        // Taking the id and zeroing link_ in one locked step means two callers cannot close the
        // same socket, and the close itself runs without list_lock_.
        link = link_;
        link_ = 0;
    }
    if (link != 0) cyhdbs::nethelper::Lsvsudphelper::close(link);
}

void LsvsudpMgr::set_node_list(std::vector<LsvsNode> nodes) {
    std::lock_guard<std::mutex> guard(list_lock_);
    // The probe and answer counts live in the nodes, so a new list brings its own counts and
    // earlier progress is gone.
    nodes_ = std::move(nodes);
}

void LsvsudpMgr::clear_node_list() {
    std::lock_guard<std::mutex> guard(list_lock_);
    nodes_.clear();
}

void LsvsudpMgr::start_test() {
    thread_.kill_timer(kProbeTimer);
    thread_.add_timer(kProbeTimer, kProbePeriod, [this](unsigned int id) { on_timer(id); });
}

void LsvsudpMgr::clear_chosen_node() {
    std::lock_guard<std::mutex> guard(list_lock_);
    // current_ is left alone, as the fallback needs it.
    chosen_ = LsvsNodeInfo{};
}

void LsvsudpMgr::start_fallback() {
    thread_.kill_timer(kFallbackTimer);
    thread_.add_timer(kFallbackTimer, kFallbackPeriod, [this](unsigned int id) { on_timer(id); });
}

LsvsNodeInfo LsvsudpMgr::get_chosen_node() {
    std::lock_guard<std::mutex> guard(list_lock_);
    return chosen_;
}

std::vector<LsvsNode> LsvsudpMgr::nodes() {
    std::lock_guard<std::mutex> guard(list_lock_);
    return nodes_;
}

LsvsNodeInfo LsvsudpMgr::current_node() {
    std::lock_guard<std::mutex> guard(list_lock_);
    return current_;
}

bool LsvsudpMgr::send_probe(const LsvsNodeInfo& node) {
    // Only the low 16 bits are the port: 73536 gives 8000. The answer check applies the same mask,
    // so both sides agree.
    const uint16_t port = static_cast<uint16_t>(node.port & 0xFFFF);
    if (hooks_.send_probe) return hooks_.send_probe(node.address, port);
    if (link_ == 0) link_ = cyhdbs::nethelper::Lsvsudphelper::udp_create("0.0.0.0", 0);
    if (link_ == 0) return false;
    ls::Packet<ls::UdpPacketTest, ls::kUdpPacketTest> probe;
    return cyhdbs::nethelper::Lsvsudphelper::send_packet(link_, probe, node.address, port);
}

bool LsvsudpMgr::do_udp_test_speed() {
    std::lock_guard<std::mutex> guard(list_lock_);
    const uint32_t now = ustd::Clock::tick_count();
    for (LsvsNode& node : nodes_) {
        // A last_probe of 0 means not probed yet. The gap skips nodes an answer has just probed
        // again. Unsigned subtraction survives the tick wrap: now 100 and last_probe 4294967196
        // give 200, so the node is skipped.
        if (node.last_probe != 0 && now - node.last_probe <= kMinProbeGap) continue;
        const bool sent = send_probe(node.info);
        if (sent && node.pending < kMaxPendingProbes) ++node.pending;
        node.last_probe = now;
        USTD_LOG(ustd::log::kDebug, "do udp lsvs: %s", sent ? "success" : "failed");
    }
    return true;
}

void LsvsudpMgr::on_packet_udp_test_speed_ack(uint32_t link, PacketPtr& packet, const std::string& from_ip,
                                              uint16_t from_port) {
    (void)link;
    auto ack = pkt::codec::packet_cast<ls::Packet<ls::UdpPacketTestAck, ls::kUdpPacketTest | ls::kAckBit>>(packet);
    if (!ack) return;
    USTD_LOG(ustd::log::kDebug, "recv packet lsvs udp");
    bool chose = false;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        // Once a choice stands, late answers must neither replace it nor connect a second time.
        if (!chosen_.empty()) return;
        for (LsvsNode& node : nodes_) {
            if (node.info.address != from_ip || (node.info.port & 0xFFFF) != from_port) continue;
            // Only an answer to a probe of ours counts: a stray or repeated datagram changes nothing.
            if (node.pending == 0) {
                USTD_LOG(ustd::log::kWarning, "lsvs udp: unasked answer from %s:%u dropped", from_ip.c_str(),
                         static_cast<unsigned>(from_port));
                return;
            }
            --node.pending;
            ++node.answers;
            node.info.load = ack->score;
            node.last_probe = ustd::Clock::tick_count();
            // Answers 1 to 7 each trigger the next probe at once, so a node with a 10 ms round
            // trip can reach eight answers about 80 ms after its first probe, without waiting for
            // more rounds.
            if (node.answers >= kAnswersToChoose) {
                choose(node);
                chose = true;
            } else {
                const bool sent = send_probe(node.info);
                if (sent && node.pending < kMaxPendingProbes) ++node.pending;
                USTD_LOG(ustd::log::kDebug, "do udp lsvs again: %s", sent ? "success" : "failed");
            }
            break;
        }
        if (chose) current_ = chosen_;
    }
    if (!chose) return;
    // Both timers stop before connecting, so no round or fallback follows a finished choice. The
    // lock is already free because get_chosen_node takes it to read the choice.
    thread_.kill_timer(kFallbackTimer);
    thread_.kill_timer(kProbeTimer);
    hooks_.connect();
}

// The first node to eight answers fixes the group, not necessarily the winner. With a trigger at
// load 40, a group member at 25 with three answers wins; one at 10 without answers and one at 5 in
// another group are passed over. Equal loads keep the earlier best, starting with the trigger.
void LsvsudpMgr::choose(const LsvsNode& trigger) {
    const LsvsNode* best = &trigger;
    for (const LsvsNode& c : nodes_) {
        if (c.info.group != trigger.info.group || c.answers == 0) continue;
        const bool other = c.info.address != best->info.address || c.info.port != best->info.port;
        if (other && c.info.load < best->info.load) best = &c;
    }
    chosen_.port = best->info.port;
    chosen_.load = best->info.load;
    chosen_.group = best->info.group;
    chosen_.name = best->info.name;
    chosen_.address = best->info.address;
    USTD_LOG(ustd::log::kInfo, "lsvs node info :%s, %u", chosen_.address.c_str(), chosen_.port);
}

void LsvsudpMgr::on_timer(uint32_t id) {
    if (id == kProbeTimer) {
        do_udp_test_speed();
        return;
    }
    if (id != kFallbackTimer) return;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        // Without an earlier choice there is nothing to return to, and the timer is left set.
        if (current_.empty()) return;
        chosen_ = current_;
    }
    thread_.kill_timer(kFallbackTimer);
    hooks_.connect();
}

}  // namespace cybs::lsvs
