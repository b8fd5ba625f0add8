// What one peer may take from the process: links not logged in per address and in total,
// the body such a link may announce, the bytes such links hold together, and the bytes a
// link that does not read may have queued for sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/login_gate.h"
#include "net/packet_mixer.h"
#include "net_test_util.h"
#include "support/process_state_test.h"
#include "test_codec.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"
#include "ustd/clock.h"
#include "ustd/registered_pcs.h"

namespace cy::net {
// A link the budget gave up, as a failed expectation shows it: its id, address and reason.
void PrintTo(const LoginGate::GivenUp& link, std::ostream* out) {
    *out << link.id << " of 0x" << std::hex << link.ip << std::dec << ": "
         << (link.why ? ustd::why_text(*link.why) : "past its frame deadline");
}
}  // namespace cy::net

namespace {

using cy::net::LoginGate;
using GivenUp = LoginGate::GivenUp;
using Why = ustd::GiveWayWhy;
using cy::net::LoginLimits;
using Mixer = cy::net::PacketMixer<nettest::PacketHead, nettest::PacketIo>;
using Admission = LoginGate::Admission;

// Restores the process-wide limits after each test.
class LinkLimits : public support::ProcessStateTest {
protected:
    void SetUp() override { saved_ = LoginGate::instance().limits(); }
    void TearDown() override { LoginGate::instance().set_limits(saved_); }
    // A budget gate of `total` bytes, `per_claimant` of them for one claimant, frames due in frame_ms.
    static void set_budget(LoginGate& budget, uint64_t total, uint64_t per_claimant, uint32_t frame_ms) {
        LoginLimits limits;
        limits.logged_in_bytes = total;
        limits.logged_in_claimant_bytes = per_claimant;
        limits.logged_in_frame_ms = frame_ms;
        budget.set_limits(limits);
    }
    LoginLimits saved_;
};

// Admissions and departures in order, with the answer each admission must get.
TEST_F(LinkLimits, gate_caps_links_per_address_and_in_total) {
    LoginGate::instance().set_limits({2, 3, 1 << 20});
    struct Step {
        bool admit;  // false: leave
        uint32_t ip;
        Admission expected;
    };
    const uint32_t a = 0x0A000001, b = 0x0A000002, c = 0x0A000003;
    const Step steps[] = {
        {true, a, Admission::kAdmitted},    {true, a, Admission::kAdmitted},
        {true, a, Admission::kAddressFull},  // third from one address
        {true, b, Admission::kAdmitted},
        {true, c, Admission::kTotalFull},    // three in all
        {false, a, {}},
        {true, c, Admission::kAdmitted},     // room again
        {true, a, Admission::kTotalFull},
        {false, b, {}},                      {false, c, {}},
        {false, a, {}},
        {false, a, {}},                      // one leave too many changes nothing
        {true, b, Admission::kAdmitted},
    };
    const uint32_t before = LoginGate::instance().links();
    int row = 0;
    for (const Step& step : steps) {
        if (step.admit) {
            EXPECT_EQ(LoginGate::instance().admit(step.ip), step.expected) << "row " << row;
        } else {
            LoginGate::instance().leave(step.ip);
        }
        ++row;
    }
    EXPECT_EQ(LoginGate::instance().links(), before + 1);
    LoginGate::instance().leave(b);
    EXPECT_EQ(LoginGate::instance().links(), before);
}

// Links admitted by id, in order: what each step answers and which link it gives up by the rule of
// who gives way (ustd/fair_shares.h; a wait lets the grace pass on the driven clock). The pool holds
// three links not logged in in all, two per address; logged-in links are capped at two per address
// (kCapped) or stay in the address's share (kShared); 127.0.0.1 is never given up nor capped. A gate
// counting servers takes every address of its own subnets for one claimant, registered or not.
TEST_F(LinkLimits, gate_gives_up_the_oldest_link_of_the_fullest_address) {
    enum class Op { kAdmit, kLogIn, kLeave, kWait, kTable };
    struct Step {
        Op op;
        uint32_t ip;
        uint32_t id;
        Admission expected;
        uint32_t evicted;  // the link given up, 0: none
    };
    const Step wait = {Op::kWait, 0, 0, {}, 0};
    const uint32_t a = 0x0A000001, b = 0x0A000002, c = 0x0A000003, local = 0x7F000001;
    struct Case {
        const char* name;
        LoginGate::AfterLogin rule;
        std::vector<Step> steps;
        uint32_t links;      // not logged in at the end
        uint32_t logged_in;  // logged-in links still counted at the end
        std::vector<uint32_t> registered = {};  // addresses a PC is registered under
        // Who counts as one: a port serving PCs, or servers (its own subnets then stand as given).
        ustd::Counting counting = ustd::Counting::kPcs;
        ustd::Claimants::Subnets subnets = {};
    };
    const uint32_t d = 0x0A000004, outside = 0x0B000001;
    const Case cases[] = {
        {"total reached: the fullest address's oldest goes",
         LoginGate::AfterLogin::kLeave,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kAdmit, a, 2, Admission::kAdmitted, 0},
          {Op::kAdmit, a, 3, Admission::kAddressFull, 0},  // its own share refuses
          {Op::kAdmit, b, 4, Admission::kAdmitted, 0},
          // a holds two more than c: its oldest goes within its grace (a link cannot be forged)
          {Op::kAdmit, c, 5, Admission::kAdmitted, 1},
          {Op::kAdmit, c, 9, Admission::kTotalFull, 0},  // each holds one, all within their grace
          wait,
          {Op::kAdmit, local, 6, Admission::kAdmitted, 0},  // never counts in the total
          {Op::kLeave, 0, 4, {}, 0},
          {Op::kAdmit, c, 7, Admission::kAdmitted, 0},  // room again
          {Op::kAdmit, a, 8, Admission::kAdmitted, 2},  // its own past the grace before c's within it
          {Op::kLeave, 0, 1, {}, 0}},  // given up already: nothing changes
         4, 0},
        {"logged-in links capped per address",
         LoginGate::AfterLogin::kCapped,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kLogIn, 0, 1, {}, 0},
          {Op::kAdmit, a, 2, Admission::kAdmitted, 0},
          {Op::kLogIn, 0, 2, {}, 0},
          {Op::kAdmit, a, 3, Admission::kAdmitted, 0},
          {Op::kLogIn, 0, 3, {}, 1},  // the third of a: its oldest goes
          {Op::kAdmit, local, 4, Admission::kAdmitted, 0},
          {Op::kLogIn, 0, 4, {}, 0},
          {Op::kLeave, 0, 2, {}, 0}},
         0, 1},
        {"bound links stay in the address's share",
         LoginGate::AfterLogin::kShared,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kLogIn, 0, 1, {}, 0},
          {Op::kAdmit, a, 2, Admission::kAdmitted, 0},
          {Op::kAdmit, a, 3, Admission::kAddressFull, 0},
          {Op::kLeave, 0, 1, {}, 0},
          {Op::kAdmit, a, 3, Admission::kAdmitted, 0}},
         2, 0},
        {"registered PCs' links outlast those of addresses no PC is registered under within their grace",
         LoginGate::AfterLogin::kLeave,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kAdmit, c, 2, Admission::kAdmitted, 0},
          {Op::kAdmit, c, 3, Admission::kAdmitted, 0},
          {Op::kAdmit, d, 4, Admission::kAdmitted, 2},   // c holds two more than d: its oldest goes
          {Op::kAdmit, d, 9, Admission::kTotalFull, 0},  // each holds one, all within the grace
          {Op::kAdmit, b, 5, Admission::kAdmitted, 4},   // a registered PC's newcomer: theirs go first
          wait,
          {Op::kAdmit, d, 6, Admission::kAdmitted, 3},   // past the grace, c's before a registered PC's
          {Op::kAdmit, d, 7, Admission::kAdmitted, 1},   // then a registered PC's that did not log in
          {Op::kLogIn, 0, 5, {}, 0},
          {Op::kAdmit, local, 8, Admission::kAdmitted, 0},
          {Op::kLeave, 0, 7, {}, 0}},
         2, 0,
         {a, b}},
        {"a PC registered meanwhile counts at once",
         LoginGate::AfterLogin::kLeave,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kAdmit, a, 2, Admission::kAdmitted, 0},
          {Op::kAdmit, c, 3, Admission::kAdmitted, 0},
          {Op::kTable, c, 0, {}, 0},
          {Op::kAdmit, c, 4, Admission::kAdmitted, 1}},  // a PC's newcomer: a is no PC's, its oldest goes
         3, 0},
        {"counted as servers: the own subnet's addresses, registered or not, are one claimant",
         LoginGate::AfterLogin::kShared,
         {{Op::kAdmit, a, 1, Admission::kAdmitted, 0},
          {Op::kAdmit, b, 2, Admission::kAdmitted, 0},
          {Op::kAdmit, c, 3, Admission::kAdmitted, 0},
          // the subnet holds two more than a peer outside it: its oldest goes within its grace
          {Op::kAdmit, outside, 4, Admission::kAdmitted, 1},
          // a registered address is the subnet's too: no priority, and its own within their grace
          {Op::kAdmit, a, 5, Admission::kTotalFull, 0},
          wait,
          {Op::kAdmit, d, 6, Admission::kAdmitted, 2}},  // the subnet's own past the grace
         3, 0,
         {a, b},
         ustd::Counting::kServers,
         {{0x0A000000, 0xFFFFFF00}}},
    };
    for (const Case& c_ : cases) {
        SCOPED_TRACE(c_.name);
        ustd::Clock::drive(0, 0);
        LoginGate gate(LoginGate::Kind::kLogin, c_.counting);
        if (!c_.subnets.empty()) gate.pin_subnets(c_.subnets);
        gate.set_limits({2, 3, 1 << 20, 5000, 1 << 20, 10000, 2});
        gate.set_after_login(c_.rule);
        ustd::RegisteredPcs::publish(c_.registered);
        int row = 0;
        for (const Step& step : c_.steps) {
            uint32_t evicted = 0;
            switch (step.op) {
                case Op::kAdmit:
                    EXPECT_EQ(gate.admit(step.ip, step.id, evicted), step.expected) << "row " << row;
                    break;
                case Op::kLogIn: EXPECT_TRUE(gate.log_in(step.id, evicted)) << "row " << row; break;
                case Op::kLeave: gate.leave_link(step.id); break;
                case Op::kWait: ustd::Clock::advance(static_cast<uint32_t>(LoginGate::kGraceMs)); break;
                case Op::kTable: ustd::RegisteredPcs::publish({step.ip}); break;
            }
            EXPECT_EQ(evicted, step.evicted) << "row " << row;
            ++row;
        }
        EXPECT_EQ(gate.links(), c_.links);
        EXPECT_EQ(gate.logged_in_links(), c_.logged_in);
    }
}

