// The NAT test, its report and keep-alive, and a session between two helpers, over loopback
// against the stand-in register and session servers. Timer expiries are played by calling the
// helper's timer handler (its task thread is not started), so no test waits for 5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "natp2p/Natp2pserverhelper.h"
#include "natp2p/Natp2ptask.h"
#include "natp2p/P2pParam.h"
#include "natp2p/P2pTransport.h"
#include "peers/nat_register_standin.h"
#include "peers/nat_session_standin.h"
#include "support/eventually.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace pkt::net_p2p;
using cybs::natp2p::Natp2pserverhelper;

// The listener's transport, counting what the helper sent and the packets it has finished
// handling (by command and sender), so that a test can tell that nothing followed a packet once
// the helper is through with it: the helper's datagrams are handled on several UDP workers, in no
// set order.
class CountingTransport : public cybs::natp2p::P2pTransport {
public:
    uint32_t create(Receive receive) override {
        // The counts outlive the transport: a callback may still be on its way out as the helper goes.
        return inner_->create([counts = counts_, receive = std::move(receive)](
                                  uint32_t socket, cybs::natp2p::P2pPacketPtr& packet, const std::string& ip,
                                  uint16_t port) {
            const uint32_t cmd_id = packet ? packet->cmd_id : 0;
            receive(socket, packet, ip, port);
            std::lock_guard<std::mutex> guard(counts->mutex);
            ++counts->handled[{cmd_id, ip}];
        });
    }
    bool send(uint32_t socket, const PacketHead& packet, const std::string& host, uint16_t port) override {
        {
            std::lock_guard<std::mutex> guard(counts_->mutex);
            ++counts_->sent[packet.cmd_id];
        }
        return inner_->send(socket, packet, host, port);
    }
    void close(uint32_t socket) override { inner_->close(socket); }
    uint16_t local_port(uint32_t socket) override { return inner_->local_port(socket); }

    // Packets of this command from `ip` the helper has handled.
    uint32_t handled(uint32_t cmd_id, const std::string& ip = "127.0.0.1") const {
        std::lock_guard<std::mutex> guard(counts_->mutex);
        auto it = counts_->handled.find({cmd_id, ip});
        return it == counts_->handled.end() ? 0 : it->second;
    }
    // Packets of this command the helper sent.
    uint32_t sent(uint32_t cmd_id) const {
        std::lock_guard<std::mutex> guard(counts_->mutex);
        auto it = counts_->sent.find(cmd_id);
        return it == counts_->sent.end() ? 0 : it->second;
    }

private:
    struct Counts {
        std::mutex mutex;
        std::map<std::pair<uint32_t, std::string>, uint32_t> handled;  // guarded by mutex
        std::map<uint32_t, uint32_t> sent;                             // guarded by mutex
    };
    std::shared_ptr<P2pTransport> inner_ = cybs::natp2p::make_listener_transport("127.0.0.1");
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

class NatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ustd::net::asio::udp_init());
        register_port = reg.start();
        session_port = ses.start();
        ASSERT_NE(register_port, 0);
        ASSERT_NE(session_port, 0);
    }

    std::unique_ptr<Natp2pserverhelper> make_helper(uint32_t bar_id, std::vector<std::string> local_ips) {
        transport = std::make_shared<CountingTransport>();
        auto helper = std::make_unique<Natp2pserverhelper>(transport);
        cybs::natp2p::HelperConfig config;
        config.bar_id = bar_id;
        config.register_host = "127.0.0.1";
        config.register_port = register_port;
        config.session_host = "127.0.0.1";
        config.session_port = session_port;
        config.session_connected = [this](uint32_t s, uint32_t, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> guard(mutex);
            connected.push_back(s);
        };
        config.stream_data = [this](uint32_t s, const char* p, uint32_t n, const std::string&, uint16_t) {
            std::lock_guard<std::mutex> guard(mutex);
            received.emplace_back(s, std::string(p, n));
        };
        helper->configure(config);
        helper->set_local_ips([local_ips](std::vector<std::string>& out) {
            out = local_ips;
            return true;
        });
        return helper;
    }
    // The helper's socket and NAT test, until the register server acknowledged its report.
    void ready(Natp2pserverhelper& helper) {
        ASSERT_TRUE(helper.open_socket());
        helper.start_nat_test();
        ASSERT_TRUE(support::eventually([&] { int32_t t = 0; return helper.get_nat_type(t); }));
    }
    uint16_t local_port(const Natp2pserverhelper& helper) {
        std::string ip;
        uint16_t port = 0;
        ustd::net::asio::udp_get_local_address(helper.socket_id(), ip, port);
        return port;
    }
    std::vector<uint32_t> reports() {
        std::vector<uint32_t> out;
        for (const auto& s : reg.seen()) {
            if (s.cmd_id == kNatReport) out.push_back(s.value);
        }
        return out;
    }

    peers::NatRegisterStandin reg;
    peers::NatSessionStandin ses;
    std::shared_ptr<CountingTransport> transport;  // the last helper's
    uint16_t register_port = 0, session_port = 0;
    std::mutex mutex;
    std::vector<uint32_t> connected;
    std::vector<std::pair<uint32_t, std::string>> received;
};

