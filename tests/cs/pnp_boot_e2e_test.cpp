// The real server's driver store under forged and flooding driver requests on its diskless UDP
// port. Stand-in PCs at loopback addresses the server knows (127.0.0.21 to .24) ask for their
// card and fetch its file; requests forged under an address come from another socket on that
// same address. A copy a PC was answered with is fetched whole however many requests are forged
// under its address or under the address it was first copied for, and while one PC floods the
// port with device requests the other PCs' answers all come, in order and whole. A copy whose
// file could not be written (a full disk) is answered "no driver" and made whole by the next
// request once there is room; a file the official store lacks is left out of the driver, and a
// driver none of whose files it holds is not copied until they come. One café PC filling the store
// under the addresses of registered PCs that are switched off keeps no registered PC's new card
// from its driver.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/driver_pc.h"
#include "support/eventually.h"
#include "support/give_way_why.h"

namespace {

using peers::DriverPc;

class PnpBootE2E : public ::testing::Test {
protected:
    static constexpr uint32_t kSwitchedOff = 64;

    void SetUp() override {
        server_.options.ini = orvtest::ServerIni{.local_ip = "127.0.0.1", .main_ip = "127.0.0.1"};
        ASSERT_TRUE(server_.prepare());
        driver_.resize(5000);
        for (size_t i = 0; i < driver_.size(); ++i) driver_[i] = static_cast<char>(i * 7 + 1);
        ASSERT_TRUE(peers::write_official_driver_store(server_.dir.path(), driver_));
        // Four PCs registered before the server starts, 127.0.0.21 to .24, and kSwitchedOff PCs that
        // are switched off, 127.0.1.1 and up.
        std::string sql = "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values ";
        for (uint32_t host = 21; host <= 24; ++host) {
            sql += std::string(host > 21 ? ", " : "") + "('pc" + std::to_string(host) + "', '0200000000" +
                   std::to_string(host) + "', " + std::to_string(0x7F000000u + host) + ", 0, 0)";
        }
        for (uint32_t host = 1; host <= kSwitchedOff; ++host) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "02010000%04X", host);
            sql += ", ('off" + std::to_string(host) + "', '" + mac + "', " + std::to_string(0x7F000100u + host) + ", 0, 0)";
        }
        ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(sql + ";"));
        net_ = std::make_unique<orvtest::ServerNet>();
        ASSERT_TRUE(net_->join_child());
    }
    void TearDown() override {
        net_.reset();
        server_.stop_cleanly();
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    }

    // Sends device requests for new cards (each a new copy) from a socket on `address` until
    // stopped, `per_second` a second, or each after the last one's answer when 0.
    class Forger {
    public:
        Forger(const std::string& address, uint16_t device, int per_second)
            : pc_(address), thread_([this, device, per_second] { run(device, per_second); }) {}
        ~Forger() { stop(); }
        void stop() {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
        }
        uint32_t answered() const { return answered_; }
        uint32_t sent() const { return sent_; }

    private:
        void run(uint16_t device, int per_second) {
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                if (per_second == 0) {
                    answered_ += pc_.ask_device(device, 0x1000 + sent_++).answered ? 1 : 0;
                    continue;
                }
                pc_.send_device(device, 0x1000 + sent_++);
                answered_ += static_cast<uint32_t>(pc_.drain());
                next += std::chrono::microseconds(1000000 / per_second);
                std::this_thread::sleep_until(next);  // the flood's own pace
            }
        }
        DriverPc pc_;
        std::atomic<bool> stop_{false};
        std::atomic<uint32_t> sent_{0}, answered_{0};
        std::thread thread_;
    };

    // Waits until `done` holds, at most 60 s.
    template <class Done>
    static bool wait_for(Done done) {
        return support::eventually(done, std::chrono::seconds(60));
    }

    orvtest::TestServer server_;
    std::unique_ptr<orvtest::ServerNet> net_;
    std::string driver_;
    std::string mounted_;  // a tmpfs of the test's own mount namespace
};

