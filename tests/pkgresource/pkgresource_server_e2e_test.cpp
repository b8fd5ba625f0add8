// A package updated end to end on the real server program, in its own network namespace: a
// stand-in console logs the bar into the stand-in cloud (gateway, data server, package source)
// and starts the update of a cloud package; the package source answers the index and the
// download list, a stand-in block server serves the blocks. The files land equal to the source,
// data.db holds the new version, the package source hears status 2 then 3, the data server a
// download report, and the console gets a progress list every second and the update-log lines
// 0, 1, 2. Killed with SIGKILL half-way, the server queues the package again at its restart and
// finishes it. A drive without room fails the update with "磁盘空间不足".
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "down/down_test_kit.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "peers/block_server_standin.h"
#include "peers/data_server_standin.h"
#include "peers/gateway_standin.h"
#include "peers/package_source_standin.h"
#include "pkgidx/pkg_idx_file.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"

namespace {

using namespace std::chrono_literals;
using peers::ConsoleBody;
using peers::ConsoleReader;
using peers::ConsoleStandin;

constexpr uint32_t kPkg = 60321;
constexpr uint32_t kVer = 9;
constexpr uint32_t kLoginIdc = pkt::bsbv::kLoginIdc;
constexpr uint32_t kDownOption = pkt::bsbv::kUpdatePkgDownLoadOptionInfo;
constexpr uint32_t kProgress = pkt::bsbv::kQueryPkgDownLoadParamInfo | pkt::bsbv::kAckBit;
constexpr uint32_t kUpdateLog = pkt::bsbv::kNotifyPkgUpdateLogInfo;

bool eventually(const std::function<bool()>& done, int seconds = 60) {
    return support::eventually(done, std::chrono::seconds(seconds), 50ms);
}

struct ProgressItem {
    uint32_t pkg_id = 0, status = 0;
    std::string message;
    uint32_t words[12] = {};
};

// What the console saw: progress lists (address and items) and update-log lines (code, bytes,
// reason), read on a thread of their own while the server runs.
class ConsoleWatch {
public:
    explicit ConsoleWatch(ConsoleStandin& console) : console_(console) {
        thread_ = std::thread([this] { run(); });
    }
    ~ConsoleWatch() {
        on_ = false;
        thread_.join();
    }
    std::vector<std::vector<ProgressItem>> lists() { std::lock_guard<std::mutex> g(m_); return lists_; }
    std::vector<uint32_t> addresses() { std::lock_guard<std::mutex> g(m_); return addresses_; }
    std::vector<std::tuple<uint32_t, uint64_t, std::string>> logs() { std::lock_guard<std::mutex> g(m_); return logs_; }
    bool has_log(uint32_t code) {
        for (const auto& l : logs()) {
            if (std::get<0>(l) == code) return true;
        }
        return false;
    }

private:
    void run() {
        std::vector<char> p;
        while (on_) {
            if (!console_.read_packet(p)) continue;
            const uint32_t cmd = ConsoleStandin::cmd_of(p);
            ConsoleReader r(p);
            std::lock_guard<std::mutex> g(m_);
            if (cmd == kProgress) {
                const uint32_t address = r.u32();
                // A main server's local sync list comes relayed through its own client: not this
                // queue's.
                if (r.u32() != 0) continue;
                addresses_.push_back(address);
                std::vector<ProgressItem> list(r.u32());
                for (ProgressItem& item : list) {
                    item.pkg_id = r.u32();
                    item.status = r.u32();
                    item.message = r.text();
                    for (uint32_t& w : item.words) w = r.u32();
                }
                EXPECT_TRUE(r.ok() && r.at_end());
                lists_.push_back(list);
            } else if (cmd == kUpdateLog) {
                // Package id, 0, 0, the code, the bytes high then low, the reason, an empty text.
                const uint32_t pkg = r.u32(), v2 = r.u32(), v3 = r.u32(), code = r.u32();
                const uint64_t high = r.u32();
                const uint64_t bytes = (high << 32) | r.u32();
                std::string reason = r.text();
                const std::string text = r.text();
                EXPECT_TRUE(pkg == kPkg && v2 == 0 && v3 == 0 && text.empty() && r.ok() && r.at_end());
                logs_.emplace_back(code, bytes, reason);
            }
        }
    }
    ConsoleStandin& console_;
    std::atomic<bool> on_{true};
    std::mutex m_;
    std::vector<std::vector<ProgressItem>> lists_;                   // guarded by m_
    std::vector<uint32_t> addresses_;                                // guarded by m_
    std::vector<std::tuple<uint32_t, uint64_t, std::string>> logs_;  // guarded by m_
    std::thread thread_;
};

// How the server is ended half-way through a download.
enum class Interruption { kSigkill, kSigterm };

class PkgUpdateE2E : public bv_server::ServerFixture {
protected:
    void interrupt_mid_download_then_restart(Interruption how);
    // The restart pass updates the package in D:\games\road while package 60322 (inner) lies at
    // other_folder, its files in road/inner.
    void update_beside_another_package(const std::string& other_folder, bool stale_goes,
                                       const std::string& log, const std::string& told);

