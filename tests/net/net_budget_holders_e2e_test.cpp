// Who holds the logged-in agents' byte budget of the real server program: links that hold most of a
// frame and never finish it, in an order the budget never pauses, against a PC whose request needs
// room; many honest agents sending large frames slowly at once; an agent sending one frame for
// longer than the idle time. Hostile links come from second loopback addresses; the PC must be
// served. Figures are printed; waits poll for an event with a generous deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net_server_fixture.h"
#include "raw_links.h"

namespace {

using namespace netserver;

double seconds_since(std::chrono::steady_clock::time_point begun) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

class BudgetHoldersE2E : public NetServerE2E {
protected:
    // A logged-in agent link from `source` that sends a frame of `length` bytes (1 MiB), all but its
    // last `short_by` (one), and nothing more; -1 when the server did not take it whole.
    int holder(uint32_t source, size_t length = kFrame, size_t short_by = 1) {
        const int fd = logged_in_agent(agent_port_, source);
        if (fd < 0) return -1;
        server_closed(fd);
        std::vector<char> frame = agent_head(static_cast<uint32_t>(length - 12));
        frame.resize(length - short_by, 'h');
        if (!send_fully(fd, frame) || !wait_for([&] { return not_arrived(fd) == 0; }, 10000) ||
            !wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_, source) == 0; }, 10000)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A PC's log-in of 32 KiB sent in two pieces, the second once the server took the first:
    // whether it was answered (false: the link was closed, or nothing came within the deadline).
    bool split_login_answered(uint32_t source, double& took_s) {
        const int agent = logged_in_agent(agent_port_, source);
        if (agent < 0) return false;
        server_closed(agent);
        std::vector<char> login = large_login(32 * 1024);
        std::vector<char> second(login.begin() + 16 * 1024, login.end());
        login.resize(16 * 1024);
        const auto begun = std::chrono::steady_clock::now();
        bool sent = send_fully(agent, login) &&
                    wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_, source) == 0; }, 10000) &&
                    send_fully(agent, second);
        Answers answers;
        sent = sent && wait_for(
                           [&] {
                               answers.read(agent);
                               return answers.logins > 0 || answers.closed;
                           },
                           40000);
        took_s = seconds_since(begun);
        ::close(agent);
        return sent && answers.logins > 0;
    }

    // Sends bytes [from, to) of bytes on the link from `source`; true once the server has read
    // every byte of that address's links.
    bool sent_and_read(int fd, uint32_t source, const std::vector<char>& bytes, size_t from, size_t to) {
        return send_fully(fd, std::vector<char>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(to))) &&
               wait_for([&] { return ProcFigures::unread_bytes(pid_, agent_port_, source) == 0; }, 10000);
    }

    // Waits until the link has `logins` log-in answers in all, or is closed.
    static bool logins_answered(int fd, Answers& answers, size_t logins, int deadline_ms) {
        return wait_for(
                   [&] {
                       answers.read(fd);
                       return answers.logins >= logins || answers.closed;
                   },
                   deadline_ms) &&
               answers.logins >= logins;
    }

    // Starts and stops the server once (so that its database exists) and registers a PC under each
    // of `addresses` in it: loopback is one of the server's own subnets, so addresses meant as PCs
    // of their own are registered, as a café's are (its unregistered addresses count as one PC).
    void register_pcs(const std::vector<uint32_t>& addresses) {
        ASSERT_NO_FATAL_FAILURE(start("register"));
        stop();
        ASSERT_EQ(test_server_.sqlite(register_pcs_sql(addresses)), "");
    }

    // One café PC on `count` addresses no PC is registered under, from 127.0.0.40 on: from each a
    // logged-in link sends all but `short_by` bytes of a frame of `length`, one address after the
    // other, each until the server has read it whole or says it waits for room (the later ones are
    // then sent on without waiting). What is left to send of each frame stays in `frames`.
    void unregistered_flood(int count, size_t length, size_t short_by, std::vector<int>& fds,
                            std::vector<uint32_t>& sources, std::vector<std::vector<char>>& frames) {
        bool waited = false;
        for (int a = 0; a < count; ++a) {
            const uint32_t source = loopback(40 + a);
            const int fd = logged_in_agent(agent_port_, source);
            ASSERT_GE(fd, 0);
            server_closed(fd);
            frames.push_back(agent_head(static_cast<uint32_t>(length - 12)));
            frames.back().resize(length - short_by, 'h');
            wait_for([&] {
                send_some(fd, frames.back());
                return frames.back().empty() || waited;
            });
            if (!waited) {
                wait_for([&] {
                    waited = log_text().find(kWaitsForRoom) != std::string::npos;
                    return waited || ProcFigures::unread_bytes(pid_, agent_port_, source) == 0;
                });
            }
            fds.push_back(fd);
            sources.push_back(source);
        }
    }

    static constexpr const char* kWaitsForRoom = "not read until there is room";
    static constexpr size_t kFrame = 1024 * 1024;
};