// A frame head of the test family announcing `length` body bytes, and the first `sent` body bytes.
std::vector<char> head_and_part(uint32_t length, uint32_t sent) {
    std::vector<char> out = {char(0xF0), char(0xF0), 0, 0};
    for (int k = 0; k < 2; ++k)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(length >> s));
    out.resize(out.size() + sent, 1);
    return out;
}

// What a link may buffer before and after its log-in; one row per case.
TEST_F(LinkLimits, gated_link_announces_little_and_holds_within_the_total) {
    struct Case {
        const char* name;
        bool gated;
        uint32_t announced;
        uint32_t sent;
        bool ok;
        bool over;
        size_t buffered;
    };
    const Case cases[] = {
        {"logged in: 32 MiB announced, 1 KiB kept", false, 32u << 20, 1024, true, false, 12 + 1024},
        {"not logged in: 32 MiB refused at the head", true, 32u << 20, 0, false, false, 12},
        {"not logged in: small frame waits", true, 1000, 500, true, false, 12 + 500},
        {"not logged in: at the limit", true, 4096, 4000, true, false, 12 + 4000},
        {"not logged in: past the total held", true, 4096, 4090, false, true, 0},
    };
    LoginGate::instance().set_limits({64, 512, 4100});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t held_before = LoginGate::instance().held();
        {
            Mixer mixer(1);
            if (c.gated) {
                ASSERT_EQ(LoginGate::instance().admit(0x0A000009), Admission::kAdmitted);
                mixer.gate(0x0A000009, 4096, LoginGate::instance());
            }
            const std::vector<char> bytes = head_and_part(c.announced, c.sent);
            bool over = false;
            EXPECT_EQ(mixer.receive(bytes.data(), static_cast<uint32_t>(bytes.size()), over), c.ok);
            EXPECT_EQ(over, c.over);
            EXPECT_EQ(mixer.buffered(), c.buffered);
            if (c.gated && c.ok) {
                EXPECT_EQ(LoginGate::instance().held(), held_before + c.buffered);
            }
        }
        // The mixer's end gives everything back.
        EXPECT_EQ(LoginGate::instance().held(), held_before);
    }
}