    void SetUp() override {
        gateway_port_ = orvtest::free_loopback_port();
        ASSERT_NE(gateway_port_, 0);
        test_server_.options.gateway_port = gateway_port_;
        ServerFixture::SetUp();
        if (HasFatalFailure()) return;
        // No room kept free beyond a download: the test drive shares whatever disk the machine has.
        write_ini("[Disk]\nKeepFreeMB=0\n");
        std::filesystem::create_directories(dir_.file("drives/D/games"));
        // About 3 MB in twelve files.
        src_ = dir_.file("src");
        for (int i = 0; i < 12; ++i) {
            down_test::write_file(src_ + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                                  down_test::random_bytes(700 + i, 40000 + i * 40000));
        }
        index_ = down_test::build_index(src_);
        index_.package_id = kPkg;
        index_.version = kVer;
        ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(dir_.file("new.idx"), index_));
        // The cloud package, not here yet.
        std::filesystem::create_directories(dir_.file("data"));
        ASSERT_EQ(
            sqlite(down_test::pkg_info_table_sql() +
                   "insert into pkg_info values (" +
                   std::to_string(kPkg) + ", 'road', 0, 1, 1, '', '', '', " + std::to_string(kVer) +
                   ", 0, 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, 0, '', 0);"),
            "");
    }

    void write_ini(const std::string& sections) {
        dir_.write("orvandel.ini",
                   orvtest::ServerIni{.local_ip = "127.0.0.1",
                                      .sections = "[Drives]\nD=" + dir_.file("drives/D") + "\n" + sections}
                       .text());
    }