// Six PCs (each registered under its address, so that each counts alone) open links that each hold
// 1 MiB less one byte of a frame of 1 MiB, one link after the other, so the budget never pauses
// one: four fill the budget (8 MiB, 2 MiB each) and two more, within their fair part, its reserve.
// A PC at a seventh address then sends a log-in of 32 KiB in two pieces. The stalled holders are given up for
// it, the oldest of the address furthest beyond its fair part first, and it is answered; the frame deadline
// (30 s) is far off. Three rounds, the holders made anew for each.
TEST_F(BudgetHoldersE2E, a_pc_is_answered_while_links_that_never_waited_hold_the_budget) {
    write_config("<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
                 "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n</net>\n");
    ASSERT_NO_FATAL_FAILURE(register_pcs({loopback(2), loopback(3), loopback(4), loopback(5), loopback(6),
                                          loopback(7), loopback(20), loopback(21), loopback(22)}));
    start("holders");
    agent_logs_in("127.0.0.30");
    const int idle_fds = ProcFigures::open_descriptors(pid_);
    // Links per address: two fill an address's share, one stays within the fair part.
    const int per_address[] = {2, 2, 2, 2, 1, 1};
    for (int round = 0; round < 3; ++round) {
        // The last round's links are gone from the server (a log file or two it may have opened
        // meanwhile apart): the budget is empty.
        int fds = 0;
        ASSERT_TRUE(wait_for([&] { return (fds = ProcFigures::open_descriptors(pid_)) <= idle_fds + 3; }, 30000))
            << fds << " descriptors open, " << idle_fds << " when idle";
        std::vector<int> holders;
        for (int a = 0; a < 6; ++a) {
            for (int i = 0; i < per_address[a]; ++i) {
                const int fd = holder(loopback(2 + a));
                ASSERT_GE(fd, 0) << "the budget paused a holder of 127.0.0." << 2 + a << tail(log_text());
                holders.push_back(fd);
            }
        }
        double took = 0;
        const bool ok = split_login_answered(loopback(20 + round), took);
        const size_t open = count_open(holders);
        std::printf("[figures] round %d: %zu holders of 1 MiB - 1 fill the 8 MiB budget and its reserve; the PC's "
                    "split 32 KiB log-in %s after %.1f s; %zu holders given up\n",
                    round + 1, holders.size(), ok ? "answered" : "NOT answered", took, holders.size() - open);
        EXPECT_TRUE(ok) << tail(log_text());
        close_all(holders);
    }
    agent_logs_in("127.0.0.30");
    stop();
}

// One café PC answering for 24 addresses no PC is registered under sends into the budget (8 MiB):
// from each address a link holding all but 1 KiB of a frame of 426 KiB, sending nothing more, or a
// byte every half second (it holds one claimant's share; see the test above). A PC registered under
// another address then sends a log-in of 1000 KiB while the frame deadline (600 s) is far off: it
// is answered.
TEST_F(BudgetHoldersE2E, a_registered_pc_is_read_while_one_pc_on_many_unregistered_addresses_holds_the_budget) {
    write_config(
        "<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
        "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n"
        "<logged_in_frame_ms>600000</logged_in_frame_ms>\n</net>\n");
    const uint32_t pc = loopback(20);
    ASSERT_NO_FATAL_FAILURE(register_pcs({pc}));
    ASSERT_NO_FATAL_FAILURE(start("unregistered"));
    struct Row {
        const char* name;
        bool trickle;  // the holders send a byte every half second
    };
    const Row rows[] = {{"holders sending nothing more", false}, {"holders trickling their frames", true}};
    const int idle_fds = ProcFigures::open_descriptors(pid_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int fds = 0;
        ASSERT_TRUE(wait_for([&] { return (fds = ProcFigures::open_descriptors(pid_)) <= idle_fds + 3; }, 30000))
            << fds << " descriptors open, " << idle_fds << " when idle";
        std::vector<int> holders;
        std::vector<uint32_t> sources;
        std::vector<std::vector<char>> frames;
        ASSERT_NO_FATAL_FAILURE(unregistered_flood(24, 426 * 1024, 1024, holders, sources, frames));
        const int agent = logged_in_agent(agent_port_, pc);
        ASSERT_GE(agent, 0);
        server_closed(agent);
        std::vector<char> rest = large_login(1000 * 1024);
        Answers answers;
        auto trickled = std::chrono::steady_clock::now();
        const auto begun = trickled;
        const bool answered = wait_for(
            [&] {
                if (row.trickle && std::chrono::steady_clock::now() - trickled >= std::chrono::milliseconds(500)) {
                    trickled = std::chrono::steady_clock::now();
                    for (int fd : holders) {
                        std::vector<char> one(1, 'h');
                        send_some(fd, one);
                    }
                }
                for (size_t i = 0; i < holders.size(); ++i) send_some(holders[i], frames[i]);
                send_some(agent, rest);
                answers.read(agent);
                return answers.logins > 0 || answers.closed;
            },
            60000);
        const size_t open = count_open(holders);
        std::printf(
            "[figures] %s: 24 unregistered addresses send 10 MiB; the registered PC's 1000 KiB log-in %s "
            "after "
            "%.1f s; %zu of 24 holders given up\n",
            row.name, answered && answers.logins > 0 ? "answered" : "NOT answered", seconds_since(begun),
            holders.size() - open);
        EXPECT_TRUE(answered && answers.logins > 0) << tail(log_text());
        ::close(agent);
        close_all(holders);
    }
    agent_logs_in("127.0.0.30");
    stop();
}