// After the log-in the family's full limit applies and the gate forgets the bytes.
TEST_F(LinkLimits, log_in_lifts_the_gate) {
    LoginGate::instance().set_limits({64, 512, 1 << 20});
    const uint32_t links = LoginGate::instance().links();
    Mixer mixer(1);
    ASSERT_EQ(LoginGate::instance().admit(0x0A00000A), Admission::kAdmitted);
    mixer.gate(0x0A00000A, 100, LoginGate::instance());
    EXPECT_EQ(mixer.max_body_length(), 100u);
    const std::vector<char> part = head_and_part(60, 30);
    bool over = false;
    ASSERT_TRUE(mixer.receive(part.data(), static_cast<uint32_t>(part.size()), over));
    EXPECT_EQ(LoginGate::instance().held(), 42u);
    mixer.ungate();
    mixer.ungate();  // twice is harmless
    EXPECT_EQ(LoginGate::instance().held(), 0u);
    EXPECT_EQ(LoginGate::instance().links(), links);
    EXPECT_EQ(mixer.max_body_length(), cy::net::kDefaultMaxBodyLength);
}

// A logged-in link counts its buffer's capacity in the port's budget and its address's share: past
// either it is marked over budget (its owner stops reading it), but a small partial frame never is,
// and counts nothing; a buffer grows by bounded steps, and its end gives everything back.
TEST_F(LinkLimits, logged_in_budget_share_marks_links_over_it) {
    struct Case {
        const char* name;
        uint32_t announced;
        std::vector<uint32_t> pieces;  // body bytes per receive
        bool full;                     // another address holds the whole budget
        bool over;
        bool counts;  // the link's buffer counts in the budget after the last piece
    };
    const Case cases[] = {
        {"small partial frame, budget full", 100000, {3000}, true, false, false},
        {"small partial frame grown in two receives, budget full", 60000, {100, 3000}, true, false, false},
        {"within the share", 100000, {20000, 20000}, false, false, true},
        {"past the share, the frame then done", 300000, {100000, 100000, 100000}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginGate budget(LoginGate::Kind::kBudget);
        LoginLimits limits;
        limits.logged_in_bytes = 1 << 20;
        limits.logged_in_claimant_bytes = 256 * 1024;
        budget.set_limits(limits);
        LoginGate gate;
        const uint32_t ip = 0x0A00000B;
        if (c.full) budget.hold_share(0x0A00000C, 1 << 20);
        {
            Mixer mixer(77);
            uint32_t evicted = 0;
            ASSERT_EQ(gate.admit(ip, 77, evicted), Admission::kAdmitted);
            mixer.gate(ip, 4096, gate);
            EXPECT_EQ(mixer.ungate(&budget), 0u);
            std::vector<char> bytes = head_and_part(c.announced, 0);
            bool over_cap = false;
            bool over = false;
            size_t sent = 0;
            for (uint32_t piece : c.pieces) {
                bytes.resize(bytes.size() + piece, 1);
                ASSERT_TRUE(mixer.receive(bytes.data(), static_cast<uint32_t>(bytes.size()), over_cap));
                sent += bytes.size();
                bytes.clear();
                over = mixer.take_over_budget() || over;
            }
            EXPECT_EQ(over, c.over);
            EXPECT_EQ(mixer.reserved() != 0, c.counts);
            EXPECT_LE(mixer.reserved(), sent + std::max<size_t>(64 * 1024, sent / 8));
            EXPECT_GE(budget.held(), mixer.reserved());
        }
        if (c.full) budget.release_share(0x0A00000C, 1 << 20);
        EXPECT_EQ(budget.held(), 0u);
    }
}

// Four addresses fill a budget of 1 MiB (256 KiB each). Past it, an address within its fair part
// (the budget divided among the addresses holding bytes) still takes from the reserve of a quarter
// beyond it; one past its fair part, or any past the reserve, waits. A release resumes the waiting
// links oldest first, only as many as the room could take a receive each, and while links wait every
// link holding a frame is given up once its frame deadline has passed.
// The budget's shares are per claimant (ustd/claimants.h): with 10.0.0.0/24 the own subnet, its
// addresses no PC is registered under hold one share together, a registered PC's address and an
// address outside the subnet one each. Budget 1 MiB, share 256 KiB; each row from an empty budget,
// bytes held in order, and whether each stays within its share.
TEST_F(LinkLimits, budget_shares_count_per_claimant) {
    const uint32_t u1 = 0x0A000001, u2 = 0x0A000002, p1 = 0x0A000011, p2 = 0x0A000012, outside = 0x0A010001;
    struct Hold {
        uint32_t ip;
        uint64_t bytes;
        bool within;
    };
    struct Row {
        const char* name;
        std::vector<Hold> holds;
    };
    const Row rows[] = {
        {"two unregistered addresses of the subnet hold one share",
         {{u1, 200 * 1024, true}, {u2, 100 * 1024, false}}},
        {"registered PCs hold a share each",
         {{p1, 200 * 1024, true}, {p2, 200 * 1024, true}, {p1, 56 * 1024, true}}},
        {"an address outside the subnet holds its own share",
         {{u1, 200 * 1024, true}, {outside, 200 * 1024, true}, {u2, 100 * 1024, false}}},
        {"what an address gives back leaves its claimant's share", {{u1, 200 * 1024, true}, {u1, 0, true}}},
    };
    ustd::RegisteredPcs::publish({p1, p2});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoginGate budget(LoginGate::Kind::kBudget);
        set_budget(budget, 1 << 20, 256 * 1024, 600000);
        budget.pin_subnets({{0x0A000000, 0xFFFFFF00}});
        for (const Hold& hold : row.holds) {
            if (hold.bytes == 0) {
                budget.release_share(hold.ip, 200 * 1024);
                EXPECT_TRUE(budget.hold_share(u2, 256 * 1024)) << "u2 holds the whole share again";
                continue;
            }
            EXPECT_EQ(budget.hold_share(hold.ip, hold.bytes), hold.within) << std::hex << hold.ip;
        }
    }
}