    // The server on a drive of 16 MiB of its own (a tmpfs in a mount namespace of the server's; the
    // download is about 3 MB) with `sections` in its orvandel.ini, the cloud up and the console's
    // download of the package sent, watched from before it was sent. `watch` stays empty when the
    // test failed or skipped (this machine gives no mount namespace).
    void ask_download_on_small_drive(const std::string& sections, ConsoleStandin& console,
                                     std::unique_ptr<ConsoleWatch>& watch) {
        write_ini(sections);
        const std::string drive = dir_.file("drives/D");
        before_exec_ = [drive] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=16m") == 0 &&
                   std::filesystem::create_directories(drive + "/games");
        };
        ASSERT_NO_FATAL_FAILURE(launch("full"));
        if (!notify_->wait_ready()) {
            int status = -1;
            if (server_->wait_exit(1000, status) && status == 125) GTEST_SKIP() << "no mount namespace here";
            FAIL() << dir_.read(out_);
        }
        ASSERT_TRUE(net_.join_child());
        ASSERT_NO_FATAL_FAILURE(bring_up_cloud(console));
        auto watching = std::make_unique<ConsoleWatch>(console);
        ASSERT_TRUE(console.send_packet(kDownOption, ConsoleBody().u32(kPkg).u32(0).u32(3).text("D:\\games\\road")));
        watch = std::move(watching);
    }

    // The server started in the test's current network namespace (a restart after a kill).
    void start_in_same_network(const std::string& name) {
        server_->set_own_network(false);
        ASSERT_NO_FATAL_FAILURE(launch(name));
        ASSERT_TRUE(notify_->wait_ready()) << dir_.read(out_);
    }

    // The stand-in cloud in the server's network, the bar logged in, the package source link up.
    // external: the address the package source names for this server (empty: none, so no node
    // test and no node report).
    void bring_up_cloud(ConsoleStandin& console, const std::string& external = "") {
        ASSERT_TRUE(ustd::net::asio::tcp_init());
        ASSERT_TRUE(ustd::net::asio::udp_init());
        net_up_ = true;
        blocks_ = std::make_unique<peers::BlockServerStandin>(peers::LocalBlockSource(src_, index_));
        const uint16_t block_port = blocks_->start();
        ASSERT_NE(block_port, 0);
        source_ = std::make_unique<peers::PackageSourceStandin>();
        source_->serve_package(kPkg, kVer, down_test::read_file(dir_.file("new.idx")), block_port);
        source_->set_external_address(external);
        const uint16_t source_port = source_->start();
        ASSERT_NE(source_port, 0);
        data_server_ = std::make_unique<peers::DataServerStandin>();
        probe_ = std::make_unique<peers::DataServerProbe>(3);
        const uint16_t port = peers::start_with_probe(*data_server_, *probe_);
        ASSERT_NE(port, 0);
        data_server_->set_package_source("127.0.0.1", source_port);
        data_server_->set_upload_params(7, true);  // link reports on
        pkt::bsgif::SvrNodeInfo item;
        item.port = port;
        item.value3 = 1;
        item.address = "127.0.0.1";
        gateway_ = std::make_unique<peers::GatewayStandin>(5, std::vector<pkt::bsgif::SvrNodeInfo>{item});
        ASSERT_EQ(gateway_->start(gateway_port_), gateway_port_);
        ASSERT_NO_FATAL_FAILURE(console_login(console));
        ASSERT_TRUE(eventually([&] { return data_server_->accepted() >= 1; })) << dir_.read(out_);
        ASSERT_TRUE(console.send_packet(kLoginIdc, ConsoleBody().text("bar001").text("secret").u32(1)));
        ASSERT_NO_FATAL_FAILURE(wait_source_login(1));
    }

    void wait_source_login(size_t logins) {
        ASSERT_TRUE(eventually([&] { return source_->logins().size() >= logins; })) << dir_.read(out_);
    }

    void TearDown() override {
        if (server_ && server_->pid() > 0) {
            server_->signal(SIGTERM);
            int status = -1;
            EXPECT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        }
        if (gateway_) gateway_->stop();
        gateway_.reset();
        probe_.reset();
        if (data_server_) data_server_->stop();
        data_server_.reset();
        if (source_) source_->stop();
        source_.reset();
        if (blocks_) blocks_->stop();
        blocks_.reset();
        if (net_up_) {
            ustd::net::asio::tcp_release();
            ustd::net::asio::udp_release();
        }
    }

    // The package source's status reports for the package, as (status, version), in order.
    std::vector<std::pair<uint32_t, uint32_t>> source_states() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& list : source_->status_lists()) {
            for (const auto& item : list) {
                if (item.pkg_id == kPkg) out.emplace_back(item.status, item.version);
            }
        }
        return out;
    }

    std::string row() {
        return sqlite("select pkg_local_version, pkg_down_status, pkg_down_path from pkg_info where pkg_id = " +
                      std::to_string(kPkg) + ";");
    }

    uint16_t gateway_port_ = 0;
    bool net_up_ = false;
    std::string src_;
    pkt::pkgidx::PkgIdxHead index_;
    std::unique_ptr<peers::BlockServerStandin> blocks_;
    std::unique_ptr<peers::PackageSourceStandin> source_;
    std::unique_ptr<peers::DataServerStandin> data_server_;
    std::unique_ptr<peers::DataServerProbe> probe_;
    std::unique_ptr<peers::GatewayStandin> gateway_;
};

