// Peer sessions on the in-process network with a driven clock: set-up, its repeats and time-outs,
// packets taken only from whom they may come, the stream through a lossy relay, and floods that
// must stay within the caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lumisk_core/log_capture.h"
#include "natp2p/P2pParam.h"
#include "net/net_head.h"
#include "session_pair.h"
#include "support/give_way_why.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace {

using namespace natp2p_test;
using cybs::natp2p::Natp2ptask;
using cybs::natp2p::P2pParam;

class NatSession : public support::ProcessStateTest {
protected:
    void SetUp() override { ustd::Clock::drive(1000, 1700000000000LL); }

    size_t outside(uint32_t cmd) {
        size_t n = 0;
        for (const Datagram& d : net.take_outside()) n += d.cmd_id == cmd ? 1 : 0;
        return n;
    }
    // The keys of the RegSession sent since the last look.
    std::vector<std::string> registered() {
        std::vector<std::string> keys;
        for (const Datagram& d : net.take_outside()) {
            if (d.cmd_id != kRegSession) continue;
            P2pPacketPtr packet;
            if (!PacketIo::read(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), packet)) continue;
            if (const auto* reg = pkt::codec::packet_cast<Packet<RegSession, kRegSession>>(*packet)) {
                keys.push_back(reg->session_id);
            }
        }
        return keys;
    }

    FakeNet net{7};
    Node a{net, 1};
    Node b{net, 2};
};

TEST_F(NatSession, handshake_connects_both_ends_and_a_repeated_notice_makes_nothing) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "K1"));
    EXPECT_EQ(a.connected, std::vector<uint32_t>{sa});
    EXPECT_EQ(b.connected, std::vector<uint32_t>{sb});
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.session_id = "K1";
    notice.value = 1;
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    EXPECT_EQ(b.helper->session_count(), 1u);
    // A repeated key answer for a connected session reports the connection again.
    give_key(net, a, sa, "K1");
    EXPECT_EQ(a.connected.size(), 2u);
    // After the session is gone, the same key makes a new one.
    b.helper->release_session(sb);
    net.pump();
    EXPECT_FALSE(a.helper->has_session(sa));  // P2pClose from the peer closed A's end
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    EXPECT_EQ(b.helper->session_count(), 1u);
}

TEST_F(NatSession, no_session_while_the_nat_type_is_unknown_or_symmetric) {
    ASSERT_TRUE(a.helper->open_socket());
    uint32_t id = 0;
    EXPECT_FALSE(a.helper->open_session(2, id));
    EXPECT_FALSE(a.helper->send_data(1, "x", 1));
}

TEST_F(NatSession, regsession_repeats_five_times_then_closes) {
    make_nonat(net, a);
    uint32_t sa = 0;
    ASSERT_TRUE(a.helper->open_session(2, sa));
    give_key(net, a, sa, "R1");
    EXPECT_EQ(outside(kRegSession), 1u);
    for (int i = 1; i <= 5; ++i) {
        a.helper->on_timer(Natp2pserverhelper::kTimerRegCheck);
        EXPECT_EQ(outside(kRegSession), 1u) << i;
        EXPECT_TRUE(a.helper->has_session(sa));
    }
    a.helper->on_timer(Natp2pserverhelper::kTimerRegCheck);
    EXPECT_FALSE(a.helper->has_session(sa));
    EXPECT_EQ(a.closed, std::vector<uint32_t>{sa});
}

TEST_F(NatSession, ten_punching_tests_then_close_once) {
    make_nonat(net, a);
    uint32_t sa = 0;
    ASSERT_TRUE(a.helper->open_session(2, sa));
    give_key(net, a, sa, "P1");
    Packet<NotifySessionInfo, kNotifySessionInfo> info;
    static_cast<NotifySessionInfo&>(info) = info_for("P1", 0);
    info.second_address.set_text("127.0.0.8");  // a peer that never answers
    info.second_port = 4444;
    net.inject(sa, info, kCloud, kSessionPort);
    EXPECT_EQ(a.helper->find_session(sa)->state(), 4u);
    EXPECT_EQ(outside(kP2pPunchingTest), 1u);
    for (int i = 2; i <= 10; ++i) a.helper->on_timer(Natp2pserverhelper::kTimerPunching);
    EXPECT_EQ(outside(kP2pPunchingTest), 9u);
    EXPECT_TRUE(a.helper->has_session(sa));
    a.helper->on_timer(Natp2pserverhelper::kTimerPunching);
    EXPECT_FALSE(a.helper->has_session(sa));
    a.helper->on_timer(Natp2pserverhelper::kTimerPunching);
    EXPECT_EQ(a.closed.size(), 1u);
}