// PC .21 is answered with a new copy of its card, PC .22 with the same copy; then device
// requests for other cards are forged under .21 (the PC's own address, and the address the copy
// was made for), each answered before the next. After 0, 10 and 100 of them (what 5, 20 and 50
// a second do by 0, 0.5 and 2 s after the answer) both PCs fetch the file whole, while the
// forger goes on.
TEST_F(PnpBootE2E, answered_copy_stays_under_requests_forged_under_its_address) {
    DriverPc a("127.0.0.21"), b("127.0.0.22");
    ASSERT_TRUE(a.ok() && b.ok());
    for (const uint32_t forged : {0u, 10u, 100u}) {
        SCOPED_TRACE(forged);
        const uint16_t card = static_cast<uint16_t>(forged + 1);
        const DriverPc::DeviceAnswer answer = a.ask_device(card, 0);
        ASSERT_TRUE(answer.answered) << a.error();
        ASSERT_EQ(answer.result, 0u);
        ASSERT_EQ(answer.files.size(), 1u);
        const DriverPc::DeviceAnswer shared = b.ask_device(card, 0);
        ASSERT_EQ(shared.files, answer.files) << b.error();

        Forger forger("127.0.0.21", static_cast<uint16_t>(0x800 + forged), 0);
        ASSERT_TRUE(wait_for([&] { return forger.answered() >= forged; })) << forger.answered();
        const auto got_a = a.fetch(answer.files[0]);
        const auto got_b = b.fetch(answer.files[0]);
        const uint32_t during = forger.answered();
        forger.stop();
        EXPECT_TRUE(got_a && *got_a == driver_) << "the PC's own copy: " << a.error() << ", "
                                                << forger.answered() << " forged requests answered";
        EXPECT_TRUE(got_b && *got_b == driver_) << "the copy shared with the PC it was made for: " << b.error();
        std::printf("%u forged requests answered before the fetches ended\n", during);
    }
}

// PC .23 floods the port with device requests for new cards, 400 a second, without waiting for
// answers. PCs .21 and .24 meanwhile ask for their card and fetch its file 10 times each, and
// once more after the flood: every answer comes, in order, whole. The flood's own requests past
// its backlog are dropped with a summarised log line.
TEST_F(PnpBootE2E, one_pcs_flood_delays_no_other_pcs_answers) {
    DriverPc a("127.0.0.21"), c("127.0.0.24");
    ASSERT_TRUE(a.ok() && c.ok());
    auto round = [&](DriverPc& pc, uint16_t card) {
        const DriverPc::DeviceAnswer answer = pc.ask_device(card, 0);
        ASSERT_TRUE(answer.answered) << pc.error();
        ASSERT_EQ(answer.result, 0u);
        ASSERT_EQ(answer.files.size(), 1u);
        const auto got = pc.fetch(answer.files[0]);
        ASSERT_TRUE(got) << pc.error();
        EXPECT_EQ(*got, driver_);
    };
    {
        Forger flood("127.0.0.23", 0x900, 400);
        ASSERT_TRUE(wait_for([&] { return flood.sent() >= 200; }));
        for (uint16_t i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            ASSERT_NO_FATAL_FAILURE(round(a, 0x21));
            ASSERT_NO_FATAL_FAILURE(round(c, static_cast<uint16_t>(0x30 + i)));
        }
        std::printf("%u flood requests sent, %u answered meanwhile\n", flood.sent(), flood.answered());
    }
    ASSERT_NO_FATAL_FAILURE(round(a, 0x22));
    ASSERT_NO_FATAL_FAILURE(round(c, 0x23));
}