TEST_F(PkgUpdateE2E, console_starts_update_files_land_and_everyone_hears) {
    // Peer-to-peer on: the package source link asks its external address and tests the block
    // server there, which it reaches on loopback, so its node report goes out and the status
    // reports follow from then on.
    ASSERT_EQ(sqlite("create table bar_param_info(key text, value text);"
                     "insert into bar_param_info values ('p2p_enable', '1');"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("road"));
    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(bring_up_cloud(console, "127.0.0.1"));
    ASSERT_TRUE(eventually([&] { return !source_->node_reports().empty(); })) << dir_.read(out_);
    ConsoleWatch watch(console);
    // The link-report switch arrives with the upload parameters after the data server's log-in.
    ASSERT_TRUE(eventually([&] {
        const auto got = data_server_->received();
        return std::count(got.begin(), got.end(), pkt::lsvsbsibs::kQueryP2PUploadParamInfo) >= 1;
    })) << dir_.read(out_);
    ASSERT_TRUE(console.send_packet(kDownOption, ConsoleBody().u32(kPkg).u32(0).u32(3).text("D:\\games\\road")));
    // Once the head part is in, the block source comes back with the next source list, a minute
    // after the blocks began.
    ASSERT_TRUE(eventually([&] { return watch.has_log(2) || watch.has_log(3); }, 180)) << dir_.read(out_);

    EXPECT_EQ(std::system(("diff -r " + src_ + " " + dir_.file("drives/D/games/road") + " -x cyqndspkg.idx").c_str()),
              0);
    pkt::pkgidx::PkgIdxHead saved;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(dir_.file("drives/D/games/road/cyqndspkg.idx"), saved));
    EXPECT_EQ(saved, index_);
    EXPECT_EQ(row(), std::to_string(kVer) + "|1|D:\\games\\road\n");
    // The package source hears the package's status 2 (downloading), then 3 (finished).
    ASSERT_TRUE(eventually([&] {
        const auto states = source_states();
        const auto two = std::find(states.begin(), states.end(), std::make_pair(2u, kVer));
        const auto three = std::find(states.begin(), states.end(), std::make_pair(3u, kVer));
        return two != states.end() && three != states.end() && two < three;
    }, 20)) << dir_.read(out_);
    ASSERT_TRUE(eventually([&] {
        const auto got = data_server_->received();
        return std::count(got.begin(), got.end(), pkt::lsvsbsibs::kReportDownLoadInfo) == 1;
    }, 10));
    // One link report: bar, package, version, times, KiB, and the block server's record (kind 0,
    // 127.0.0.1, its KiB in the low word of the 64-bit number).
    ASSERT_TRUE(eventually([&] { return !data_server_->link_reports().empty(); }, 10)) << dir_.read(out_);
    const auto reports = data_server_->link_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].values[0], 4242u);
    EXPECT_EQ(reports[0].values[1], kPkg);
    EXPECT_EQ(reports[0].values[2], kVer);
    EXPECT_GE(reports[0].values[3], reports[0].values[4]);  // download time, then preparation time
    EXPECT_GT(reports[0].values[5], 0u);
    ASSERT_EQ(reports[0].records.size(), 1u);
    const uint32_t want_record[5] = {0, 0x7F000001u, 0, reports[0].records[0].values[3], 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reports[0].records[0].values[i], want_record[i]) << i;
    EXPECT_GT(reports[0].records[0].values[5], 0u);

    // Update-log lines 0, 1 (with the bytes to fetch), 2.
    const auto logs = watch.logs();
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(std::get<0>(logs[0]), 0u);
    EXPECT_EQ(std::get<0>(logs[1]), 1u);
    EXPECT_EQ(std::get<0>(logs[2]), 2u);
    uint64_t total = 0;
    for (const auto& e : index_.entries) total += e.size();
    EXPECT_GT(std::get<1>(logs[1]), 0u);
    EXPECT_LE(std::get<1>(logs[1]), total);

    // Progress once a second, with this server's address; the package's items read in order:
    // the last one says finished with nothing missing, and the bytes to fetch are the middle
    // line's.
    ASSERT_TRUE(eventually([&] {
        for (const auto& list : watch.lists()) {
            for (const auto& item : list) {
                if (item.pkg_id == kPkg && item.status == 5) return true;
            }
        }
        return false;
    }, 10));
    const auto lists = watch.lists();
    EXPECT_GE(lists.size(), 2u);
    for (uint32_t a : watch.addresses()) EXPECT_EQ(a, 0x7F000001u);
    bool saw_finished = false;
    for (const auto& list : lists) {
        for (const auto& item : list) {
            if (item.pkg_id != kPkg || item.status != 5) continue;
            saw_finished = true;
            EXPECT_EQ(item.words[0], index_.blocks.size());
            EXPECT_EQ(item.words[2], 0u);  // blocks missing
            EXPECT_EQ((uint64_t{item.words[5]} << 32) | item.words[6], std::get<1>(logs[1]));
            EXPECT_EQ(item.words[7], 0u);  // bytes missing
            EXPECT_EQ(item.words[8], 0u);
        }
    }
    EXPECT_TRUE(saw_finished);
    // Released after its finished list: later lists are empty.
    ASSERT_TRUE(eventually([&] { const auto l = watch.lists(); return !l.empty() && l.back().empty(); }, 10));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A cloud package whose index names its files in GBK, downloaded into a folder with a Chinese