// One café PC answering for 24 addresses of the server's own subnet (loopback) that no PC is
// registered under counts as ONE claimant of the budget (8 MiB, 2 MiB a claimant): from each
// address a link sends all but 1 KiB of a frame of 426 KiB, one address after the other (each
// read whole, or the server says it waits for room), and the server takes from them together one
// claimant's share and a receive for each link, not one share per address. Three PCs registered
// under three other addresses then each send a log-in of 1000 KiB: there is room for them, they
// are answered, and no link of the café PC is given up for them (none had to wait).
TEST_F(BudgetHoldersE2E, one_pc_on_many_unregistered_addresses_holds_one_share_of_the_budget) {
    constexpr uint64_t kShare = 2097152;
    write_config(
        "<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
        "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n"
        "<logged_in_frame_ms>600000</logged_in_frame_ms>\n</net>\n");
    const std::vector<uint32_t> pcs = {loopback(20), loopback(21), loopback(22)};
    ASSERT_NO_FATAL_FAILURE(register_pcs(pcs));
    ASSERT_NO_FATAL_FAILURE(start("oneshare"));
    constexpr size_t kSent = 425 * 1024;
    std::vector<int> flood;
    std::vector<uint32_t> sources;
    std::vector<std::vector<char>> frames;  // what is left to send of each
    ASSERT_NO_FATAL_FAILURE(unregistered_flood(24, 426 * 1024, 1024, flood, sources, frames));
    // Once the flood waits the later links' bytes are in the server's queues or on their way.
    std::vector<int> agents;
    for (const uint32_t pc : pcs) {
        agents.push_back(logged_in_agent(agent_port_, pc));
        ASSERT_GE(agents.back(), 0);
        server_closed(agents.back());
    }
    std::vector<std::vector<char>> rest(agents.size(), large_login(1000 * 1024));
    std::vector<Answers> answers(agents.size());
    const auto begun = std::chrono::steady_clock::now();
    size_t answered = 0;
    wait_for(
        [&] {
            answered = 0;
            size_t closed = 0;
            for (size_t i = 0; i < flood.size(); ++i) send_some(flood[i], frames[i]);
            for (size_t i = 0; i < agents.size(); ++i) {
                send_some(agents[i], rest[i]);
                answers[i].read(agents[i]);
                answered += answers[i].logins > 0 ? 1 : 0;
                closed += answers[i].closed ? 1 : 0;
            }
            return answered + closed == agents.size();
        },
        60000);
    const size_t given_up = flood.size() - count_open(flood);
    long held = 0;  // what the server read of the flood's frames
    for (size_t i = 0; i < flood.size(); ++i) {
        held += static_cast<long>(kSent - frames[i].size()) -
                ProcFigures::unread_bytes(pid_, agent_port_, sources[i]) - not_arrived(flood[i]);
    }
    std::printf(
        "[figures] 24 unregistered addresses sent 24 x 425 KiB; the server holds %.1f MiB of them (one "
        "share: 2 MiB); 3 registered PCs' 1000 KiB log-ins: %zu answered after %.1f s; %zu of 24 flood links "
        "given up\n",
        static_cast<double>(held) / (1 << 20), answered, seconds_since(begun), given_up);
    EXPECT_EQ(answered, agents.size()) << tail(log_text());
    // One share, and at most a receive (128 KiB) more for each of its links.
    EXPECT_LE(held, static_cast<long>(kShare + flood.size() * 128 * 1024))
        << "the café PC held a share per address";
    EXPECT_EQ(given_up, 0u) << "the registered PCs waited for the café PC's frames to give way";
    close_all(agents);
    close_all(flood);
    agent_logs_in("127.0.0.30");
    stop();
}