TEST_F(NatSession, session_without_a_key_asks_again_until_idle_for_600000_ms) {
    make_nonat(net, a);
    uint32_t sa = 0;
    ASSERT_TRUE(a.helper->open_session(2, sa));
    EXPECT_EQ(outside(kRequestSessionId), 1u);
    a.helper->on_timer(Natp2pserverhelper::kTimerSessionId);
    EXPECT_EQ(outside(kRequestSessionId), 1u);
    ustd::Clock::advance(600000);
    a.helper->on_timer(Natp2pserverhelper::kTimerIdle);
    EXPECT_TRUE(a.helper->has_session(sa));
    ustd::Clock::advance(1);
    a.helper->on_timer(Natp2pserverhelper::kTimerIdle);
    EXPECT_FALSE(a.helper->has_session(sa));
    // A refused answer leaves nothing to do.
    Packet<RequestSessionIdAck, kRequestSessionId | kAckBit> refused;
    refused.result = 1;
    net.inject(a.helper->socket_id(), refused, kCloud, kRegisterPort);
}

TEST_F(NatSession, connected_session_dies_after_200000_ms_of_silence) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "D1"));
    ustd::Clock::advance(200000);
    a.helper->on_timer(Natp2pserverhelper::kTimerStream);
    EXPECT_TRUE(a.helper->has_session(sa));
    EXPECT_EQ(net.queued(kP2pKeepAlive), 1u);  // the periodic acknowledgement
    net.drain();
    ustd::Clock::advance(1);
    a.helper->on_timer(Natp2pserverhelper::kTimerStream);
    EXPECT_FALSE(a.helper->has_session(sa));
    EXPECT_EQ(net.queued(kP2pClose), 1u);
    EXPECT_EQ(a.closed, std::vector<uint32_t>{sa});
    auto session = b.helper->find_session(sb);
    EXPECT_FALSE(session->close() && session->close());  // the second close does nothing
    EXPECT_EQ(b.closed.size(), 1u);
}

// The session server's two notices reach the ends in either order: the end told first punches
// while the other does not know its peer yet. It reports the session connected only when the other
// end takes its records, so the first record it sends then arrives at once, not after the
// periodic acknowledgements bring it back seconds later. No timer runs here.
TEST_F(NatSession, the_end_told_first_connects_only_when_the_other_takes_its_records) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0;
    ASSERT_TRUE(a.helper->open_session(b.bar_id, sa));
    give_key(net, a, sa, "O1");
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.session_id = "O1";
    notice.value = a.bar_id;
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    const uint32_t sb = newest_session(b);
    ASSERT_NE(sb, 0u);
    Packet<NotifySessionInfo, kNotifySessionInfo> to_a;
    static_cast<NotifySessionInfo&>(to_a) = info_for("O1", socket_of(b, sb));
    net.inject(sa, to_a, kCloud, kSessionPort);
    // A's user sends its first record as soon as A reports the session connected.
    bool sent = false;
    auto send_once_connected = [&] {
        if (sent || a.connected.empty()) return;
        sent = a.helper->send_data(sa, "first", 5);
        net.pump();
    };
    net.pump();  // A's punching test reaches B, which has no peer address yet
    send_once_connected();
    Packet<NotifySessionInfo, kNotifySessionInfo> to_b;
    static_cast<NotifySessionInfo&>(to_b) = info_for("O1", sa);
    net.inject(socket_of(b, sb), to_b, kCloud, kSessionPort);
    net.pump();
    ASSERT_EQ(a.connected, std::vector<uint32_t>{sa});
    ASSERT_EQ(b.connected, std::vector<uint32_t>{sb});
    send_once_connected();
    ASSERT_TRUE(sent);
    EXPECT_EQ(b.records, std::vector<std::string>{"first"}) << "a record sent once A was connected was lost";
    net.take_outside();
}