// name: on this machine's disk every folder and file carries its UTF-8 name (what `ls` shows),
// the saved index still lists the GBK names the PCs read, and the record keeps the GBK path.
TEST_F(PkgUpdateE2E, chinese_names_land_as_utf8_on_disk_and_stay_gbk_in_the_index) {
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    // The stand-in block server reads each index name as a file name, so the cloud's files sit
    // under their GBK bytes here. Literals of this program are GBK.
    const struct {
        std::string gbk;     // the name in the index
        std::string native;  // the name expected on this machine's disk
        std::string bytes;
    } files[] = {
        {"\\存档\\第一关.dat", utf8(u8"存档/第一关.dat"), down_test::random_bytes(31, 90000)},
        {"\\说明.txt", utf8(u8"说明.txt"), "read me"},
        {"\\bin\\乗.exe", utf8(u8"bin/乗.exe"), down_test::random_bytes(32, 40000)},  // trail byte '\\'
    };
    src_ = dir_.file("src_gbk");
    for (const auto& f : files) {
        std::string path = f.gbk;
        for (size_t i = 0; i < path.size(); ++i) {
            if (static_cast<unsigned char>(path[i]) >= 0x81) ++i;  // a GBK character of two bytes
            else if (path[i] == '\\') path[i] = '/';
        }
        down_test::write_file(src_ + path, f.bytes);
    }
    index_ = down_test::build_index(src_);
    index_.package_id = kPkg;
    index_.version = kVer;
    ASSERT_TRUE(pkt::pkgidx::save_pkg_idx(dir_.file("new.idx"), index_));
    ASSERT_NO_FATAL_FAILURE(start("chinese"));
    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(bring_up_cloud(console));
    ConsoleWatch watch(console);
    const std::string folder = "D:\\games\\游戏";
    ASSERT_TRUE(console.send_packet(kDownOption, ConsoleBody().u32(kPkg).u32(0).u32(3).text(folder)));
    ASSERT_TRUE(eventually([&] { return watch.has_log(2) || watch.has_log(3); }, 250)) << dir_.read(out_);
    EXPECT_TRUE(watch.has_log(2)) << dir_.read(out_);

    const std::string native = dir_.file("drives/D/games/" + utf8(u8"游戏"));
    std::vector<std::string> listed;  // as `ls -R` shows them, below the package folder
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_.file("drives/D/games"), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        listed.push_back(std::filesystem::relative(it->path(), dir_.file("drives/D/games")).string());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{utf8(u8"游戏"), utf8(u8"游戏/bin"), utf8(u8"游戏/bin/乗.exe"),
                                                utf8(u8"游戏/cyqndspkg.idx"), utf8(u8"游戏/存档"),
                                                utf8(u8"游戏/存档/第一关.dat"), utf8(u8"游戏/说明.txt")}));
    for (const auto& f : files) EXPECT_EQ(down_test::read_file(native + "/" + f.native), f.bytes) << f.native;
    pkt::pkgidx::PkgIdxHead saved;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(native + "/cyqndspkg.idx", saved));
    EXPECT_EQ(saved, index_);
    EXPECT_EQ(row(), std::to_string(kVer) + "|1|" + folder + "\n");
    ASSERT_NO_FATAL_FAILURE(stop());
}