// Every branch of the test: what the servers answer to each step and the type reported.
TEST_F(NatTest, every_branch_of_the_nat_test) {
    enum Step4 { kNoStep4, kSameMapping, kOtherPort, kSilent };
    struct Row {
        const char* name;
        std::vector<std::string> local_ips;
        bool step1 = true;
        std::optional<std::string> mapped_ip;  // step 1 (and 2) answers; none: the sender's own
        bool step2 = false;
        bool step3 = false;
        std::optional<uint16_t> step3_port;  // none: the step 1 mapping
        Step4 step4 = kNoStep4;
        int32_t type = -1;
        bool reported = false;
    };
    const Row rows[] = {
        {"NONAT: mapped address is ours, on our port", {"10.0.0.9", "127.0.0.1"}, true, {}, false, false, {},
         kNoStep4, 0, true},
        {"step 1 unanswered", {"127.0.0.1"}, false, {}, false, false, {}, kNoStep4, -1, false},
        {"step 2 answered", {"10.0.0.9"}, true, "203.0.113.7", true, false, {}, kNoStep4, 1, true},
        {"step 3 sees another mapping: SYMMETRIC", {"10.0.0.9"}, true, "203.0.113.7", false, true, 4001, kNoStep4,
         2, true},
        {"step 3 unanswered", {"10.0.0.9"}, true, "203.0.113.7", false, false, {}, kNoStep4, -1, false},
        {"step 4 answered on the same port: RESTRICTEDCONE", {"10.0.0.9"}, true, "203.0.113.7", false, true, {},
         kSameMapping, 3, true},
        {"step 4 answered on another port: PORTRESTRICTEDCONE", {"10.0.0.9"}, true, "203.0.113.7", false, true, {},
         kOtherPort, 4, true},
        {"step 4 unanswered: PORTRESTRICTEDCONE", {"10.0.0.9"}, true, "203.0.113.7", false, true, {}, kSilent, 4,
         true},
    };
    uint32_t bar = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint16_t mapped_port = 4000;
        peers::NatRegisterStandin::StepScript s1;
        s1.answer = row.step1;
        s1.mapped_ip = row.mapped_ip;
        if (row.mapped_ip) s1.mapped_port = mapped_port;
        reg.script_step(1, s1);
        peers::NatRegisterStandin::StepScript s2 = s1;
        s2.answer = row.step2;
        reg.script_step(2, s2);
        ses.script_step3(row.step3, row.mapped_ip, row.step3_port ? row.step3_port : std::optional<uint16_t>(mapped_port));
        const size_t reports_before = reports().size();
        const uint32_t step3_before = ses.step3_tests();
        auto helper = make_helper(++bar, row.local_ips);
        ASSERT_TRUE(helper->open_socket());
        helper->start_nat_test();
        if (!row.step1) {
            ASSERT_TRUE(support::eventually([&] { return reg.count(kNatTypeTest) > 0; }));
            helper->on_timer(Natp2pserverhelper::kTimerNatTest);
        } else if (row.type != 0) {
            ASSERT_TRUE(support::eventually([&] { return helper->step() == 2; }));
            if (!row.step2) {
                helper->on_timer(Natp2pserverhelper::kTimerNatTest);
                ASSERT_TRUE(support::eventually([&] { return ses.step3_tests() > step3_before; }));
                if (!row.step3) {
                    helper->on_timer(Natp2pserverhelper::kTimerNatTest);
                } else if (row.step4 != kNoStep4) {
                    ASSERT_TRUE(support::eventually([&] { return helper->step() == 4; }));
                    if (row.step4 == kSilent) {
                        helper->on_timer(Natp2pserverhelper::kTimerNatTest);
                    } else {
                        Packet<NatTypeTestAck, kNatTypeTest | kAckBit> ack;
                        ack.observed_address = *row.mapped_ip;
                        ack.observed_port = row.step4 == kSameMapping ? mapped_port : mapped_port + 1;
                        reg.send_to(ack, "127.0.0.1", local_port(*helper));
                    }
                }
            }
        }
        if (row.reported) {
            ASSERT_TRUE(support::eventually([&] { int32_t t = 0; return helper->get_nat_type(t); }));
            ASSERT_EQ(reports().size(), reports_before + 1);
            EXPECT_EQ(reports().back(), static_cast<uint32_t>(row.type));
        } else {
            // The servers left the last question unanswered and the timer ran on this thread:
            // a report would have left by now.
            EXPECT_EQ(transport->sent(kNatReport), 0u);
            EXPECT_EQ(reports().size(), reports_before);
        }
        EXPECT_EQ(helper->nat_type(), row.type);
    }
}