// A worker stamps a session's last packet or data while the session timer runs: the stamp may be
// later than the timer's reading of the clock. That is no silence at all, not 2^32 ms of it: the
// session stays open (the timer's reading is modelled by setting the driven clock back).
TEST_F(NatSession, a_stamp_later_than_the_timers_reading_of_the_clock_is_no_silence) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "W1"));
    for (const uint32_t timer : {Natp2pserverhelper::kTimerStream, Natp2pserverhelper::kTimerIdle}) {
        SCOPED_TRACE(timer);
        const uint32_t reading = ustd::Clock::tick_count();
        ustd::Clock::advance(5);
        Packet<P2pKeepAlive, kP2pKeepAlive> heard;  // stamps the last packet
        heard.session_id = "W1";
        net.inject(sa, heard, "127.0.0.1", FakeNet::port_of(socket_of(b, sb)));
        ASSERT_TRUE(a.helper->send_data(sa, "x", 1));  // stamps the last data movement
        ustd::Clock::drive(reading, 1700000000000LL);
        a.helper->on_timer(timer);
        EXPECT_TRUE(a.helper->has_session(sa)) << "a session was closed as silent";
        net.pump();
        ustd::Clock::advance(10);
    }
    EXPECT_TRUE(a.closed.empty());
}

TEST_F(NatSession, packets_from_strangers_or_with_other_keys_change_nothing) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "S1"));
    Packet<P2pClose, kP2pClose> bye;
    net.inject(sa, bye, "127.0.0.1", 1);  // not the peer's address
    net.inject(sa, bye, kCloud, kSessionPort);
    EXPECT_TRUE(a.helper->has_session(sa));
    Packet<P2pPunchingTestAck, kP2pPunchingTest | kAckBit> late;
    late.session_id = "S1";
    net.inject(sa, late, "127.0.0.1", FakeNet::port_of(socket_of(b, sb)));
    EXPECT_EQ(a.connected.size(), 1u);
    // A notice from anyone but the register server makes no session.
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.session_id = "X";
    net.inject(b.helper->socket_id(), notice, "127.0.0.1", 9014);
    net.inject(b.helper->socket_id(), notice, kCloud, 9015);
    EXPECT_EQ(b.helper->session_count(), 1u);
    // A fragment from a stranger is not taken; one with a bad checksum is dropped.
    Packet<Fragment, kFragment> f;
    f.sequence = 1;
    f.data = {'a'};
    f.checksum = cy::net::crc32(f.data.data(), 1);
    net.inject(socket_of(b, sb), f, "127.0.0.1", 1);
    f.checksum ^= 1;
    net.inject(socket_of(b, sb), f, "127.0.0.1", FakeNet::port_of(sa));
    EXPECT_EQ(b.helper->find_session(sb)->recv_window().acked(), 0u);
}

// 1 MiB of records through a relay that drops, duplicates and reorders one datagram in ten.
TEST_F(NatSession, records_arrive_whole_and_in_order_through_a_lossy_relay) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "L1"));
    net.set_loss({0.1, 0.1, 0.1});
    std::mt19937 rng(29);
    std::vector<std::string> records;
    size_t total = 0;
    while (total < (1u << 20)) {
        std::string r(std::uniform_int_distribution<size_t>(1, 20000)(rng), '\0');
        for (char& c : r) c = static_cast<char>(rng());
        total += r.size();
        records.push_back(std::move(r));
    }
    size_t next = 0;
    for (int round = 0; round < 200000 && b.records.size() < records.size(); ++round) {
        while (next < records.size() &&
               a.helper->send_data(sa, records[next].data(), static_cast<uint32_t>(records[next].size()))) {
            ++next;
        }
        if (net.pump(64) == 0) {
            ustd::Clock::advance(2000);
            a.helper->on_timer(Natp2pserverhelper::kTimerStream);
            b.helper->on_timer(Natp2pserverhelper::kTimerStream);
        }
    }
    ASSERT_EQ(b.records.size(), records.size());
    EXPECT_TRUE(b.records == records);
    EXPECT_TRUE(a.helper->has_session(sa));
}