TEST_F(LinkLimits, budget_keeps_a_reserve_for_fair_parts_resumes_a_few_and_gives_up_late_frames) {
    LoginGate budget(LoginGate::Kind::kBudget);
    set_budget(budget, 1 << 20, 256 * 1024, 1000);
    const uint32_t full[] = {0x0A000001, 0x0A000002, 0x0A000003, 0x0A000004};
    for (uint32_t ip : full) budget.hold_share(ip, 256 * 1024 + 1);
    EXPECT_GT(budget.held(), uint64_t{1} << 20);
    struct Step {
        const char* name;
        uint32_t ip;
        uint64_t bytes;
        bool within;
    };
    const Step steps[] = {
        {"full address, one byte more", full[0], 1, false},
        {"a fifth address within its fair part", 0x0A000005, 16 * 1024, true},
        {"the fifth address past its fair part", 0x0A000005, 200 * 1024, false},
        {"the local operator within the reserve", 0x7F000001, 32 * 1024, true},
        {"a sixth address past the reserve", 0x0A000006, 32 * 1024, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(budget.hold_share(step.ip, step.bytes), step.within);
    }
    // Twenty links of the full addresses wait. Bytes given back where no waiting link gets room
    // resume none; an address giving back all it held resumes a few of its links, oldest first,
    // as many as that room takes a receive each, not all of them.
    // Link 21 holds a frame too and is read on: not every holder waits.
    std::vector<GivenUp> given_up;
    budget.note_frame(21, full[1], 100 * 1024, 200 * 1024, LoginGate::now_ms());
    for (uint32_t id = 1; id <= 20; ++id) {
        budget.note_frame(id, full[id % 4], 100 * 1024, 200 * 1024, LoginGate::now_ms());
        EXPECT_TRUE(budget.wait_for_room(id, full[id % 4], given_up));
    }
    EXPECT_TRUE(given_up.empty()) << "no frame has stalled, and the full addresses wait for their own";
    EXPECT_EQ(budget.waiting_links(), 20u);
    budget.release_share(0x0A000005, 216 * 1024);
    budget.release_share(0x0A000006, 32 * 1024);
    budget.release_share(0x7F000001, 32 * 1024);
    EXPECT_EQ(budget.waiting_links(), 20u);
    const uint64_t room = 256 * 1024 + 2;
    budget.release_share(full[0], room);
    const size_t resumed = 20 - budget.waiting_links();
    std::printf("[figures] %llu bytes of room resumed %zu of 20 waiting links\n",
                static_cast<unsigned long long>(room), resumed);
    EXPECT_GE(resumed, 1u);
    EXPECT_LE(resumed, size_t{room / LoginGate::kResumeRoom + 1});
    // While links wait, every frame held is bound to its deadline, waiting or not, until it is done.
    budget.frame_done(20);
    const std::vector<GivenUp> late = budget.overdue(std::numeric_limits<int64_t>::max() / 2);
    EXPECT_EQ(late.size(), 20u);
    const auto given_up_late = [&late](uint32_t id) {
        return std::count_if(late.begin(), late.end(), [id](const GivenUp& link) { return link.id == id && !link.why; });
    };
    EXPECT_EQ(given_up_late(20), 0);
    EXPECT_EQ(given_up_late(21), 1) << "a link that never waited is bound too";
    for (uint32_t id = 1; id <= 21; ++id) budget.forget_waiting(id);
    for (int i = 1; i < 4; ++i) budget.release_share(full[i], 256 * 1024 + 1);
    EXPECT_EQ(budget.held(), 0u);
}

// A link within its fair part waits because the budget and its reserve are full. The frames that
// stalled make room for it one by one (the rule of who gives way: of the address holding the most
// stalled frames, the one that began first; then, of one each, the first entered); with room again it is resumed, and while nobody waits nobody is given up, however long a
// frame has stalled. A link holding most of its frame is let finish it past the budget.
TEST_F(LinkLimits, stalled_frames_make_room_for_a_waiting_link_furthest_beyond_first) {
    LoginGate budget(LoginGate::Kind::kBudget);
    set_budget(budget, 1 << 20, 1 << 20, 600000);
    const uint32_t a = 0x0A000001, b = 0x0A000002, c = 0x0A000003, pc = 0x0A000004;
    const int64_t t0 = LoginGate::now_ms();
    struct Held {
        uint32_t id;
        uint32_t ip;
        uint64_t bytes;
        int64_t started;
    };
    const Held held[] = {{1, a, 300 * 1024, t0 + 10}, {2, a, 300 * 1024, t0}, {3, b, 340 * 1024, t0 - 100},
                         {4, c, 330 * 1024, t0}};
    for (const Held& h : held) {
        EXPECT_TRUE(budget.hold_share(h.ip, h.bytes));
        budget.note_frame(h.id, h.ip, h.bytes, 1 << 20, h.started);
    }
    EXPECT_FALSE(budget.hold_share(pc, 16 * 1024)) << "the reserve is full";
    EXPECT_TRUE(budget.hold_share(c, 200 * 1024, true)) << "most of the frame is held: let finish";
    budget.release_share(c, 200 * 1024);
    std::vector<GivenUp> given_up;
    EXPECT_TRUE(budget.wait_for_room(10, pc, given_up));
    EXPECT_TRUE(given_up.empty()) << "nothing has stalled yet";
    const int64_t later = LoginGate::now_ms() + LoginGate::kStalledMs + 1000;
    EXPECT_EQ(budget.overdue(later), (std::vector<GivenUp>{{2, a, Why::kUnprovenPastGrace}})) << "a's oldest frame";
    EXPECT_EQ(budget.overdue(later), (std::vector<GivenUp>{{1, a, Why::kUnprovenPastGrace}}))
        << "of one stalled frame each, the first entered";
    budget.release_share(a, 600 * 1024);
    EXPECT_EQ(budget.waiting_links(), 0u);
    EXPECT_TRUE(budget.overdue(later + 3600 * 1000).empty()) << "nobody waits";
    for (uint32_t id : {3u, 4u, 10u}) budget.forget_waiting(id);
    budget.release_share(b, 340 * 1024);
    budget.release_share(c, 330 * 1024);
    budget.release_share(pc, 16 * 1024);
    EXPECT_EQ(budget.held(), 0u);
}

// While a PC within its fair part waits for room, a link trickling a byte of its frame now and then
// (within the 2 s that make a frame stalled) is not given up for it: it keeps its part until its
// frame has been read for logged_in_frame_ms, and the PC waits as long.
TEST_F(LinkLimits, a_trickling_frame_keeps_its_part_until_its_deadline) {
    LoginGate budget(LoginGate::Kind::kBudget);
    set_budget(budget, 1 << 20, 2 << 20, 10000);
    const uint32_t holder = 0x0A000001, pc = 0x0A000003;
    const uint64_t held = (1 << 20) + (1 << 18) + 1;  // the budget and its reserve
    EXPECT_FALSE(budget.hold_share(holder, held));
    EXPECT_FALSE(budget.hold_share(pc, 16 * 1024)) << "the reserve is full";
    // Link 1 has trickled its frame for 9 s of read time.
    const int64_t t0 = LoginGate::now_ms();
    budget.note_frame(1, holder, held, 2 << 20, t0 - 9000);
    std::vector<GivenUp> given_up;
    ASSERT_TRUE(budget.wait_for_room(10, pc, given_up));
    EXPECT_TRUE(given_up.empty());
    EXPECT_TRUE(budget.overdue(t0 + 900).empty()) << "a byte 0.9 s ago: not stalled, within its deadline";
    EXPECT_EQ(budget.waiting_links(), 1u) << "the PC still waits";
    budget.note_frame(1, holder, held, 2 << 20, t0 - 9000);  // one more byte now
    const int64_t t1 = LoginGate::now_ms();
    EXPECT_EQ(budget.overdue(t1 + 1500), (std::vector<GivenUp>{{1, holder, std::nullopt}}))
        << "its frame read for 10.5 s: past the deadline";
    budget.forget_waiting(1);
    budget.release_share(holder, held);
    EXPECT_EQ(budget.waiting_links(), 0u) << "the PC was resumed";
    budget.forget_waiting(10);
    budget.release_share(pc, 16 * 1024);
    EXPECT_EQ(budget.held(), 0u);
}

// Which frame gives way to a link waiting for room, and why, by the rule of who gives way: a frame held
// beyond a small partial one enters as a claim (note_frame), proven (its link logged in); it is
// doubted once it has stalled for kStalledMs of read time (the rule's unproven claim past its grace),
// a waiting link's never; frame_done takes it out. The budget and its reserve are full with bytes of
// another address, so every newcomer waits. One script of steps per row, times from t0.
TEST_F(LinkLimits, frames_give_way_to_a_waiting_link_by_the_rule_of_fair_shares) {
    enum class Op { kFrame, kWait, kOverdue, kDone };
    struct Step {
        Op op;
        uint32_t id;
        uint32_t ip;
        int64_t at;                     // kFrame: its first byte; kOverdue: now (ms from t0)
        std::vector<GivenUp> given_up;  // kWait, kOverdue
    };
    const uint32_t u1 = 0x0A000001, u2 = 0x0A000002, u3 = 0x0A000003, p1 = 0x0A000011, p2 = 0x0A000012;
    const int64_t stalled = LoginGate::kStalledMs + 1000;
    const Why kStalled = Why::kUnprovenPastGrace, kUnregistered = Why::kUnregistered, kMost = Why::kHoldsMost;
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"a stalled frame gives way to any waiting link: its own address's first, then the address holding most",
         {{Op::kFrame, 1, u1, 10, {}},
          {Op::kFrame, 2, u1, 0, {}},
          {Op::kFrame, 3, u2, -100, {}},
          {Op::kFrame, 4, u3, 0, {}},
          {Op::kFrame, 10, u3, 0, {}},
          {Op::kWait, 10, u3, 0, {}},                         // nothing stalled, nobody holds two more
          {Op::kOverdue, 0, 0, stalled, {{4, u3, kStalled}}},  // the waiting link's own address's first
          {Op::kOverdue, 0, 0, stalled, {{2, u1, kStalled}}},  // u1 holds most stalled: its frame that began first
          {Op::kOverdue, 0, 0, stalled, {{1, u1, kStalled}}},  // of one each, the oldest of all
          {Op::kOverdue, 0, 0, stalled, {{3, u2, kStalled}}},
          {Op::kOverdue, 0, 0, stalled, {}}}},  // the waiting link's own frame never
        {"a registered PC's waiting link: what unregistered addresses hold gives way first, stalled or not",
         {{Op::kFrame, 1, u1, 0, {}},
          {Op::kFrame, 2, u1, -10, {}},
          {Op::kFrame, 3, u2, -50, {}},
          {Op::kFrame, 4, p2, -100, {}},
          {Op::kFrame, 5, p2, -90, {}},
          {Op::kFrame, 6, p2, -80, {}},
          {Op::kFrame, 10, p1, 0, {}},
          {Op::kWait, 10, p1, 0, {{2, u1, kUnregistered}}},  // u1 holds the most
          {Op::kDone, 1, 0, 0, {}},
          {Op::kFrame, 11, p1, 0, {}},
          {Op::kWait, 11, p1, 0, {{3, u2, kUnregistered}}},
          {Op::kFrame, 12, p1, 0, {}},
          {Op::kWait, 12, p1, 0, {}},  // p2 holds three, p1 three: none two more
          {Op::kDone, 11, 0, 0, {}},
          {Op::kDone, 12, 0, 0, {}},
          {Op::kOverdue, 0, 0, 0, {{4, p2, kMost}}}}},  // p2 holds two more than p1: its frame that began first
        {"an unregistered waiting link: a frame sent on is kept within what one PC runs",
         {{Op::kFrame, 1, u1, 0, {}},
          {Op::kFrame, 2, u1, -10, {}},
          {Op::kFrame, 3, u1, -20, {}},
          {Op::kFrame, 10, u2, 0, {}},
          {Op::kWait, 10, u2, 0, {}}}},
        {"a frame done is no claim",
         {{Op::kFrame, 1, u1, 0, {}},
          {Op::kFrame, 2, u1, -10, {}},
          {Op::kFrame, 10, u2, 0, {}},
          {Op::kWait, 10, u2, 0, {}},
          {Op::kDone, 2, 0, 0, {}},
          {Op::kOverdue, 0, 0, stalled, {{1, u1, kStalled}}},
          {Op::kOverdue, 0, 0, stalled, {}}}},
    };
    ustd::RegisteredPcs::publish({p1, p2});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoginGate budget(LoginGate::Kind::kBudget);
        set_budget(budget, 1 << 20, 1 << 20, 600000);
        const uint32_t filler = 0x0A000020;
        EXPECT_FALSE(budget.hold_share(filler, (1 << 20) + (1 << 18) + 1)) << "the budget and its reserve";
        const int64_t t0 = LoginGate::now_ms();
        std::vector<uint32_t> ids;
        int at = 0;
        for (const Step& step : row.steps) {
            std::vector<GivenUp> given_up;
            switch (step.op) {
                case Op::kFrame:
                    budget.hold_share(step.ip, 8192);
                    budget.note_frame(step.id, step.ip, 8192, 1 << 20, t0 + step.at);
                    ids.push_back(step.id);
                    break;
                case Op::kWait:
                    EXPECT_TRUE(budget.wait_for_room(step.id, step.ip, given_up)) << "step " << at;
                    EXPECT_EQ(given_up, step.given_up) << "step " << at;
                    break;
                case Op::kOverdue: EXPECT_EQ(budget.overdue(t0 + step.at), step.given_up) << "step " << at; break;
                case Op::kDone: budget.frame_done(step.id); break;
            }
            ++at;
        }
        for (uint32_t id : ids) budget.forget_waiting(id);
    }
}