// One café PC holding the addresses of the 64 registered PCs that are switched off asks for 8 new
// cards under each (each answered before that address's next): its 512 copies fill the store, each
// held by the address it was answered to. Three registered PCs then ask for a new card each: each
// is answered with its driver and fetches it whole.
TEST_F(PnpBootE2E, registered_pcs_new_cards_get_their_driver_beside_a_pc_holding_claimed_addresses) {
    constexpr uint32_t kCardsEach = 8;
    std::atomic<uint32_t> copied{0};
    std::vector<std::thread> cafe_pc;
    for (uint32_t part = 0; part < 8; ++part) {
        cafe_pc.emplace_back([&, part] {
            for (uint32_t host = 1 + part; host <= kSwitchedOff; host += 8) {
                DriverPc claimed("127.0.1." + std::to_string(host));
                for (uint32_t card = 0; card < kCardsEach; ++card) {
                    const auto answer = claimed.ask_device(static_cast<uint16_t>(0x200 + host), 0x100 + card, 20000);
                    copied += answer.answered && answer.result == 0 ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& thread : cafe_pc) thread.join();
    ASSERT_EQ(copied.load(), kSwitchedOff * kCardsEach) << "the café PC's copies fill the store";
    for (const uint32_t host : {21u, 22u, 23u}) {
        SCOPED_TRACE(host);
        DriverPc pc("127.0.0." + std::to_string(host));
        ASSERT_TRUE(pc.ok());
        const DriverPc::DeviceAnswer answer = pc.ask_device(static_cast<uint16_t>(0x40 + host), 0, 20000);
        ASSERT_TRUE(answer.answered) << pc.error();
        EXPECT_EQ(answer.result, 0u) << "a registered PC's new card answered \"no driver\"";
        ASSERT_EQ(answer.files.size(), 1u);
        const auto got = pc.fetch(answer.files[0]);
        EXPECT_TRUE(got && *got == driver_) << pc.error();
    }
    // The copy dropped for the first PC's is logged with whose place it was and why.
    EXPECT_TRUE(support::eventually([&] {
        return support::names_a_give_way_why(
            server_.log(), " given up for a copy for 127.0.0.21 by the rule of who gives way (ustd/fair_shares.h): ", "");
    }, std::chrono::seconds(20))) << server_.log();
}

// PC .21 asks for a card whose copy cannot be written whole: the local store's disk is full
// (a tmpfs of its own, where the test may mount one), or a folder takes the driver file's place.
// It is answered "no driver" and nothing of the copy stays. With room again, PC .22 asks for the
// same card: a whole copy is made and its file fetched whole; so is .21's next request.
TEST_F(PnpBootE2E, copy_not_written_whole_is_answered_without_a_driver) {
    net_.reset();
    server_.stop_cleanly();
    // A driver larger than the room the full disk leaves (16 KiB): the index files still fit.
    driver_.resize(48 * 1024);
    for (size_t i = 0; i < driver_.size(); ++i) driver_[i] = static_cast<char>(i * 11 + 3);
    ASSERT_TRUE(peers::write_official_driver_store(server_.dir.path(), driver_));
    const std::string lpnp = server_.dir.file("LPNP");
    if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", lpnp.c_str(), "tmpfs", 0, "size=2m") == 0) {
        mounted_ = lpnp;
    }
    ASSERT_NO_FATAL_FAILURE(server_.start("third"));
    net_ = std::make_unique<orvtest::ServerNet>();
    ASSERT_TRUE(net_->join_child());
    auto folder_of = [&](uint16_t card) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "3333%04X000000", card);
        return lpnp + "/6.1_x64/" + tag;
    };
    const std::string filler = lpnp + "/filler";
    const struct {
        const char* name;
        uint16_t card;
        bool needs_tmpfs;
        std::function<bool()> fail;
        std::function<void()> room;
    } cases[] = {
        {"the disk full", 0x41, true,
         [&] {
             // All but 16 KiB taken.
             struct statvfs st {};
             if (::statvfs(lpnp.c_str(), &st) != 0) return false;
             const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
             if (free < 64 * 1024) return false;
             std::ofstream out(filler, std::ios::binary);
             const std::string block(4096, 'f');
             for (uint64_t left = free - 16 * 1024; left >= block.size(); left -= block.size()) out << block;
             return static_cast<bool>(out);
         },
         [&] { std::filesystem::remove(filler); }},
        {"a folder in the driver file's place", 0x42, false,
         [&] { return std::filesystem::create_directories(folder_of(0x42) + "/e1.sys"); },
         [&] {
             std::error_code ec;
             std::filesystem::remove_all(folder_of(0x42) + "/e1.sys", ec);
         }},
    };
    DriverPc a("127.0.0.21"), b("127.0.0.22");
    ASSERT_TRUE(a.ok() && b.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_tmpfs && mounted_.empty()) {
            std::printf("skipped \"%s\": no tmpfs of a private mount namespace here\n", c.name);
            continue;
        }
        ASSERT_TRUE(c.fail());
        const DriverPc::DeviceAnswer failed = a.ask_device(c.card, 0);
        ASSERT_TRUE(failed.answered) << a.error();
        EXPECT_EQ(failed.result, 1u) << "answered with a copy whose file was not written";
        EXPECT_FALSE(std::filesystem::exists(folder_of(c.card) + "/e1.sys") &&
                     std::filesystem::is_regular_file(folder_of(c.card) + "/e1.sys"));
        c.room();
        for (DriverPc* pc : {&b, &a}) {
            const DriverPc::DeviceAnswer answer = pc->ask_device(c.card, 0);
            ASSERT_TRUE(answer.answered) << pc->error();
            ASSERT_EQ(answer.result, 0u);
            ASSERT_EQ(answer.files.size(), 1u);
            const auto got = pc->fetch(answer.files[0]);
            EXPECT_TRUE(got && *got == driver_) << pc->error();
        }
    }
}