TEST_F(NatTest, answers_from_strangers_or_without_a_question_are_ignored) {
    auto helper = make_helper(7, {"10.0.0.9"});
    ASSERT_TRUE(helper->open_socket());
    Packet<NatTypeTestAck, kNatTypeTest | kAckBit> ack;
    ack.observed_address = "127.0.0.1";
    // A question pending, the answer from another address.
    peers::NatRegisterStandin::StepScript silent;
    silent.answer = false;
    reg.script_step(1, silent);
    helper->start_nat_test();
    ASSERT_TRUE(support::eventually([&] { return reg.count(kNatTypeTest) > 0; }));
    const uint32_t stranger = ustd::net::asio::udp_create("127.0.0.2", 0, {}, 0);
    ASSERT_NE(stranger, 0u);
    std::vector<char> body, bytes;
    ASSERT_TRUE(PacketIo::write(ack, body));
    cy::net::NetFrame frame;
    frame.body = body;
    cy::net::pack_frame(bytes, frame);
    static_cast<void>(ustd::net::asio::udp_send(stranger, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                "127.0.0.1", local_port(*helper)));
    ASSERT_TRUE(
        support::eventually([&] { return transport->handled(kNatTypeTest | kAckBit, "127.0.0.2") >= 1; }));
    EXPECT_EQ(helper->step(), 1u);
    // The step times out; a late answer from the register server, and a report answer nobody
    // asked for, change nothing.
    helper->on_timer(Natp2pserverhelper::kTimerNatTest);
    reg.send_to(ack, "127.0.0.1", local_port(*helper));
    Packet<NatReportAck, kNatReport | kAckBit> report_ack;
    reg.send_to(report_ack, "127.0.0.1", local_port(*helper));
    ASSERT_TRUE(support::eventually([&] {
        return transport->handled(kNatTypeTest | kAckBit) >= 1 && transport->handled(kNatReport | kAckBit) >= 1;
    }));
    EXPECT_EQ(helper->step(), 1u);
    int32_t type = 0;
    EXPECT_FALSE(helper->get_nat_type(type));
    EXPECT_EQ(type, -1);
    ustd::net::asio::udp::UdpPool::instance().close(stranger);
}