// A peer that never reads: sends succeed until the queue would pass the limit, then the link
// is closed with a log line and never holds more than the limit.
TEST_F(LinkLimits, send_queue_limit_closes_a_link_that_does_not_read) {
    static std::mutex log_lock;
    static std::vector<std::string> log_lines;
    ustd::net::asio::set_log_callback([](int, const char*, int, const char*, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> guard(log_lock);
        log_lines.push_back(text);
    });
    ASSERT_TRUE(ustd::net::asio::tcp_init(2));
    using ustd::net::asio::tcp::TcpPool;
    const size_t saved_limit = TcpPool::send_queue_limit();
    const size_t limit = 1 << 20;
    TcpPool::set_send_queue_limit(limit);

    std::atomic<uint32_t> accepted{0};
    nettest::Waiter waiter;
    ustd::net::asio::TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t id) {
        accepted = id;
        waiter.notify();
    };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient client(nettest::local_port(listener), 4096);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() != 0; }));
    const uint32_t id = accepted.load();
    ASSERT_NE(id, 0u);

    const std::vector<char> chunk(64 * 1024, 'x');
    size_t max_queued = 0;
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
        refused = !TcpPool::instance().send(id, chunk.data(), static_cast<uint32_t>(chunk.size()));
        max_queued = std::max(max_queued, TcpPool::instance().queued_bytes(id));
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(max_queued, limit);
    EXPECT_FALSE(TcpPool::instance().contains(id));
    {
        std::lock_guard<std::mutex> guard(log_lock);
        bool found = false;
        for (const auto& line : log_lines) found = found || line.find("peer does not read") != std::string::npos;
        EXPECT_TRUE(found);
    }
    TcpPool::set_send_queue_limit(saved_limit);
    ustd::net::asio::tcp_release();
    ustd::net::asio::set_log_callback(nullptr);
}