// Links of eight addresses, three each, hold a little of a frame while their buffers keep room for
// much more: 100 bytes after a log-in of 60 KiB was answered to them (sent in two pieces, its room is
// kept for the next frame), or a log-in of 60 KiB grown from 100 bytes to 3 KiB. Counted as room,
// they would fill the agents' budget (1 MiB) and its reserve, though no rule of the budget judges
// them. A PC at another address, whose log-in of 60 KiB was answered before, then sends the next
// one, 100 bytes first: it is answered within seconds.
TEST_F(BudgetHoldersE2E, links_holding_small_partial_frames_leave_the_budget_to_a_pc) {
    write_config("<net>\n<logged_in_held_bytes>1048576</logged_in_held_bytes>\n"
                 "<logged_in_claimant_bytes>262144</logged_in_claimant_bytes>\n</net>\n");
    start("smallpartials");
    const std::vector<char> login = large_login(60 * 1024);
    struct Kind {
        const char* name;
        bool answered_first;         // a whole log-in of 60 KiB was answered to the holder before
        std::vector<size_t> pieces;  // then the pieces of the next that it holds
    };
    const Kind kinds[] = {
        {"100 bytes after a log-in of 60 KiB was answered", true, {100}},
        {"a log-in of 60 KiB grown from 100 bytes to 3 KiB", false, {100, 3000}},
    };
    int next_address = 2;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<int> holders;
        std::vector<uint32_t> sources;
        for (int i = 0; i < 24; ++i) {
            sources.push_back(loopback(next_address + i / 3));
            holders.push_back(logged_in_agent(agent_port_, sources.back()));
            ASSERT_GE(holders.back(), 0);
            server_closed(holders.back());
        }
        next_address += 8;
        // The PC's first log-in of 60 KiB, while the budget is free; its buffer keeps the room.
        const uint32_t source = loopback(next_address++);
        const int pc = logged_in_agent(agent_port_, source);
        ASSERT_GE(pc, 0);
        server_closed(pc);
        Answers answers;
        ASSERT_TRUE(sent_and_read(pc, source, login, 0, 1024));
        ASSERT_TRUE(send_fully(pc, std::vector<char>(login.begin() + 1024, login.end())));
        ASSERT_TRUE(logins_answered(pc, answers, 1, 10000)) << tail(log_text());
        if (kind.answered_first) {
            for (size_t i = 0; i < holders.size(); ++i) {
                Answers answers;
                ASSERT_TRUE(sent_and_read(holders[i], sources[i], login, 0, 1024));
                ASSERT_TRUE(send_fully(holders[i], std::vector<char>(login.begin() + 1024, login.end())));
                ASSERT_TRUE(logins_answered(holders[i], answers, 1, 10000)) << tail(log_text());
            }
        }
        for (size_t i = 0; i < holders.size(); ++i) {
            size_t at = 0;
            for (size_t piece : kind.pieces) {
                ASSERT_TRUE(sent_and_read(holders[i], sources[i], login, at, at + piece));
                at += piece;
            }
        }
        ASSERT_TRUE(sent_and_read(pc, source, login, 0, 100));
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_fully(pc, std::vector<char>(login.begin() + 100, login.end())));
        const bool served = logins_answered(pc, answers, 2, 30000);
        std::printf("[figures] %s: 24 holders of 8 addresses, budget 1 MiB; the PC's next request %s after %.1f s; "
                    "%zu of 24 holders open\n",
                    kind.name, served ? "answered" : "NOT answered", seconds_since(begun), count_open(holders));
        EXPECT_TRUE(served) << tail(log_text());
        EXPECT_EQ(count_open(holders), holders.size()) << "no link holding 4 KiB or less is closed for the PC";
        ::close(pc);
        close_all(holders);
    }
    agent_logs_in("127.0.0.30");
    stop();
}