// The official store lists a file it does not hold (rt640.cat beside e1.sys). PCs .21 and .22
// ask for two cards of that package, twice each: every answer names the driver, its file comes
// whole, and the lack is logged once.
TEST_F(PnpBootE2E, file_the_official_store_lacks_is_left_out_of_the_driver) {
    net_.reset();
    server_.stop_cleanly();
    server_.dir.write("PNP/6.1_x64/PnpSecond.xml",
                      "<PNPInfoSecond><SecondIndex><ID>8</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>"
                      "e1</ServerName><GroupName>g</GroupName><SysFileName><FileName>e1.sys</FileName>"
                      "<FileName>rt640.cat</FileName></SysFileName></DevInfor></SecondIndex></PNPInfoSecond>");
    ASSERT_NO_FATAL_FAILURE(server_.start("third"));
    net_ = std::make_unique<orvtest::ServerNet>();
    ASSERT_TRUE(net_->join_child());
    DriverPc a("127.0.0.21"), b("127.0.0.22");
    ASSERT_TRUE(a.ok() && b.ok());
    for (int round = 0; round < 2; ++round) {
        for (auto [pc, card] : {std::pair{&a, uint16_t{0x51}}, std::pair{&b, uint16_t{0x52}}}) {
            SCOPED_TRACE(card);
            const DriverPc::DeviceAnswer answer = pc->ask_device(card, 0);
            ASSERT_TRUE(answer.answered) << pc->error();
            ASSERT_EQ(answer.result, 0u) << "a driver lacking a file the store does not hold was refused";
            ASSERT_EQ(answer.files.size(), 1u);
            const auto got = pc->fetch(answer.files[0]);
            EXPECT_TRUE(got && *got == driver_) << pc->error();
        }
    }
    ASSERT_TRUE(server_.log_shows("rt640.cat"));
    server_.stop_cleanly();
    const std::string log = server_.log();
    size_t lines = 0;
    for (size_t at = log.find("rt640.cat"); at != std::string::npos; at = log.find("rt640.cat", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

// The official store lists the driver's file but does not hold it: PC .21 is answered "no
// driver", and no copy is made or entered in the local store's index. Once the file comes, the
// next request makes a whole copy and the PC fetches it.
TEST_F(PnpBootE2E, driver_without_any_file_in_the_official_store_is_not_copied) {
    net_.reset();
    server_.stop_cleanly();
    std::filesystem::remove(server_.dir.file("PNP/6.1_x64/e1.sys"));
    ASSERT_NO_FATAL_FAILURE(server_.start("third"));
    net_ = std::make_unique<orvtest::ServerNet>();
    ASSERT_TRUE(net_->join_child());
    const std::string folder = server_.dir.file("LPNP/6.1_x64/33330061000000");
    const std::string vendev = std::to_string(0x33330061u);
    DriverPc a("127.0.0.21");
    ASSERT_TRUE(a.ok());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const DriverPc::DeviceAnswer empty = a.ask_device(0x61, 0);
        ASSERT_TRUE(empty.answered) << a.error();
        EXPECT_EQ(empty.result, 1u) << "answered with a driver copy that holds none of its files";
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(server_.dir.read("LPNP/6.1_x64/PnpFirst.xml").find(vendev), std::string::npos);
    }

    server_.dir.write("PNP/6.1_x64/e1.sys", driver_);
    const DriverPc::DeviceAnswer answer = a.ask_device(0x61, 0);
    ASSERT_TRUE(answer.answered) << a.error();
    ASSERT_EQ(answer.result, 0u) << server_.log();
    ASSERT_EQ(answer.files.size(), 1u);
    const auto got = a.fetch(answer.files[0]);
    EXPECT_TRUE(got && *got == driver_) << a.error();
    EXPECT_NE(server_.dir.read("LPNP/6.1_x64/PnpFirst.xml").find(vendev), std::string::npos);
}

}  // namespace