TEST_F(NatSession, floods_stay_within_the_caps) {
    make_nonat(net, a);
    make_nonat(net, b);
    uint32_t sa = 0, sb = 0;
    ASSERT_TRUE(connect_pair(net, a, b, sa, sb, "F1"));
    const P2pParam& p = P2pParam::instance();
    // Random bytes at the helper's socket and the session's: whatever decodes is ignored.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        std::vector<char> bytes(std::uniform_int_distribution<size_t>(0, 80)(rng));
        for (char& c : bytes) c = static_cast<char>(rng());
        P2pPacketPtr packet;
        if (PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet)) {
            b.helper->on_packet(b.helper->socket_id(), packet, kCloud, kRegisterPort);
            b.helper->on_packet(socket_of(b, sb), packet, "127.0.0.1", FakeNet::port_of(sa));
        }
    }
    // 10,000 notices from a stranger make nothing.
    Packet<NotifySessionId, kNotifySessionId> notice;
    for (int i = 0; i < 10000; ++i) {
        notice.session_id.assign(1, 'N');
        notice.session_id += std::to_string(i);
        net.inject(b.helper->socket_id(), notice, "127.0.0.1", 7);
    }
    EXPECT_EQ(b.helper->session_count(), 1u);
    EXPECT_EQ(b.helper->notified_key_count(), 1u);
    // More than the notified sessions' cap from the register server (a compromised or broken
    // one) stop at the caps.
    for (uint32_t i = 0; i < p.max_notified_sessions + 1000; ++i) {
        notice.session_id.assign(1, 'M');
        notice.session_id += std::to_string(i);
        net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    }
    EXPECT_EQ(b.helper->session_count(), p.max_notified_sessions);
    EXPECT_LE(b.helper->notified_key_count(), p.max_notified_keys);
    // What the flood's sessions send while they await their answers is bounded in all: one
    // registration a notice, and few repeats a round, however many sessions await.
    net.drain();
    net.take_outside();
    for (int round = 0; round < 3; ++round) {
        b.helper->on_timer(Natp2pserverhelper::kTimerRegCheck);
        EXPECT_LE(outside(kRegSession), p.register_repeats_per_round) << "round " << round;
    }
    // Record heads claiming 64 MiB, and fragments far ahead of the gap.
    auto session = b.helper->find_session(sb);
    for (uint32_t i = 0; i < 50; ++i) {
        Packet<Fragment, kFragment> f;
        f.sequence = session->recv_window().acked() + 1;
        const unsigned char head[12] = {0xFD, 0xFD, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0};
        f.data.assign(head, head + 12);
        f.checksum = cy::net::crc32(f.data.data(), 12);
        net.inject(socket_of(b, sb), f, "127.0.0.1", FakeNet::port_of(sa));
    }
    EXPECT_EQ(session->assembler_holding(), 0u);
    for (uint32_t i = 0; i < 5000; ++i) {
        Packet<Fragment, kFragment> f;
        f.sequence = session->recv_window().acked() + 2 + i;
        f.data = {'q'};
        f.checksum = cy::net::crc32(f.data.data(), 1);
        net.inject(socket_of(b, sb), f, "127.0.0.1", FakeNet::port_of(sa));
    }
    EXPECT_LE(session->recv_window().held(), p.max_ahead);
    net.drain();
}

