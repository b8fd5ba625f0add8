// What keeps the log honest and bounded under hostile peers: escaped control bytes, private
// file modes, per-peer budgets with their summary, the daily cap, and flushing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file_logger.h"
#include "support/process_state_scope.h"
#include "support/process_state_test.h"
#include "test_support.h"
#include "ustd/clock.h"
#include "ustd/exception_dump.h"
#include "ustd/log.h"
#include "ustd/logger.h"
#include "ustd/registered_pcs.h"

namespace {

using ustd::Clock;
using ustd::log::Logger;
using namespace ustd_test;  // the log tests' folders, files and loggers

class LogGuardTest : public support::ProcessStateTest {
protected:
    void SetUp() override { Clock::drive(5000, utc_ms(2026, 3, 9, 14, 3, 7, 251)); }

    std::string file_text() { return log_.flushed(); }
    static void peer_line(Logger& logger, const char* peer, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 4, 5))) {
        va_list args;
        va_start(args, format);
        logger.write_peer(peer, level, "x.cpp", 1, "f", format, args);
        va_end(args);
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    FileLogger log_{"orvandel"};
    TempDir& dir_ = log_.dir;
    Logger& logger_ = log_.logger;
};

// A value from a peer cannot start a line of its own or drive the terminal: every control byte
// of the message is shown escaped; the line keeps its single line end.
TEST_F(LogGuardTest, control_bytes_in_values_are_escaped) {
    struct {
        const char* what;
        const char* value;
        const char* shown;
    } cases[] = {
        {"forged line", "x\r\n[Error]|forged", "x\\r\\n[Error]|forged"},
        {"bare LF", "a\nb", "a\\nb"},
        {"escape sequence", "\x1b[2Jgone", "\\x1b[2Jgone"},
        {"bell and DEL", "\x07\x7f", "\\x07\\x7f"},
        {"tab stays", "a\tb", "a\tb"},
        {"trailing line end of the message", "done\n", "done"},
        {"GBK stays", "\xb3\xc9", "\xb3\xc9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log;
        Logger& logger = log.logger;
        logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "user %s", c.value);
        const std::string text = log.flushed();
        if (std::string(c.what) == "GBK stays" && ustd::log::literals_are_gbk()) {
            EXPECT_EQ(text, "[Info]|user \xe6\x88\x90\n");
        } else {
            EXPECT_EQ(text, std::string("[Info]|user ") + c.shown + "\n");
        }
    }
}