// Twenty agents of twenty PCs (each registered under its address: honest PCs are the client
// table's) each send a log-in of 1000 KiB at once, 32 KiB at a time, more than twice what the
// budget (8 MiB and its reserve of 2 MiB) holds: the links that hold most of their frame are let
// finish it, the others wait for their room and are never closed. Every agent is answered.
TEST_F(BudgetHoldersE2E, many_honest_agents_sending_large_frames_at_once_are_all_answered) {
    write_config(
        "<net>\n<logged_in_held_bytes>8388608</logged_in_held_bytes>\n"
        "<logged_in_claimant_bytes>2097152</logged_in_claimant_bytes>\n</net>\n");
    constexpr size_t kAgents = 20;
    std::vector<uint32_t> pcs;
    for (size_t i = 0; i < kAgents; ++i) pcs.push_back(loopback(40 + static_cast<int>(i)));
    ASSERT_NO_FATAL_FAILURE(register_pcs(pcs));
    start("honest");
    std::vector<int> agents;
    for (size_t i = 0; i < kAgents; ++i) {
        const int fd = logged_in_agent(agent_port_, loopback(40 + static_cast<int>(i)));
        ASSERT_GE(fd, 0);
        server_closed(fd);
        agents.push_back(fd);
    }
    const std::vector<char> login = large_login(1000 * 1024);
    std::vector<std::vector<char>> rest(kAgents, login);
    std::vector<Answers> answers(kAgents);
    const auto begun = std::chrono::steady_clock::now();
    size_t answered = 0;
    size_t closed = 0;
    wait_for(
        [&] {
            answered = 0;
            closed = 0;
            for (size_t i = 0; i < kAgents; ++i) {
                // One piece of 32 KiB per round and agent, all agents alike.
                std::vector<char> piece(rest[i].begin(), rest[i].begin() + std::min<size_t>(rest[i].size(), 32 * 1024));
                const size_t before = piece.size();
                send_some(agents[i], piece);
                rest[i].erase(rest[i].begin(), rest[i].begin() + static_cast<std::ptrdiff_t>(before - piece.size()));
                answers[i].read(agents[i]);
                answered += answers[i].logins > 0 ? 1 : 0;
                closed += answers[i].closed ? 1 : 0;
            }
            return answered + closed == kAgents;
        },
        60000);
    std::printf("[figures] %zu agents x %zu-byte frames against an 8 MiB budget: %zu answered, %zu closed, in %.1f s\n",
                kAgents, login.size(), answered, closed, seconds_since(begun));
    EXPECT_EQ(answered, kAgents) << tail(log_text());
    EXPECT_EQ(closed, 0u);
    close_all(agents);
    agent_logs_in("127.0.0.30");
    stop();
}

// With an idle time of 1 s, an agent sends one long frame a KiB at a time for as long as it takes
// two idle checks to close silent links beside it: its bytes, not only whole packets, keep it from
// being idle, and its frame is answered.
TEST_F(BudgetHoldersE2E, an_agent_sending_one_frame_slowly_is_not_idle) {
    write_config("<net>\n<agent_idle_s>1</agent_idle_s>\n</net>\n");
    start("slowframe");
    const int agent = logged_in_agent(agent_port_, loopback(2));
    ASSERT_GE(agent, 0);
    server_closed(agent);
    std::vector<char> frame = large_login(600 * 1024);
    const size_t total = frame.size();
    Answers answers;
    const auto begun = std::chrono::steady_clock::now();
    int checks = 0;
    for (; checks < 2 && !answers.closed; ++checks) {
        // A silent link beside it: its close shows an idle check ran.
        const int silent = logged_in_agent(agent_port_, loopback(3));
        ASSERT_GE(silent, 0);
        const bool idle_closed = wait_for([&] {
            std::vector<char> piece(frame.begin(), frame.begin() + std::min<size_t>(frame.size() - 1, 1024));
            const size_t before = piece.size();
            send_some(agent, piece);
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(before - piece.size()));
            answers.read(agent);
            return server_closed(silent) || answers.closed;
        });
        ::close(silent);
        ASSERT_TRUE(idle_closed);
    }
    const size_t sent_slowly = total - frame.size();
    ASSERT_TRUE(answers.closed || send_fully(agent, frame));
    wait_for([&] {
        answers.read(agent);
        return answers.logins > 0 || answers.closed;
    });
    std::printf("[figures] %zu of a %zu-byte frame sent a KiB at a time over %.1f s and %d idle checks of 1 s: link %s, "
                "frame %s\n",
                sent_slowly, total, seconds_since(begun), checks, answers.closed ? "closed" : "open",
                answers.logins > 0 ? "answered" : "not answered");
    EXPECT_FALSE(answers.closed);
    EXPECT_EQ(answers.logins, 1u);
    ::close(agent);
    stop();
}

}  // namespace