// A package whose stored folder shares the disk with another package's, updated by the restart
// pass: the comparison cleans the package folder of what the new index does not name, but never
// what the other package uses. A package inside the folder keeps its folder, files and resume
// files (the rest that the index does not name goes); a package at a folder around it (or the
// same) leaves the folder uncleaned. A line of the log names the package that keeps what, and the
// console is told as a note of the update log.
void PkgUpdateE2E::update_beside_another_package(const std::string& other_folder, bool stale_goes,
                                                 const std::string& log, const std::string& told) {
    const std::string road = dir_.file("drives/D/games/road");
    // The road was being updated into D:\games\road when the server stopped; the other package is
    // installed and current.
    ASSERT_EQ(
        sqlite("update pkg_info set pkg_down_status = 1, pkg_down_path = 'D:\\games\\road';"
               "insert into pkg_info values (60322, 'inner', 0, 1, 1, '', '', '', 3, 3, 0, 0, 0, 0, 0, 5, "
               "0, '', '', '', 0, 0, 0, 1, '" +
               other_folder + "', 0);"),
        "");
    const std::vector<std::string> other_files = {"inner/game.exe", "inner/save/slot1.dat",
                                                  "inner/big.bin.nm!"};
    for (const auto& f : other_files) down_test::write_file(road + "/" + f, "other package's " + f);
    down_test::write_file(road + "/old/stale.txt", "not in the road's new index");

    ASSERT_NO_FATAL_FAILURE(start("beside"));
    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(bring_up_cloud(console));
    ConsoleWatch watch(console);
    ASSERT_TRUE(eventually([&] { return row() == std::to_string(kVer) + "|1|D:\\games\\road\n"; }, 240))
        << dir_.read(out_);
    // The console is told what the clean-up kept, as a note of the update log.
    ASSERT_TRUE(eventually([&] { return watch.has_log(8); })) << dir_.read(out_);
    for (const auto& [code, bytes, reason] : watch.logs()) {
        if (code == 8) {
            EXPECT_EQ(reason, told);
        }
    }

    EXPECT_EQ(std::system(("diff -r " + src_ + " " + road + " -x cyqndspkg.idx -x inner -x old").c_str()), 0);
    for (const auto& f : other_files) {
        EXPECT_EQ(down_test::read_file(road + "/" + f), "other package's " + f) << f;
    }
    EXPECT_EQ(std::filesystem::exists(road + "/old/stale.txt"), !stale_goes);
    EXPECT_NE(dir_.read(out_).find(log), std::string::npos) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());
}

TEST_F(PkgUpdateE2E, cleaning_the_folder_keeps_a_package_folder_inside_it) {
    update_beside_another_package("D:\\games\\road\\inner", true,
                                  "keeps D:\\games\\road\\inner of package 60322 (inner)",
                                  "下载路径D:\\games\\road中有游戏[60322:inner]的目录，该目录已保留");
}

TEST_F(PkgUpdateE2E, cleaning_the_folder_leaves_it_when_another_package_holds_it) {
    update_beside_another_package("D:\\games", false,
                                  "not cleaned: package 60322 (inner) at D:\\games uses it",
                                  "下载路径D:\\games\\road在游戏[60322:inner]的目录中，未清理旧文件");
}

// Ends the server half-way through the download (the block server serves half the blocks),
// starts it again and lets the restart pass finish the package. A stop signal is a clean stop:
// status 0, no sanitizer report, and the running download is neither failed nor reported as
// failed on its way out.
void PkgUpdateE2E::interrupt_mid_download_then_restart(Interruption how) {
    ASSERT_NO_FATAL_FAILURE(start("first"));
    ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(bring_up_cloud(console));
    const uint32_t half = static_cast<uint32_t>(index_.blocks.size() / 2);
    blocks_->set_serve_limit(half);
    {
        ConsoleWatch first_watch(console);
        ASSERT_TRUE(
            console.send_packet(kDownOption, ConsoleBody().u32(kPkg).u32(0).u32(3).text("D:\\games\\road")));
        ASSERT_TRUE(eventually([&] { return blocks_->blocks_served() >= half; }, 180)) << dir_.read(out_);
        if (how == Interruption::kSigkill) {
            // Written blocks are marked, and whole files switched in, once their shared sync is
            // done: the crash comes after the first of them, which must survive it.
            const std::string target = dir_.file("drives/D/games/road");
            ASSERT_TRUE(eventually([&] {
                size_t marked = 0;
                down_test::wrong_marked_blocks(src_, target, &marked);
                if (marked > 0) return true;
                std::error_code ec;
                for (const auto& entry : std::filesystem::recursive_directory_iterator(src_, ec)) {
                    if (!entry.is_regular_file()) continue;
                    const std::string relative = std::filesystem::relative(entry.path(), src_).string();
                    if (relative == "cyqndspkg.idx") continue;
                    const std::string got = down_test::read_file(target + "/" + relative);
                    if (!got.empty() && got == down_test::read_file(entry.path().string())) return true;
                }
                return false;
            }, 60)) << dir_.read(out_);
            server_->kill();
        } else {
            ASSERT_NO_FATAL_FAILURE(stop());
            const std::string out = dir_.read(out_);
            EXPECT_NE(out.find("server stopped"), std::string::npos) << out;
            EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
            EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
            EXPECT_EQ(out.find("task failed"), std::string::npos) << out;
            EXPECT_FALSE(first_watch.has_log(3));
        }
    }
    console.disconnect();
    EXPECT_EQ(row(), "0|1|D:\\games\\road\n");

    blocks_->set_serve_limit(-1);
    const size_t logins = source_->logins().size();
    ASSERT_NO_FATAL_FAILURE(start_in_same_network("second"));
    ConsoleStandin again;
    ASSERT_NO_FATAL_FAILURE(console_login(again));
    ConsoleWatch watch(again);
    // The stored account logs in again by itself; the restart pass queued the package.
    ASSERT_NO_FATAL_FAILURE(wait_source_login(logins + 1));
    ASSERT_TRUE(eventually([&] { return watch.has_log(2) || watch.has_log(3); }, 180)) << dir_.read(out_);
    EXPECT_TRUE(watch.has_log(2));
    EXPECT_EQ(std::system(("diff -r " + src_ + " " + dir_.file("drives/D/games/road") + " -x cyqndspkg.idx").c_str()),
              0);
    EXPECT_EQ(row(), std::to_string(kVer) + "|1|D:\\games\\road\n");
    // Blocks fetched before the end were not fetched again in full.
    EXPECT_LT(blocks_->blocks_served(), half + index_.blocks.size());
    ASSERT_NO_FATAL_FAILURE(stop());
}

