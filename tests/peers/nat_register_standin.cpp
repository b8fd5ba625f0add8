#include "peers/nat_register_standin.h"

namespace peers {

using namespace pkt::net_p2p;

NatRegisterStandin::~NatRegisterStandin() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (repeater_.joinable()) repeater_.join();
    this->detach();
    stop();
}

void NatRegisterStandin::repeat_notices(uint32_t every_ms, uint32_t times) {
    std::lock_guard<std::mutex> guard(mutex_);
    repeat_every_ms_ = every_ms;
    repeat_times_ = times;
    if (!repeater_.joinable()) repeater_ = std::thread([this] { repeat_loop(); });
}

void NatRegisterStandin::repeat_loop() {
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stopping_) {
        const auto every = std::chrono::milliseconds(repeat_every_ms_);
        wake_.wait_for(guard, every / 4);
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<std::string, Unanswered>> due;
        for (auto it = unanswered_.begin(); it != unanswered_.end();) {
            Unanswered& u = it->second;
            if (u.sent > repeat_times_) {
                it = unanswered_.erase(it);
                continue;
            }
            if (now - u.last >= every) {
                ++u.sent;
                u.last = now;
                due.emplace_back(it->first, u);
            }
            ++it;
        }
        guard.unlock();
        for (const auto& [key, u] : due) {
            Packet<NotifySessionId, kNotifySessionId> notice;
            notice.session_id = key;
            notice.value = u.peer;
            static_cast<void>(send_packet(u.id, notice, u.ip, u.port));
        }
        guard.lock();
    }
}

void NatRegisterStandin::script_step(uint8_t step, StepScript script) {
    std::lock_guard<std::mutex> guard(mutex_);
    steps_[step] = std::move(script);
}

void NatRegisterStandin::set_answer_keep_alive(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_keep_alive_ = on;
}

void NatRegisterStandin::set_refuse_sessions(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_sessions_ = on;
}

void NatRegisterStandin::hold_session_answers(bool on) {
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_sessions_ = on;
        if (!on) held.swap(held_);
    }
    for (const Held& h : held) answer_session_request(h.id, h.packet, h.ip, h.port);
}

void NatRegisterStandin::lose_notices(uint32_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    notices_to_lose_ = n;
}

std::vector<NatRegisterStandin::Seen> NatRegisterStandin::seen() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
}

uint32_t NatRegisterStandin::count(uint32_t cmd_id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t n = 0;
    for (const Seen& s : seen_) n += s.cmd_id == cmd_id ? 1 : 0;
    return n;
}

bool NatRegisterStandin::send_to(const PacketHead& packet, const std::string& ip, uint16_t port) {
    return send_packet(link_, packet, ip, port);
}

bool NatRegisterStandin::bar_address(uint32_t bar_id, std::string& ip, uint16_t& port) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = bars_.find(bar_id);
    if (it == bars_.end()) return false;
    ip = it->second.first;
    port = it->second.second;
    return true;
}

void NatRegisterStandin::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    Seen seen{packet->cmd_id, packet->word0, ip, port, 0};
    std::unique_lock<std::mutex> guard(mutex_);
    switch (packet->cmd_id) {
        case kNatTypeTest: {
            const auto* test = pkt::codec::packet_cast<Packet<NatTypeTest, kNatTypeTest>>(*packet);
            seen.value = test->test_step;
            seen_.push_back(seen);
            StepScript script = steps_[test->test_step];
            bars_[test->node_id] = {ip, port};
            guard.unlock();
            if (!script.answer) return;
            Packet<NatTypeTestAck, kNatTypeTest | kAckBit> ack;
            ack.observed_address = script.mapped_ip.value_or(ip);
            ack.observed_port = script.mapped_port.value_or(port);
            static_cast<void>(send_packet(id, ack, ip, port));
            return;
        }
        case kNatReport: {
            const auto* report = pkt::codec::packet_cast<Packet<NatReport, kNatReport>>(*packet);
            seen.value = report->nat_type;
            seen_.push_back(seen);
            bars_[report->node_id] = {ip, port};
            guard.unlock();
            Packet<NatReportAck, kNatReport | kAckBit> ack;
            static_cast<void>(send_packet(id, ack, ip, port));
            return;
        }
        case kKeepAlive: {
            seen_.push_back(seen);
            const bool answer = answer_keep_alive_;
            guard.unlock();
            if (!answer) return;
            Packet<KeepAliveAck, kKeepAlive | kAckBit> ack;
            static_cast<void>(send_packet(id, ack, ip, port));
            return;
        }
        case kRequestSessionId: {
            const auto* request = pkt::codec::packet_cast<Packet<RequestSessionId, kRequestSessionId>>(*packet);
            seen.value = request->peer;
            seen_.push_back(seen);
            if (hold_sessions_) {
                held_.push_back(Held{id, packet, ip, port});
                return;
            }
            guard.unlock();
            answer_session_request(id, packet, ip, port);
            return;
        }
        case kNotifySessionId | kAckBit: {
            seen_.push_back(seen);
            if (unanswered_.empty()) return;
            if (const auto* ack = pkt::codec::packet_cast<Packet<NotifySessionIdAck, kNotifySessionId | kAckBit>>(*packet))
                unanswered_.erase(ack->session_id);
            return;
        }
        default:
            seen_.push_back(seen);
            return;
    }
}

void NatRegisterStandin::answer_session_request(uint32_t id, const PacketPtr& packet, const std::string& ip,
                                                uint16_t port) {
    const auto* request = pkt::codec::packet_cast<Packet<RequestSessionId, kRequestSessionId>>(*packet);
    Packet<RequestSessionIdAck, kRequestSessionId | kAckBit> ack;
    ack.key = request->key;
    std::unique_lock<std::mutex> guard(mutex_);
    if (refuse_sessions_) {
        ack.result = 1;
        guard.unlock();
        static_cast<void>(send_packet(id, ack, ip, port));
        return;
    }
    // Appended piece by piece: GCC 12 -O3 sees a false overlap (-Wrestrict) in the inlined
    // char_traits copy of `"K" + std::to_string(...)`.
    ack.session_id = "K";
    ack.session_id += std::to_string(next_key_++);
    ack.session_id += '-';
    ack.session_id += std::to_string(request->node_id);
    auto peer = bars_.find(request->peer);
    bool known = peer != bars_.end();
    if (known && notices_to_lose_ > 0) {
        --notices_to_lose_;
        known = false;
    }
    std::pair<std::string, uint16_t> where = known ? peer->second : std::pair<std::string, uint16_t>{};
    guard.unlock();
    static_cast<void>(send_packet(id, ack, ip, port));
    if (known) {
        Packet<NotifySessionId, kNotifySessionId> notice;
        notice.session_id = ack.session_id;
        notice.value = request->node_id;
        {
            std::lock_guard<std::mutex> again(mutex_);
            if (repeat_every_ms_ != 0) {
                unanswered_[notice.session_id] =
                    Unanswered{id, where.first, where.second, notice.value, 1, std::chrono::steady_clock::now()};
            }
        }
        static_cast<void>(send_packet(id, notice, where.first, where.second));
    }
}

}  // namespace peers