// An escaped message is still cut within the line limit.
TEST(LogEscape, stops_before_an_escape_that_does_not_fit) {
    char out[6];
    EXPECT_EQ(Logger::escape_controls("ab\x01", 3, out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(Logger::escape_controls("\n\r\n", 3, out, sizeof out), 0u);
}

// Log and dump files are 0600 and their folders 0700, whatever the umask.
TEST(LogFileModes, files_and_folders_are_private_whatever_the_umask) {
    const support::ClockScope clock_scope;
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        TempDir dir;
        const std::string logs = dir.file("log");
        {
            Clock::drive(1, utc_ms(2026, 3, 9, 8, 0, 0, 0));
            Logger logger;
            logger.set_directory(logs.c_str());
            logger.set_name("m");
            logger.set_outputs(ustd::log::kOutputFile);
            logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "x");
            Clock::use_system();
        }
        const std::string dumps = dir.file("dump");
        ExceptionDump::instance().install_exception_filter(dumps.c_str(), nullptr);
        ::umask(old);
        struct stat st{};
        ASSERT_EQ(::stat(logs.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((logs + "/m20260309.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dumps.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// An existing log file of looser mode is tightened when it is opened.
TEST_F(LogGuardTest, existing_file_is_tightened) {
    ustd_test::touch(dir_.file("orvandel20260309.log"), "old\n");
    ::chmod(dir_.file("orvandel20260309.log").c_str(), 0644);
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "x");
    struct stat st{};
    ASSERT_EQ(::stat(dir_.file("orvandel20260309.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One link floods with requests before logging in while another logs in: the flood costs a few
// lines and one summary naming its count; every line of the other peer is there.
TEST_F(LogGuardTest, flooding_peer_is_summarised_and_other_peer_keeps_its_lines) {
    struct {
        const char* what;
        int flood;
        size_t flood_lines_written;
        const char* summary;  // "" when none is expected
    } cases[] = {
        {"10,000 refused requests", 10000, Logger::kPeerLinesPerSecond,
         "9995 similar lines from 127.0.0.2 suppressed"},
        {"within the budget", 5, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log;
        Logger& logger = log.logger;
        for (int i = 0; i < c.flood; ++i) {
            peer_line(logger, "127.0.0.2", ustd::log::kError, "request before log-in (pkt=0x%08x)", 0x100 + i);
            if (i == c.flood / 2) {
                // The legitimate console logs in half-way through the flood.
                peer_line(logger, "127.0.0.3", ustd::log::kInfo, "console logged in");
                peer_line(logger, "127.0.0.3", ustd::log::kInfo, "client list sent");
            }
        }
        Clock::advance(1000);
        logger.tick();
        const std::string text = log.file();
        EXPECT_LT(text.size(), 4096u);
        EXPECT_EQ(count(text, "request before log-in"), c.flood_lines_written);
        EXPECT_EQ(count(text, "console logged in"), 1u);
        EXPECT_EQ(count(text, "client list sent"), 1u);
        if (c.summary[0] != '\0') {
            EXPECT_EQ(count(text, c.summary), 1u) << text;
        } else {
            EXPECT_EQ(count(text, "suppressed"), 0u) << text;
        }
        // The next second has a fresh budget.
        peer_line(logger, "127.0.0.2", ustd::log::kError, "request before log-in (again)");
        logger.flush();
        EXPECT_EQ(count(log.file(), "(again)"), 1u);
    }
}

// A summary has the level of the lines it stands for, the most severe of them: Info lines of
// PCs logging in at a café's morning start are summarised at Info, not as a Warning.
TEST_F(LogGuardTest, summary_has_the_level_of_what_it_suppressed) {
    const struct {
        const char* what;
        std::vector<uint32_t> levels;  // of the lines past the budget
        const char* level;
    } cases[] = {
        {"info", {ustd::log::kInfo, ustd::log::kInfo}, "|[Info]|"},
        {"info and a warning", {ustd::log::kInfo, ustd::log::kWarning, ustd::log::kInfo}, "|[Warning]|"},
        {"errors", {ustd::log::kError}, "|[Error]|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log("n", std::nullopt);  // lines with their level
        for (uint32_t i = 0; i < Logger::kPeerLinesPerSecond; ++i) {
            peer_line(log.logger, "127.0.0.6", ustd::log::kInfo, "within the budget %u", i);
        }
        for (uint32_t level : c.levels) peer_line(log.logger, "127.0.0.6", level, "past the budget");
        Clock::advance(1000);
        log.logger.tick();
        const std::string text = log.flushed();
        const std::string summary = std::to_string(c.levels.size()) + " similar lines from 127.0.0.6 suppressed";
        const size_t at = text.find(summary);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
        EXPECT_NE(text.substr(begin, at - begin).find(c.level), std::string::npos) << text;
    }
}

// Many peers at once: the global budget holds, and the summaries stay a handful of lines. The
// addresses are of the own subnet and unregistered: one claimant, so no reserve is theirs.
TEST_F(LogGuardTest, many_peers_share_a_global_budget) {
    for (int peer = 0; peer < 2000; ++peer) {
        const std::string address = "127.0." + std::to_string(peer / 250) + "." + std::to_string(peer % 250 + 1);
        for (int i = 0; i < 3; ++i) {
            peer_line(logger_, address.c_str(), ustd::log::kError, "request before log-in");
        }
    }
    Clock::advance(1000);
    logger_.tick();
    const std::string text = file_text();
    EXPECT_EQ(count(text, "request before log-in"), Logger::kPeerLinesGlobalPerSecond);
    EXPECT_LE(count(text, "suppressed"), Logger::kMaxPeerSummaries + 1);
    EXPECT_NE(text.find("other peers suppressed"), std::string::npos);
}

// The peers' budget of a second is shared per address: a PC that floods from 20 addresses (or
// forges them) and spends the whole budget keeps no other PC's line out; an address that has
// written nothing takes one line from a reserve while others hold two or more. A flood from more
// addresses than the budget and the reserve serve (20 x 5 and 25 more, or spread so that every
// address holds one line) leaves a newcomer's line summarised with the others'.
TEST_F(LogGuardTest, peers_flooding_from_many_addresses_keep_no_other_pcs_line_out) {
    struct Case {
        const char* what;
        int addresses;
        int lines_each;
        bool newcomer_written;
    } cases[] = {
        {"20 addresses x 5", 20, 5, true},
        {"40 addresses x 5", 40, 5, true},
        {"50 addresses x 5", 50, 5, false},
        {"200 addresses x 1", 200, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log;
        Logger& logger = log.logger;
        for (int a = 0; a < c.addresses; ++a) {
            const std::string address = "10.0." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
            for (int i = 0; i < c.lines_each; ++i) peer_line(logger, address.c_str(), ustd::log::kError, "flood");
        }
        peer_line(logger, "10.9.9.9", ustd::log::kWarning, "a real PC's refusal");
        logger.write_fmt(ustd::log::kWarning, "x.cpp", 1, "f", "the server's own line");
        Clock::advance(1000);
        logger.tick();
        const std::string text = log.file();
        EXPECT_EQ(count(text, "a real PC's refusal"), c.newcomer_written ? 1u : 0u) << text;
        EXPECT_EQ(count(text, "the server's own line"), 1u);
        EXPECT_LE(count(text, "flood"), Logger::kPeerLinesGlobalPerSecond + Logger::kPeerLinesGlobalPerSecond / 4);
    }
}

// A registered PC's lines are never starved by one café PC on many addresses: what addresses no PC
// is registered under write gives way to a registered PC's lines, and the addresses of the
// server's own subnets that no PC is registered under count as one claimant in the budget. The
// flood comes one line a second from each address, the registered PC's 5 lines of a second
// among it after most of the flood's; over three seconds all 15 are written.
TEST_F(LogGuardTest, a_registered_pcs_lines_are_written_beside_a_flood_from_many_addresses) {
    struct Case {
        const char* what;
        int addresses;
        const char* subnet;  // the flood's addresses: "127.0." (the server's own) or "10.0." (not)
    } cases[] = {
        {"100 addresses of the own subnet", 100, "127.0."},
        {"200 addresses of the own subnet", 200, "127.0."},
        {"250 addresses of the own subnet", 250, "127.0."},
        {"200 addresses outside the own subnets", 200, "10.0."},
    };
    const uint32_t registered = 127u << 24 | 9u << 8 | 9u;  // 127.0.9.9
    ustd::RegisteredPcs::publish({registered});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileLogger log;
        Logger& logger = log.logger;
        for (int second = 0; second < 3; ++second) {
            for (int a = 0; a < c.addresses; ++a) {
                const std::string address =
                    c.subnet + std::to_string(1 + a / 250) + "." + std::to_string(a % 250 + 1);
                peer_line(logger, address.c_str(), ustd::log::kWarning, "flood from %s", address.c_str());
                if (a >= c.addresses * 3 / 5 && a % 5 == 0 && a < c.addresses * 3 / 5 + 25) {
                    peer_line(logger, "127.0.9.9", ustd::log::kWarning, "refused log-in %d of the PC", second);
                }
            }
            Clock::advance(1000);
            logger.tick();
        }
        const std::string text = log.flushed();
        EXPECT_EQ(count(text, "of the PC"), 3u * Logger::kPeerLinesPerSecond) << text.substr(0, 4000);
        EXPECT_EQ(count(text, "from 127.0.9.9 suppressed"), 0u);
        EXPECT_LE(count(text, "flood from"), 3u * (Logger::kPeerLinesGlobalPerSecond + Logger::kPeerLinesReservePerSecond));
    }
}

// Lines peers cause fill at most three quarters of the day's cap: the server's own lines below
// Error still have room after a day of floods, and one line says that the peers' part is full.
TEST_F(LogGuardTest, peers_filling_the_day_cap_leave_room_for_the_servers_own_lines) {
    logger_.set_max_day_bytes(4000);
    for (int second = 0; second < 100; ++second) {
        for (int a = 0; a < 20; ++a) {
            const std::string address = "10.0.0." + std::to_string(a + 1);
            peer_line(logger_, address.c_str(), ustd::log::kError, "request before log-in");
        }
        Clock::advance(1000);
        logger_.tick(false);
    }
    logger_.write_fmt(ustd::log::kWarning, "x.cpp", 1, "f", "disk nearly full");
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "package 10001 updated");
    const std::string text = file_text();
    EXPECT_NE(text.find("disk nearly full"), std::string::npos) << text.size();
    EXPECT_NE(text.find("package 10001 updated"), std::string::npos);
    EXPECT_LE(text.size(), 4000u + Logger::kLineBuffer);  // the cap and its one note line
}

// Past the day's cap one line says so; lines below Error wait for the next day, Error lines go on.
TEST_F(LogGuardTest, day_cap_drops_lines_below_error_until_the_next_day) {
    logger_.set_max_day_bytes(200);
    for (int i = 0; i < 20; ++i) {
        logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "info line %02d", i);
    }
    logger_.write_fmt(ustd::log::kError, "x.cpp", 1, "f", "disk failed");
    logger_.write_fmt(ustd::log::kWarning, "x.cpp", 1, "f", "dropped warning");
    const std::string text = file_text();
    EXPECT_EQ(count(text, "reached its cap of 200 bytes"), 1u) << text;
    EXPECT_EQ(count(text, "info line"), 200u / sizeof("[Info]|info line 00"));
    EXPECT_NE(text.find("[Error]|disk failed"), std::string::npos);
    EXPECT_EQ(text.find("dropped warning"), std::string::npos);
    Clock::advance(86400u * 1000u);
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "next day");
    logger_.flush();
    EXPECT_EQ(read_file(dir_.file("orvandel20260310.log")), "[Info]|next day\n");
}

// A line a peer causes counts against the cap whatever its level; the server's own Error passes.
TEST_F(LogGuardTest, day_cap_drops_a_peer_error_and_keeps_the_servers_own) {
    logger_.set_max_day_bytes(200);
    for (int i = 0; i < 20; ++i) logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "info line %02d", i);
    peer_line(logger_, "127.0.0.2", ustd::log::kError, "request before log-in");
    const ustd::log::PeerGroup outer = logger_.begin_peer_lines("127.0.0.3");
    logger_.write_fmt(ustd::log::kError, "x.cpp", 1, "f", "bad frame");
    logger_.end_peer_lines(outer);
    logger_.write_fmt(ustd::log::kError, "x.cpp", 1, "f", "disk failed");
    const std::string text = file_text();
    EXPECT_EQ(text.find("request before log-in"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad frame"), std::string::npos) << text;
    EXPECT_NE(text.find("[Error]|disk failed"), std::string::npos);
}

// The lines of one refused frame (head line, dump, end line) are one group in the peer's budget:
// whole groups are written or dropped and summarised; a group that writes nothing costs nothing.
TEST_F(LogGuardTest, a_peers_group_of_lines_counts_once) {
    const char bytes[40] = {1, 2, 3};
    for (int i = 0; i < 100; ++i) {
        const ustd::log::PeerGroup outer = logger_.begin_peer_lines("127.0.0.8");
        logger_.end_peer_lines(outer);  // a datagram that made the server log nothing
    }
    for (int i = 0; i < 20; ++i) {
        const ustd::log::PeerGroup outer = logger_.begin_peer_lines("127.0.0.9");
        logger_.write_fmt(ustd::log::kError, "x.cpp", 1, "f", "read tcp packet exception %d", i);
        logger_.write_hex("x.cpp", 1, "f", bytes, sizeof bytes);
        logger_.write_fmt(ustd::log::kError, "x.cpp", 1, "f", "read tcp packet exception end");
        logger_.end_peer_lines(outer);
    }
    peer_line(logger_, "127.0.0.8", ustd::log::kError, "after the empty groups");
    Clock::advance(1000);
    logger_.tick();
    const std::string text = file_text();
    EXPECT_EQ(count(text, "read tcp packet exception end"), Logger::kPeerLinesPerSecond);
    EXPECT_EQ(count(text, "01020300"), Logger::kPeerLinesPerSecond);
    EXPECT_EQ(count(text, "after the empty groups"), 1u);
    EXPECT_EQ(count(text, "15 similar lines from 127.0.0.9 suppressed"), 1u) << text;
}

// Nobody flushes or writes again: the flush thread writes a buffered line by itself, and the
// summary of a peer second once that second is over.
TEST_F(LogGuardTest, flush_thread_writes_lines_and_summaries_unasked) {
    const std::string path = dir_.file("orvandel20260309.log");
    auto file_has = [&](const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_file(path).find(what) != std::string::npos) return true;
            std::this_thread::yield();
        }
        return false;
    };
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "a buffered line");
    EXPECT_TRUE(file_has("a buffered line"));
    for (uint32_t i = 0; i < Logger::kPeerLinesPerSecond + 3; ++i) {
        peer_line(logger_, "127.0.0.7", ustd::log::kInfo, "peer line %u", i);
    }
    Clock::advance(1000);
    EXPECT_TRUE(file_has("3 similar lines from 127.0.0.7 suppressed"));
}

// A restart on the same day goes on counting the day's file.
TEST_F(LogGuardTest, day_cap_counts_what_the_file_already_holds) {
    ustd_test::touch(dir_.file("orvandel20260309.log"), std::string(300, 'x') + "\n");
    logger_.set_max_day_bytes(200);
    logger_.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "after restart");
    const std::string text = file_text();
    EXPECT_EQ(text.find("after restart"), std::string::npos);
    EXPECT_NE(text.find("reached its cap"), std::string::npos);
}

// Info lines wait in the buffer; a Warning writes them and itself at once, so the lines that
// lead to a failure are on disk when it is reported.
TEST_F(LogGuardTest, warning_writes_the_buffer_at_once) {
    struct {
        uint32_t level;
        bool written_at_once;
    } cases[] = {
        {ustd::log::kInfo, false},  {ustd::log::kStartup, false}, {ustd::log::kTrace, false},
        {ustd::log::kWarning, true}, {ustd::log::kError, true},    {ustd::log::kShutdown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Logger::level_name(c.level));
        FileLogger log;
        Logger& logger = log.logger;
        logger.write_fmt(ustd::log::kInfo, "x.cpp", 1, "f", "before");
        logger.write_fmt(c.level, "x.cpp", 1, "f", "this");
        const std::string text = log.file();
        if (c.written_at_once) {
            EXPECT_NE(text.find("before"), std::string::npos);
            EXPECT_NE(text.find("this"), std::string::npos);
        }
        logger.flush();
        EXPECT_EQ(count(log.file(), "this"), 1u);
    }
}

// Lines from several threads, with the flush thread running, are each written once and whole.
TEST_F(LogGuardTest, concurrent_lines_are_written_once_and_whole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                logger_.write_fmt(i % 50 == 0 ? ustd::log::kWarning : ustd::log::kInfo, "x.cpp", 1, "f",
                                  "thread %d line %03d end", t, i);
                peer_line(logger_, "127.0.0.9", ustd::log::kError, "peer line");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string text = file_text();
    EXPECT_EQ(count(text, " end\n"), size_t{kThreads} * kLines);
    EXPECT_EQ(count(text, "peer line"), Logger::kPeerLinesPerSecond);
}

}  // namespace
