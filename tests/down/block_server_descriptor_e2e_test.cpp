// The real server program at a low descriptor limit, its block server asked for a block of every
// file of as many packages as the upload cache holds: each file it serves stays open in the
// package's cache of open files. Those files take descriptors only within the reserve the TCP
// links obey: the local console, an agent's log-in and the block server are still served
// afterwards, and the server keeps the reserve free.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "down_test_kit.h"
#include "net/net_server_fixture.h"
#include "peers/block_peer_standin.h"
#include "pkgidx/pkg_idx_file.h"

namespace {

using namespace netserver;
using namespace down_test;

constexpr uint32_t kFirstPkg = 20001;
constexpr uint32_t kVer = 3;
constexpr int kPackages = 5;         // the upload cache's default package count
constexpr int kFilesPerPackage = 70;  // more than a package keeps open
constexpr rlim_t kLimit = 256;
constexpr rlim_t kReserve = kLimit / 4;  // a limit at or below the configured reserve keeps a quarter

class BlockServerDescriptorE2E : public NetServerE2E {
protected:
    // kPackages packages on drive D, each of kFilesPerPackage one-block files, and their records.
    void prepare_packages() {
        dir_.write("orvandel.ini", orvtest::ServerIni{.sections = "[Drives]\nD=" + dir_.file("drives/D") + "\n"}.text());
        std::string sql = down_test::pkg_info_table_sql();
        for (int p = 0; p < kPackages; ++p) {
            const uint32_t id = kFirstPkg + static_cast<uint32_t>(p);
            const std::string folder = dir_.file("drives/D/games/p" + std::to_string(p));
            for (int f = 0; f < kFilesPerPackage; ++f) {
                write_file(folder + "/f" + std::to_string(f) + ".bin",
                           random_bytes(static_cast<uint32_t>(p * 1000 + f), 100));
            }
            pkt::pkgidx::PkgIdxHead index = build_index(folder);
            index.package_id = id;
            index.version = kVer;
            ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(folder + "/cyqndspkg.idx", index));
            blocks_[p] = static_cast<uint32_t>(index.blocks.size());
            sql += "insert into pkg_info values (" + std::to_string(id) + ", 'p" + std::to_string(p) +
                   "', 0, 1, 1, '', '', '', 3, 3, 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, 1, 'D:\\games\\p" +
                   std::to_string(p) + "', 0);";
        }
        std::filesystem::create_directories(dir_.file("data"));
        ASSERT_EQ(test_server_.sqlite(sql), "");
    }

    uint32_t blocks_[kPackages] = {};
};

// A peer bar server binds every package the upload cache holds and asks a block of each file:
// the files it opens leave the reserve free, giving way to each other, every block is served, and
// the console, an agent and the block server are served after.
TEST_F(BlockServerDescriptorE2E, package_files_a_peer_opens_leave_the_reserve_free) {
    ASSERT_NO_FATAL_FAILURE(prepare_packages());
    write_config("");
    ASSERT_NO_FATAL_FAILURE(start("files"));
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = kLimit;
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr), 0);
    std::printf("the idle server holds %d descriptors\n", ProcFigures::open_descriptors(pid_));

    // The peer's links, one a package, bound first; then a block of every file, package by package.
    std::vector<std::unique_ptr<peers::BlockPeerStandin>> peers;
    for (int p = 0; p < kPackages; ++p) {
        auto peer = std::make_unique<peers::BlockPeerStandin>();
        uint8_t result = 9;
        uint32_t reason = 9;
        ASSERT_TRUE(peer->connect(config_.bsp2p_port, "127.0.0.2", 2000)) << tail(log_text());
        ASSERT_TRUE(peer->bind(kFirstPkg + static_cast<uint32_t>(p), kVer, 2, result, reason)) << tail(log_text());
        ASSERT_EQ(result, 0) << "package " << p << ", reason " << reason;
        peers.push_back(std::move(peer));
    }
    size_t asked = 0, answered = 0;
    int most_held = 0;
    for (int p = 0; p < kPackages; ++p) {
        std::vector<uint32_t> all(blocks_[p]);
        for (uint32_t b = 0; b < blocks_[p]; ++b) all[b] = b;
        std::vector<peers::BlockPeerStandin::Answer> answers;
        static_cast<void>(peers[p]->query_blocks(all, answers));  // a block refused gets no answer
        asked += all.size();
        for (const auto& a : answers) answered += a.result == 0 ? 1 : 0;
        most_held = std::max(most_held, ProcFigures::open_descriptors(pid_));
    }
    std::printf("%zu of %zu blocks answered; the server held up to %d descriptors\n", answered, asked, most_held);
    // The packages' files give way to each other: every block is served.
    EXPECT_EQ(answered, asked) << tail(log_text());
    EXPECT_LE(most_held, static_cast<int>(kLimit - kReserve)) << "package files ate into the reserve";
    expect_console_agent_and_block_server_served("after the blocks", kFirstPkg, kVer);
    EXPECT_TRUE(alive()) << tail(test_server_.log());
    stop();
}

}  // namespace