TEST_F(NatTest, keep_alive_re_reports_after_more_than_four_misses) {
    auto helper = make_helper(8, {"127.0.0.1"});
    ASSERT_TRUE(helper->open_socket());
    helper->start_nat_test();
    ASSERT_TRUE(support::eventually([&] { int32_t t = 0; return helper->get_nat_type(t); }));
    ASSERT_EQ(reports().size(), 1u);
    // Four misses, then an answer: only the counter is reset.
    reg.set_answer_keep_alive(false);
    for (int i = 0; i < 3; ++i) helper->on_timer(Natp2pserverhelper::kTimerKeepAlive);
    ASSERT_TRUE(support::eventually([&] { return reg.count(kKeepAlive) == 3; }));
    reg.set_answer_keep_alive(true);
    helper->on_timer(Natp2pserverhelper::kTimerKeepAlive);
    ASSERT_TRUE(support::eventually([&] { return transport->handled(kKeepAlive | kAckBit) >= 1; }));
    EXPECT_EQ(transport->sent(kNatReport), 1u);
    EXPECT_EQ(reports().size(), 1u);
    // Five misses, then an answer: the report goes again.
    reg.set_answer_keep_alive(false);
    for (int i = 0; i < 4; ++i) helper->on_timer(Natp2pserverhelper::kTimerKeepAlive);
    ASSERT_TRUE(support::eventually([&] { return reg.count(kKeepAlive) == 8; }));
    reg.set_answer_keep_alive(true);
    helper->on_timer(Natp2pserverhelper::kTimerKeepAlive);
    ASSERT_TRUE(support::eventually([&] { return reports().size() == 2; }));
}

// Two helpers meet through the stand-in servers, punch and carry records both ways.
TEST_F(NatTest, two_servers_open_a_session_through_the_cloud_and_exchange_records) {
    auto a = make_helper(11, {"127.0.0.1"});
    auto b = make_helper(12, {"127.0.0.1"});
    for (auto* h : {a.get(), b.get()}) ASSERT_NO_FATAL_FAILURE(ready(*h));
    uint32_t sa = 0;
    ASSERT_TRUE(a->open_session(12, sa));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return connected.size() == 2;
    }));
    uint32_t sb = connected[0] == sa ? connected[1] : connected[0];
    ASSERT_TRUE(b->has_session(sb));
    EXPECT_EQ(ses.reg_sessions(), 2u);
    std::string big(100000, 'r');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(a->send_data(sa, big.data(), 50000));
    ASSERT_TRUE(a->send_data(sa, big.data() + 50000, 15000));
    ASSERT_TRUE(b->send_data(sb, "answer", 6));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == 3;
    }));
    // Received in order per session (the last 4 fragments of each direction need no acknowledgement
    // to arrive, only to leave the window).
    std::vector<std::pair<uint32_t, std::string>> want{{sb, big.substr(0, 50000)}, {sb, big.substr(50000, 15000)}};
    std::vector<std::pair<uint32_t, std::string>> from_a, from_b;
    for (const auto& r : received) (r.first == sb ? from_a : from_b).push_back(r);
    EXPECT_TRUE(from_a == want);
    ASSERT_EQ(from_b.size(), 1u);
    EXPECT_EQ(from_b[0].second, "answer");
    a->release_session(sa);
    ASSERT_TRUE(support::eventually([&] { return !b->has_session(sb); }));
}

// A forger sends notices in the register server's name (sent here from the register server's own
// socket: what a forged source address makes arrive) with keys of its own, more than the session
// table holds, while a peer's handshake awaits the session server's answer. The forger never sees
// the ports of the sessions its notices make, so no answer ever comes for them. The clock stands
// still, so the whole flood falls within one answer's time: the handshake's session stays, opens
// and carries a block-sized record to the peer and the peer's answer back. Once answers had time
// to come, the flood's sessions give way to a new handshake.
TEST_F(NatTest, forged_notices_do_not_push_out_a_handshake_awaiting_its_answer) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000LL);
    const cybs::natp2p::P2pParam& p = cybs::natp2p::P2pParam::instance();
    auto server = make_helper(21, {"127.0.0.1"});
    auto peer = make_helper(22, {"127.0.0.1"});
    for (auto* h : {server.get(), peer.get()}) ASSERT_NO_FATAL_FAILURE(ready(*h));
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(reg.bar_address(21, ip, port));
    ses.hold_answers(true);
    uint32_t sp = 0;
    ASSERT_TRUE(peer->open_session(21, sp));
    // Both sides registered the key, and the server acknowledged its notice.
    ASSERT_TRUE(
        support::eventually([&] { return ses.paired() == 1 && reg.count(kNotifySessionId | kAckBit) == 1; }));
    // A thousand notices more than the notified sessions' table holds, at most 64 on their way at
    // a time so that the socket's buffer loses none; each is through once its acknowledgement
    // reached the register server.
    const uint32_t flood = p.max_notified_sessions + 1024;
    uint32_t sent = 0;
    ASSERT_TRUE(support::eventually(
        [&] {
            const uint32_t through = reg.count(kNotifySessionId | kAckBit) - 1;
            while (sent < flood && sent - through < 64) {
                Packet<NotifySessionId, kNotifySessionId> notice;
                notice.session_id = "F";
                notice.session_id += std::to_string(sent);
                notice.value = 99;
                if (!reg.send_to(notice, ip, port)) return false;
                ++sent;
            }
            return through == flood;
        },
        std::chrono::seconds(120)))
        << sent << " sent";
    // The notices filled the table (the last of their sessions may still be in the making).
    ASSERT_TRUE(support::eventually([&] { return server->session_count() == p.max_notified_sessions; }));
    ses.hold_answers(false);
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return connected.size() == 2;
    })) << "the handshake's session was pushed out by the forged notices";
    const uint32_t ss = connected[0] == sp ? connected[1] : connected[0];
    ASSERT_TRUE(server->has_session(ss));
    std::string block(32768, 'b');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(server->send_data(ss, block.data(), static_cast<uint32_t>(block.size())));
    ASSERT_TRUE(peer->send_data(sp, "next", 4));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == 2;
    }));
    for (const auto& [session, bytes] : received) EXPECT_EQ(bytes, session == sp ? block : "next");

    ustd::Clock::advance(p.answer_wait_ms);
    uint32_t sp2 = 0;
    ASSERT_TRUE(peer->open_session(21, sp2));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return connected.size() == 4;
    }));
    EXPECT_EQ(server->session_count(), p.max_notified_sessions);
}

