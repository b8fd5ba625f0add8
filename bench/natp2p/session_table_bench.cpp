// A register server's notice of a new session at a full table of notified sessions, on the
// in-process network with a driven clock: the table held by sessions without a peer address
// that have waited an answer's time (a forger's notices: the oldest gives way), by sessions of
// one address each of the own subnet (one peer: one of its sessions gives way) or outside it (the
// notice is refused after the look for one to give way), or by sessions
// without a peer address notified within an answer's time (a forger's flood faster than the
// table turns over: refused); and the register server's answer to a question for a session key
// at a table of 1,024 sessions this server opened (forged with a key of its own: dropped; the
// register server's, repeated for a session that has its key: taken, nothing more to do). Beside
// the anchor of a bare map's insert and erase of a session
// pointer under a mutex (what a table of sessions costs at least). And the way of a real notice
// beside a flood: a notice opens a session, the session server's answer proves it, the session
// ends, at a table already holding many unproven ones; with the memory a notified session holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "anchor_table.h"
#include "natp2p/fake_net.h"
#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "natp2p/P2pParam.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/logger.h"

namespace {

using namespace pkt::net_p2p;
const std::string kCloud = "127.0.0.9";
constexpr uint16_t kRegisterPort = 9014, kSessionPort = 9003;

// A helper on the in-process network whose cloud is kCloud.
void configure(cybs::natp2p::Natp2pserverhelper& helper) {
    cybs::natp2p::HelperConfig config;
    config.register_host = kCloud;
    config.register_port = kRegisterPort;
    config.session_host = kCloud;
    config.session_port = kSessionPort;
    helper.configure(config);
}

// A notice of the session key <prefix><n>.
void notify(natp2p_test::FakeNet& net, cybs::natp2p::Natp2pserverhelper& helper, char prefix, uint64_t n) {
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.value = 99;
    notice.session_id.assign(1, prefix);
    notice.session_id += std::to_string(n);
    net.inject(helper.socket_id(), notice, kCloud, kRegisterPort);
}

// Notices until the table of notified sessions takes no more; how many it holds.
uint32_t fill(natp2p_test::FakeNet& net, cybs::natp2p::Natp2pserverhelper& helper) {
    for (uint64_t i = 0;; ++i) {
        const size_t before = helper.session_count();
        notify(net, helper, 'F', i);
        if (i % 256 == 0) net.take_outside();
        if (helper.session_count() == before) break;
    }
    net.take_outside();
    return static_cast<uint32_t>(helper.session_count());
}

// A session's id (the socket's, where sessions have no id of their own).
template <class Session>
uint32_t id_of(const Session& session) {
    if constexpr (requires { session.id(); }) {
        return session.id();
    } else {
        return session.socket_id();
    }
}

// The bytes the allocator hands out now.
size_t heap_in_use() { return mallinfo2().uordblks; }

// A notice opens a session, the session server's answer gives it its peer's address (proves it),
// and the session ends, beside `range(0)` sessions without an address notified just now (a
// flood's). Counters: the sessions held, and the heap a notified session holds.
void BM_notice_opens_and_proves_beside_a_flood(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    ustd::Clock::drive(1000, 1700000000000LL);
    natp2p_test::FakeNet net;
    cybs::natp2p::Natp2pserverhelper helper(std::make_shared<natp2p_test::FakeTransport>(net));
    configure(helper);
    if (!helper.open_socket()) state.SkipWithError("no socket");
    const size_t heap_before = heap_in_use();
    const auto flood = static_cast<uint32_t>(state.range(0));
    for (uint32_t i = 0; i < flood; ++i) {
        notify(net, helper, 'F', i);
        if (i % 256 == 0) net.take_outside();
    }
    net.take_outside();
    const size_t held = helper.session_count();
    state.counters["held"] = static_cast<double>(held);
    state.counters["heap_per_session"] =
        held == 0 ? 0.0 : static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(held);
    uint64_t n = 0;
    uint32_t next_id = 0;  // ids count up one a session: the look-up skips the walk
    for (auto _ : state) {
        std::string key(1, 'R');  // appended: GCC 12 -O3 sees a false overlap in "R" + ...
        key += std::to_string(n);
        notify(net, helper, 'R', n++);
        std::shared_ptr<cybs::natp2p::Natp2ptask> made = helper.find_session(next_id);
        if (!made || made->key() != key) {
            made = nullptr;
            for (const auto& session : helper.sessions()) {
                if (session->key() == key) made = session;
            }
        }
        if (made) next_id = id_of(*made) + 1;
        if (!made) {
            state.SkipWithError("the real notice made no session");
            break;
        }
        Packet<NotifySessionInfo, kNotifySessionInfo> info;
        info.session_id = key;
        info.first_address.set_text("10.0.0.7");
        info.second_address.set_text("10.0.0.7");
        info.second_port = 4000;
        net.inject(made->socket_id(), info, kCloud, kSessionPort);
        helper.release_session(id_of(*made));
        net.take_outside();
    }
    state.SetItemsProcessed(state.iterations());
    ustd::Clock::use_system();
}
BENCHMARK(BM_notice_opens_and_proves_beside_a_flood)->Arg(0)->Arg(1000);

// Arg 0: sessions without an address that waited an answer's time; 1: one address each of the own
// subnet (127.0.0.0/8: one peer, whose oldest gives way); 2: sessions without an
// address notified just now; 3: one address each outside the own subnets (refused).
void BM_notice_at_a_full_session_table(benchmark::State& state) {
    const support::ClockScope clock_scope;
    ustd::log::Logger::instance().set_outputs(0);
    ustd::Clock::drive(1000, 1700000000000LL);
    const uint32_t wait = cybs::natp2p::P2pParam::instance().answer_wait_ms;
    natp2p_test::FakeNet net;
    cybs::natp2p::Natp2pserverhelper helper(std::make_shared<natp2p_test::FakeTransport>(net));
    configure(helper);
    if (!helper.open_socket()) state.SkipWithError("no socket");
    const uint32_t cap = fill(net, helper);
    if (state.range(0) == 1 || state.range(0) == 3) {
        uint32_t n = 0;
        for (const auto& session : helper.sessions()) {
            Packet<NotifySessionInfo, kNotifySessionInfo> info;
            info.session_id = session->key();
            std::string ip = state.range(0) == 1 ? "127.1." : "198.18.";
            ip += std::to_string(n / 250);
            ip += '.';
            ip += std::to_string(n % 250 + 1);
            ++n;
            info.first_address.set_text(ip);
            info.second_address.set_text(ip);
            info.second_port = 4000;
            net.inject(session->socket_id(), info, kCloud, kSessionPort);
        }
    }
    net.take_outside();
    if (helper.session_count() != cap) state.SkipWithError("table not full");
    // The sessions made in the loop wait an answer's time by the time they are the oldest.
    const bool waited = state.range(0) == 0;
    if (waited) ustd::Clock::advance(wait);
    uint64_t n = 0;
    for (auto _ : state) {
        notify(net, helper, 'B', n++);
        if (n % 256 == 0) {
            net.take_outside();
            if (waited) ustd::Clock::advance(wait);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_notice_at_a_full_session_table)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Arg 0: forged answers with random keys; 1: the register server's answer for one of the sessions.
void BM_session_id_answer_at_a_full_table(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    natp2p_test::FakeNet net;
    cybs::natp2p::Natp2pserverhelper helper(std::make_shared<natp2p_test::FakeTransport>(net));
    configure(helper);
    helper.set_local_ips([](std::vector<std::string>& out) {
        out = {"127.0.0.1"};
        return true;
    });
    if (!helper.open_socket()) state.SkipWithError("no socket");
    // The NAT test to type 0: step 1 answered with the socket's own address, report answered.
    helper.start_nat_test();
    Packet<NatTypeTestAck, kNatTypeTest | kAckBit> test_ack;
    test_ack.observed_address = "127.0.0.1";
    test_ack.observed_port = natp2p_test::FakeNet::port_of(helper.socket_id());
    net.inject(helper.socket_id(), test_ack, kCloud, kRegisterPort);
    Packet<NatReportAck, kNatReport | kAckBit> report_ack;
    net.inject(helper.socket_id(), report_ack, kCloud, kRegisterPort);
    net.take_outside();
    const uint32_t cap = cybs::natp2p::P2pParam::instance().max_sessions;
    for (uint32_t i = 0; i < cap; ++i) {
        uint32_t session = 0;
        if (!helper.open_session(100 + i, session)) state.SkipWithError("no session");
    }
    // The keys the questions carried, as the register server saw them.
    std::vector<uint32_t> keys;
    for (const natp2p_test::Datagram& d : net.take_outside()) {
        cybs::natp2p::P2pPacketPtr packet;
        if (d.cmd_id != kRequestSessionId) continue;
        if (!PacketIo::read(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), packet)) continue;
        if (const auto* q = pkt::codec::packet_cast<Packet<RequestSessionId, kRequestSessionId>>(*packet)) {
            keys.push_back(q->key);
        }
    }
    if (keys.size() != cap) state.SkipWithError("questions missing");
    Packet<RequestSessionIdAck, kRequestSessionId | kAckBit> answer;
    answer.session_id = "K1";
    const bool forged = state.range(0) == 0;
    if (!forged) {
        answer.key = keys[cap / 2];
        net.inject(helper.socket_id(), answer, kCloud, kRegisterPort);  // the session takes its key
    }
    std::mt19937 rng(7);
    uint64_t n = 0;
    for (auto _ : state) {
        if (forged) answer.key = static_cast<uint32_t>(rng());
        net.inject(helper.socket_id(), answer, kCloud, kRegisterPort);
        if (++n % 256 == 0) net.take_outside();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_session_id_answer_at_a_full_table)->Arg(0)->Arg(1);

// The anchor: a session's pointer into a map of 1,024 and out again under a mutex.
// Whether the helper repeats each notified session's first registration on a timer of its own.
template <class Helper>
constexpr bool has_first_repeat() {
    return requires { Helper::kTimerFirstRepeat; };
}

// The timers that repeat the registrations of a full table of notified sessions awaiting their
// answers (a flood's), an answer's time after they were made, per session held. Arg 8: the round's
// shared repeats (timer 8); 12: each session's first repeat (timer 12, where the helper has one).
void BM_registration_repeats_of_a_full_table(benchmark::State& state) {
    const support::ClockScope clock_scope;
    ustd::log::Logger::instance().set_outputs(0);
    ustd::Clock::drive(1000, 1700000000000LL);
    const uint32_t timer = static_cast<uint32_t>(state.range(0));
    if (timer == 12 && !has_first_repeat<cybs::natp2p::Natp2pserverhelper>()) {
        state.SkipWithError("no timer 12 in this build");
        return;
    }
    uint64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        natp2p_test::FakeNet net;
        auto helper = std::make_unique<cybs::natp2p::Natp2pserverhelper>(
            std::make_shared<natp2p_test::FakeTransport>(net));
        configure(*helper);
        if (!helper->open_socket()) state.SkipWithError("no socket");
        const uint32_t cap = fill(net, *helper);
        ustd::Clock::advance(cybs::natp2p::P2pParam::instance().answer_wait_ms);
        held += cap;
        state.ResumeTiming();
        helper->on_timer(timer);
        state.PauseTiming();
        const size_t sent = net.take_outside().size();
        state.counters["sent"] = static_cast<double>(sent);
        helper.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(held));
}
BENCHMARK(BM_registration_repeats_of_a_full_table)->Arg(8)->Arg(12)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_anchor_map_insert_and_erase(benchmark::State& state) { bench_anchor::map_insert_and_erase<int>(state, 1024); }
BENCHMARK(BM_anchor_map_insert_and_erase);

}  // namespace