// Each notified session's first repeated registration is its own, once an answer had time to
// come: beside a flood that keeps the table full, a real notice's session whose registration was
// lost repeats it before it may give way, though the round's shared repeats go to others.
// One each, however often the timer runs.
TEST_F(NatSession, a_notified_sessions_first_repeat_is_its_own_beside_a_flood) {
    make_nonat(net, b);
    const P2pParam& p = P2pParam::instance();
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.value = 99;
    const auto flood = [&](char prefix, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            notice.session_id.assign(1, prefix);
            notice.session_id += std::to_string(i);
            net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
        }
    };
    flood('M', p.max_notified_sessions);
    registered();
    // Not before the answer had time to come.
    ustd::Clock::advance(p.answer_wait_ms - 1);
    b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);
    EXPECT_TRUE(registered().empty());
    ustd::Clock::advance(1);
    notice.session_id = "R1";
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    flood('N', 1000);  // newer than the real one: each takes the place of an older one
    ASSERT_EQ(b.helper->session_count(), p.max_notified_sessions);
    registered();
    b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);
    std::vector<std::string> keys = registered();
    EXPECT_EQ(keys.size(), p.max_notified_sessions - 1001);  // the flood's older ones that stay
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "R1"), 0);
    // The round's shared repeats go to the sessions waiting longest (all registered at this tick:
    // the older first), not to the real one, whose first repeat is still its own.
    b.helper->on_timer(Natp2pserverhelper::kTimerRegCheck);
    keys = registered();
    EXPECT_LE(keys.size(), p.register_repeats_per_round);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "R1"), 0);
    ustd::Clock::advance(p.answer_wait_ms);
    b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);
    keys = registered();
    EXPECT_EQ(keys.size(), 1001u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "R1"), 1);
    ustd::Clock::advance(p.answer_wait_ms);
    b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);
    EXPECT_TRUE(registered().empty());
    net.drain();
}

// The round's shared repeats go to the notified sessions that have waited longest since their
// last registration, at most the round's budget: a real notice's session whose first
// registration and first repeat were both lost repeats in the next round, though every round a
// flood newer than it (more sessions than the budget) awaits its answer too; and the flood's
// sessions each get their turn in the rounds after. Before, the newest took every round's
// repeats and the real session never repeated: it closed after its five rounds.
TEST_F(NatSession, a_session_whose_registrations_were_lost_repeats_in_its_turn_beside_a_newer_flood) {
    make_nonat(net, b);
    const P2pParam& p = P2pParam::instance();
    Packet<NotifySessionId, kNotifySessionId> notice;
    notice.value = 99;
    uint32_t flooded = 0;
    const auto flood = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++flooded) {
            notice.session_id = "N" + std::to_string(flooded);
            net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
        }
    };
    notice.session_id = "R1";
    net.inject(b.helper->socket_id(), notice, kCloud, kRegisterPort);
    const uint32_t per_round = 2 * p.register_repeats_per_round;
    flood(per_round);
    ustd::Clock::advance(p.answer_wait_ms);
    b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);  // R1's first repeat: lost too
    std::vector<std::string> keys = registered();
    ASSERT_EQ(std::count(keys.begin(), keys.end(), "R1"), 2);  // the first registration and repeat
    size_t real_repeats = 0;
    std::set<std::string> repeated;
    for (uint32_t round = 0; round < p.register_repeats; ++round) {
        ustd::Clock::advance(p.register_check_ms / 2);
        flood(per_round);  // newer than every session awaiting its answer
        ustd::Clock::advance(p.answer_wait_ms);
        b.helper->on_timer(Natp2pserverhelper::kTimerFirstRepeat);
        registered();
        ustd::Clock::advance(p.register_check_ms / 2);
        b.helper->on_timer(Natp2pserverhelper::kTimerRegCheck);
        keys = registered();
        EXPECT_LE(keys.size(), p.register_repeats_per_round) << "round " << round;
        real_repeats += std::count(keys.begin(), keys.end(), "R1");
        if (round == 0) {
            EXPECT_EQ(std::count(keys.begin(), keys.end(), "R1"), 1) << "the longest waiting first";
        }
        repeated.insert(keys.begin(), keys.end());
    }
    ASSERT_LT(b.helper->session_count(), p.max_notified_sessions);  // none gave way
    EXPECT_GE(real_repeats, 1u);  // and again once the sessions older than its last one had theirs
    // Each round's turns went to others than the last's: the flood's first sessions all had one.
    for (uint32_t i = 0; i < per_round; ++i) EXPECT_EQ(repeated.count("N" + std::to_string(i)), 1u) << i;
    net.drain();
}