// A forger answers this server's question for a session key in the register server's name (sent
// here from the register server's own socket: what a forged source address makes arrive), one
// answer with a key of its own for each socket id handed out so far and a thousand more (socket
// ids are counted up from 1 in a process), while the register server's answers are still on
// their way and the session has asked a second time. No forged answer is taken: the session still
// waits for its key, then takes the register server's, connects and carries a record both ways.
TEST_F(NatTest, forged_session_id_answers_do_not_take_over_a_session_asking_for_its_key) {
    auto peer = make_helper(32, {"127.0.0.1"});
    auto server = make_helper(31, {"127.0.0.1"});  // last: `transport` is the server's
    for (auto* h : {server.get(), peer.get()}) ASSERT_NO_FATAL_FAILURE(ready(*h));
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(reg.bar_address(31, ip, port));
    reg.hold_session_answers(true);
    uint32_t ss = 0;
    ASSERT_TRUE(server->open_session(32, ss));
    server->on_timer(Natp2pserverhelper::kTimerSessionId);  // no key yet: asked again
    ASSERT_TRUE(support::eventually([&] { return reg.count(kRequestSessionId) == 2; }));
    // At most 64 forged answers on their way at a time, so that the socket's buffer loses none.
    const uint32_t guesses = ss + 1024;
    uint32_t sent = 0;
    ASSERT_TRUE(support::eventually(
        [&] {
            const uint32_t through = transport->handled(kRequestSessionId | kAckBit);
            while (sent < guesses && sent - through < 64) {
                Packet<RequestSessionIdAck, kRequestSessionId | kAckBit> forged;
                forged.key = sent;
                forged.session_id = "F";
                forged.session_id += std::to_string(sent);
                if (!reg.send_to(forged, ip, port)) return false;
                ++sent;
            }
            return through == guesses;
        },
        std::chrono::seconds(120)))
        << sent << " sent";
    std::shared_ptr<cybs::natp2p::Natp2ptask> session = server->find_session(ss);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->state(), cybs::natp2p::Natp2ptask::kWaitKey)
        << "a forged answer gave the session the key " << session->key();
    reg.hold_session_answers(false);
    // Both ends connected (the second answer may report the server's end once more).
    uint32_t sp = 0;
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        bool mine = false;
        for (uint32_t s : connected) {
            if (s == ss) {
                mine = true;
            } else {
                sp = s;
            }
        }
        return mine && sp != 0;
    })) << "the session did not connect with the register server's key";
    ASSERT_TRUE(server->send_data(ss, "block", 5));
    ASSERT_TRUE(peer->send_data(sp, "next", 4));
    ASSERT_TRUE(support::eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size() == 2;
    }));
    for (const auto& [s, bytes] : received) EXPECT_EQ(bytes, s == sp ? "block" : "next");
}

}  // namespace