// Memory running out inside a receive ends that link only: its closed callback runs and the
// listener goes on accepting.
TEST_F(LinkLimits, allocation_failure_in_a_receive_closes_only_that_link) {
    ASSERT_TRUE(ustd::net::asio::tcp_init(2));
    using ustd::net::asio::tcp::TcpPool;
    std::atomic<int> accepted{0};
    std::atomic<int> closed{0};
    nettest::Waiter waiter;
    ustd::net::asio::TcpCallbacks cb;
    cb.accepted = [&](uint32_t, uint32_t) {
        ++accepted;
        waiter.notify();
    };
    cb.closed = [&](uint32_t) {
        ++closed;
        waiter.notify();
    };
    cb.received = [](uint32_t, const char*, uint32_t) { throw std::bad_alloc(); };
    const uint32_t listener = TcpPool::instance().create(0x7F000001, 0, cb);
    ASSERT_TRUE(TcpPool::instance().listen(listener));
    nettest::RawClient first(nettest::local_port(listener));
    ASSERT_TRUE(first.send_all({1, 2, 3}));
    ASSERT_TRUE(waiter.wait_for([&] { return closed.load() != 0; }));
    EXPECT_EQ(closed.load(), 1);
    nettest::RawClient second(nettest::local_port(listener));
    ASSERT_TRUE(waiter.wait_for([&] { return accepted.load() >= 2; }));
    EXPECT_TRUE(TcpPool::instance().contains(listener));
    ustd::net::asio::tcp_release();
}

}  // namespace