TEST_F(PkgUpdateE2E, sigkill_mid_download_then_restart_resumes_and_finishes) {
    interrupt_mid_download_then_restart(Interruption::kSigkill);
}

TEST_F(PkgUpdateE2E, stop_signal_mid_download_keeps_it_and_a_restart_resumes_it) {
    interrupt_mid_download_then_restart(Interruption::kSigterm);
}

// The game drive is a small file system of the server's own: the middle step finds no room.
TEST_F(PkgUpdateE2E, drive_without_room_fails_with_disk_full_and_queues_a_retry) {
    ConsoleStandin console;
    std::unique_ptr<ConsoleWatch> watching;
    // The default room kept free: 5 GiB, far beyond the drive.
    ask_download_on_small_drive("", console, watching);
    if (!watching) return;
    ConsoleWatch& watch = *watching;
    ASSERT_TRUE(eventually([&] { return watch.has_log(3); }, 60)) << dir_.read(out_);
    const auto logs = watch.logs();
    EXPECT_EQ(std::get<0>(logs.back()), 3u);
    EXPECT_EQ(std::get<2>(logs.back()), "磁盘空间不足");
    EXPECT_EQ(row(), "0|3|D:\\games\\road\n");
    // The failure is queued again for its retry: the progress shows the failed download (6, its
    // reason), then the package waiting again (0).
    ASSERT_TRUE(eventually([&] {
        bool failed = false;
        for (const auto& list : watch.lists()) {
            for (const auto& item : list) {
                if (item.pkg_id != kPkg) continue;
                if (item.status == 6) failed = item.message == "磁盘空间不足";
                if (failed && item.status == 0) return true;
            }
        }
        return false;
    }, 10));
    ASSERT_NO_FATAL_FAILURE(stop());
}

// orvandel.ini [Disk] KeepFreeMB=0: the same small drive has room for the download, which goes
// past the room check (the console hears the bytes it needs) instead of failing on it.
TEST_F(PkgUpdateE2E, keep_free_setting_lets_a_small_drive_take_the_download) {
    ConsoleStandin console;
    std::unique_ptr<ConsoleWatch> watching;
    ask_download_on_small_drive("[Disk]\nKeepFreeMB=0\n", console, watching);
    if (!watching) return;
    ConsoleWatch& watch = *watching;
    ASSERT_TRUE(eventually([&] { return watch.has_log(1) || watch.has_log(3); }, 60)) << dir_.read(out_);
    EXPECT_TRUE(watch.has_log(1)) << dir_.read(out_);
    EXPECT_FALSE(watch.has_log(3)) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());
}

}  // namespace