// A full session table is shared: sessions that never got their peer's address (what a forger
// of the register server's notices makes: it never sees the sessions' ports, so no session server
// answers for them) give way to a new session, the oldest first, once an answer had time to come
// (before that the newcomer is refused and no session is closed); then the sessions of the peer
// holding the most, while it holds two or more. Every address of the server's own subnets is one
// peer (loopback's 127.0.0.0/8 here), each address outside them one: when every address outside
// holds one, a newcomer is refused and no session is closed.
TEST_F(NatSession, a_full_table_gives_way_to_a_new_session_fairly) {
    const P2pParam& p = P2pParam::instance();
    struct Case {
        const char* name;
        const char* prefix;  // the notices' sessions all get 127.0.0.7 (none), else one address each
        bool let_in;         // a newcomer takes a place of theirs
    };
    uint32_t bar = 10;
    for (const Case& c : {Case{"one address holds the rest", nullptr, true},
                          Case{"one session an address outside the subnets", "198.18.", false},
                          Case{"one session an address of the own subnet: one peer", "127.1.", true}}) {
        SCOPED_TRACE(c.name);
        Node peer{net, bar++};
        Node server{net, bar++};
        make_nonat(net, peer);
        make_nonat(net, server);
        Packet<NotifySessionId, kNotifySessionId> notice;
        notice.value = 99;
        for (uint32_t i = 0; i < p.max_notified_sessions; ++i) {
            notice.session_id.assign(1, 'M');
            notice.session_id += std::to_string(i);
            net.inject(server.helper->socket_id(), notice, kCloud, kRegisterPort);
        }
        net.take_outside();
        ASSERT_EQ(server.helper->session_count(), p.max_notified_sessions);
        uint32_t sa = 0, sb = 0;
        EXPECT_FALSE(connect_pair(net, peer, server, sa, sb, "P0"));
        EXPECT_EQ(server.helper->session_count(), p.max_notified_sessions);
        EXPECT_TRUE(server.closed.empty());
        ustd::Clock::advance(p.answer_wait_ms);
        {
            lumisk_test::LogCapture log;
            ASSERT_TRUE(connect_pair(net, peer, server, sa, sb, "P1"));
            ustd::log::flush();
            // The session closed for it is logged with why, in the rule's own words.
            EXPECT_TRUE(
                support::names_a_give_way_why(log.text(), "by the rule of who gives way (ustd/fair_shares.h): ", " ("))
                << log.text();
        }
        EXPECT_EQ(server.helper->session_count(), p.max_notified_sessions);
        // The session servers' answers give the rest their peer's address.
        size_t given = 0;
        for (const auto& session : server.helper->sessions()) {
            if (session->id() == sb) continue;
            std::string ip = c.prefix == nullptr ? "127.0.0.7" : c.prefix;
            if (c.prefix != nullptr)
                ip += std::to_string(given / 250) + '.' + std::to_string(given % 250 + 1);
            ++given;
            Packet<NotifySessionInfo, kNotifySessionInfo> info;
            info.session_id = session->key();
            info.first_address.set_text(ip);
            info.second_address.set_text(ip);
            info.second_port = 4000;
            net.inject(session->socket_id(), info, kCloud, kSessionPort);
        }
        net.take_outside();
        ASSERT_EQ(given, p.max_notified_sessions - 1);
        uint32_t sa2 = 0, sb2 = 0;
        EXPECT_EQ(connect_pair(net, peer, server, sa2, sb2, "P2"), c.let_in);
        EXPECT_TRUE(server.helper->has_session(sb));
        EXPECT_EQ(server.helper->session_count(), p.max_notified_sessions);
        size_t of_seven = 0, addressed = 0;
        for (const auto& session : server.helper->sessions()) {
            uint16_t port = 0;
            const std::string ip = session->peer_address(port);
            of_seven += ip == "127.0.0.7" ? 1 : 0;
            addressed += ip.empty() ? 0 : 1;
        }
        EXPECT_EQ(of_seven, c.prefix == nullptr ? p.max_notified_sessions - 2 : 0);
        EXPECT_EQ(addressed, p.max_notified_sessions);
        net.drain();
    }
}

}  // namespace
