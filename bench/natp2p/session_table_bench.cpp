// A register server's notice of a new session at a full table of 1,024 sessions, on the
// in-process network with a driven clock: the table held by sessions without a peer address
// that have waited an answer's time (a forger's notices: the oldest gives way), by sessions of
// one address each (the notice is refused after the look for one to give way), or by sessions
// without a peer address notified within an answer's time (a forger's flood faster than the
// table turns over: refused); and the register server's answer to a question for a session key
// at a table of 1,024 sessions this server opened (forged with a key of its own: dropped; the
// register server's, repeated for a session that has its key: taken, nothing more to do). Beside
// the anchor of a bare map's insert and erase of a session
// pointer under a mutex (what a table of sessions costs at least).
#include <benchmark/benchmark.h>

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

// Arg 0: sessions without an address that waited an answer's time; 1: one address each; 2:
// sessions without an address notified just now.
void BM_notice_at_a_full_session_table(benchmark::State& state) {
    const support::ClockScope clock_scope;
    ustd::log::Logger::instance().set_outputs(0);
    ustd::Clock::drive(1000, 1700000000000LL);
    const uint32_t wait = cybs::natp2p::P2pParam::instance().answer_wait_ms;
    natp2p_test::FakeNet net;
    cybs::natp2p::Natp2pserverhelper helper(std::make_shared<natp2p_test::FakeTransport>(net));
    configure(helper);
    if (!helper.open_socket()) state.SkipWithError("no socket");
    const uint32_t cap = cybs::natp2p::P2pParam::instance().max_sessions;
    for (uint32_t i = 0; i < cap; ++i) notify(net, helper, 'F', i);
    if (state.range(0) == 1) {
        uint32_t n = 0;
        for (const auto& session : helper.sessions()) {
            Packet<NotifySessionInfo, kNotifySessionInfo> info;
            info.session_id = session->key();
            std::string ip = "127.1.";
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
BENCHMARK(BM_notice_at_a_full_session_table)->Arg(0)->Arg(1)->Arg(2);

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
void BM_anchor_map_insert_and_erase(benchmark::State& state) { bench_anchor::map_insert_and_erase<int>(state, 1024); }
BENCHMARK(BM_anchor_map_insert_and_erase);

}  // namespace
