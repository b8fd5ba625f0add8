// The real server program as a main server answers a stand-in boot loader and stand-in tools on
// its diskless UDP port: the three tool discovers, discover2 of an unknown PC (result 1), the
// boot loader read as "Boot\Boot.com" in pieces by a registered PC, and the registration of an
// address another PC holds (the row changed, checked with sqlite3).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "commudp/commudp_packet_io.h"
#include "kit/ScrambleBootFileData.h"
#include "diskmgr/crudini.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/boot_loader_standin.h"

namespace {

using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::LeBytes;
using peers::LeReader;
namespace commudp = pkt::commudp;

class BootRequestsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        test_server_.options.ini = orvtest::ServerIni{.local_ip = "127.0.0.1", .main_ip = "127.0.0.1"};
        ASSERT_TRUE(test_server_.prepare());
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        plain_ = std::string(3000, '\0');
        for (size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<char>(i * 5 + 3);
        std::string scrambled(plain_.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain_.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), plain_.size());
        dir_.write("pnp/boot/cy0.com", scrambled);
    }

    void start(const std::string& name) {
        test_server_.start(name);
        join_server_net();
    }
    // The server with PCs already in its database (see orvtest::TestServer::start_with_rows).
    void start_with_rows(const std::string& sql) {
        net_.reset();
        test_server_.start_with_rows(sql);
        join_server_net();
    }
    // The test thread joins the network of the server just started (nothing after a failed start).
    void join_server_net() {
        if (HasFatalFailure()) return;
        net_ = std::make_unique<orvtest::ServerNet>();
        ASSERT_TRUE(net_->join_child());
    }
    void stop() {
        net_.reset();
        test_server_.stop_cleanly();
    }
    std::string sqlite(const std::string& sql) {
        bool ok = false;
        const std::string out = diskmgr_test::run_command(
            "sqlite3 -batch " + diskmgr_test::shell_quote(dir_.file("data/data.db")) + " " + diskmgr_test::shell_quote(sql), &ok);
        return ok ? out : "sqlite3 failed";
    }
    BootAnswer ask(const std::string& from, uint32_t cmd, const std::string& body) {
        BootLoaderStandin pc(from);
        EXPECT_TRUE(pc.ok());
        EXPECT_TRUE(pc.send(900, cmd, body, 7, 9));
        BootAnswer a;
        EXPECT_TRUE(pc.receive(a)) << std::hex << cmd << "\n" << dir_.read(out_);
        return a;
    }

    orvtest::TestServer test_server_;
    orvtest::TempDir& dir_ = test_server_.dir;
    const std::string& out_ = test_server_.out;
    std::unique_ptr<orvtest::ServerNet> net_;
    std::string plain_;
};

TEST_F(BootRequestsE2E, tools_boot_loader_and_registration) {
    ASSERT_NO_FATAL_FAILURE(start("first"));
    EXPECT_EQ(ask("127.0.0.1", commudp::kUploaderDiscover, "").body, LeBytes().u32(914).bytes());
    EXPECT_EQ(ask("127.0.0.1", commudp::kDisklessServerDiscover, "").body, LeBytes().u32(904).bytes());
    EXPECT_EQ(ask("127.0.0.1", commudp::kToolDiscover, "").body, LeBytes().u32(915).bytes());
    const BootAnswer unknown = ask("127.0.0.99", commudp::kClientDiscover2,
                                   BootLoaderStandin::discover(std::string(6, '\x05'), 0, 2048));
    EXPECT_EQ(unknown.words[0], 7u);
    EXPECT_EQ(unknown.words[4], 1u);
    EXPECT_EQ(unknown.words[5], 9u);
    // A virtual discover from an address no PC is registered under: no answer, and a line that
    // names the address that asked.
    {
        BootLoaderStandin pc("127.0.0.99");
        ASSERT_TRUE(pc.send(900, commudp::kClientVirtualDiscover,
                            BootLoaderStandin::discover(std::string(6, '\x05'), 0, 2048), 7, 9));
        EXPECT_TRUE(test_server_.log_shows(
            "virtual discover from 127.0.0.99 not answered: no PC is registered at that address", 20))
            << dir_.read(out_);
        EXPECT_EQ(dir_.read(out_).find("[IP:0.0.0.0]"), std::string::npos) << dir_.read(out_);
    }
    ASSERT_NO_FATAL_FAILURE(stop());

    // Two registered PCs at 127.0.0.21 and 127.0.0.22.
    ASSERT_EQ(sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
                     "('pc21', '020000000021', 2130706453, 0, 19726338), ('pc22', '020000000022', 2130706454, 0, 0);"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("second"));
    {
        BootLoaderStandin pc("127.0.0.21");
        ASSERT_TRUE(pc.send(900, commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("Boot\\Boot.com")));
        BootAnswer a;
        ASSERT_TRUE(pc.receive(a)) << dir_.read(out_);
        EXPECT_EQ(a.body, LeBytes().fixed("Boot\\Boot.com", 64).u32(3000).bytes());
        ASSERT_TRUE(
            pc.send(900, commudp::kPnpReadFileData, BootLoaderStandin::read_file("Boot\\Boot.com", 0, 3000)));
        std::string got;
        for (uint32_t expected : {1280u, 1280u, 440u}) {
            ASSERT_TRUE(pc.receive(a));
            LeReader r(a.body);
            r.raw(64);
            r.u32();
            EXPECT_EQ(r.u32(), expected);
            got += a.body.substr(72);
        }
        EXPECT_EQ(got, plain_);
    }
    // The registration answer is a broadcast (its bytes are checked on loopback elsewhere); a
    // unicast request after it shows it was handled. pc22's card holds the address: the row
    // keeps it.
    {
        BootLoaderStandin pc("127.0.0.21");
        ASSERT_TRUE(
            pc.send(900, commudp::kClientRegAddr,
                    BootLoaderStandin::reg_addr(std::string("\x02\x00\x00\x00\x00\x33", 6), 0x7F000016)));
        ASSERT_TRUE(pc.send(900, commudp::kDisklessServerDiscover, ""));
        BootAnswer a;
        ASSERT_TRUE(pc.receive(a));
        EXPECT_EQ(a.words[1], commudp::kDisklessServerDiscover | commudp::kAckBit);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(sqlite("select client_mac from cs_client_info where client_ip = 2130706454;"), "020000000022");
}

// TMPDIR names a folder with a Chinese name for as long as this lives, so a server folder made
// after it lies inside one.
class ChineseTmpdir {
public:
    ChineseTmpdir() {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        std::string pattern =
            (std::filesystem::temp_directory_path() / reinterpret_cast<const char*>(u8"网吧服务器-XXXXXX"))
                .string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~ChineseTmpdir() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::optional<std::string> old_;
    std::string path_;
};

// The same server in a folder with a Chinese name (the base made after TMPDIR names it).
class BootNamesE2E : private ChineseTmpdir, public BootRequestsE2E {};

// A driver name that is no GBK text is refused with a line that shows its bytes (never taken for
// a missing file), a sound name that is absent is told with the native folder as it reads on
// disk, and the PC that asked is still served.
TEST_F(BootNamesE2E, names_without_a_native_form_are_shown_escaped_and_native_folders_as_they_are) {
    ASSERT_NE(dir_.path().find(reinterpret_cast<const char*>(u8"网吧服务器")), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
        "('pc21', '020000000021', 2130706453, 0, 0);"));
    EXPECT_EQ(
        ask("127.0.0.21", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("\xff\xfe.inf")).words[4],
        1u);
    EXPECT_EQ(
        ask("127.0.0.21", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("absent.inf")).words[4],
        1u);
    EXPECT_EQ(
        ask("127.0.0.21", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("Boot\\Boot.com")).body,
        LeBytes().fixed("Boot\\Boot.com", 64).u32(3000).bytes());
    EXPECT_TRUE(test_server_.log_shows("\\xff\\xfe.inf is not valid GBK", 10)) << dir_.read(out_);
    const std::string absent =
        "driver file absent.inf asked for by 127.0.0.21 is in none of the driver folders "
        "(the last looked in: " +
        dir_.file("pnp/absent.inf") + ")";
    EXPECT_TRUE(test_server_.log_shows(absent, 10)) << dir_.read(out_);
    ASSERT_NO_FATAL_FAILURE(stop());
    // Every line that names the server's folder shows it as it is on disk.
    const std::string log = dir_.read(out_);
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_GT(count(dir_.path()), 0u);
    EXPECT_EQ(count(dir_.path()), count("/orv-test-")) << log;
}

// A PC the operator disabled that discovers is turned away with a Warning naming it: the
// operator's own choice is nothing to act on, and its retries keep the second's summary below
// Error.
TEST_F(BootRequestsE2E, a_disabled_pcs_discover_is_a_warning_naming_it) {
    ASSERT_NO_FATAL_FAILURE(start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
        "('pc23', '020000000023', 2130706455, 1, 0);"));
    const std::string card("\x02\x00\x00\x00\x00\x23", 6);
    const std::string line = "client is forbidden,ip:127.0.0.23.";
    for (uint32_t cmd : {commudp::kClientDiscover1, commudp::kClientDiscover2}) {
        SCOPED_TRACE(cmd);
        for (int i = 0; i < 10; ++i) {
            BootLoaderStandin pc("127.0.0.23");
            ASSERT_TRUE(pc.send(900, cmd, BootLoaderStandin::discover(card, 0, 2048), 7, 9));
        }
        EXPECT_TRUE(test_server_.log_shows(line, 20)) << dir_.read(out_);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::string log = dir_.read(out_);
    EXPECT_EQ(orvtest::log_level_of(log, line), "Warning") << log;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        if (text.find("|[Error]|") == std::string::npos) continue;
        EXPECT_EQ(text.find("127.0.0.23"), std::string::npos) << text;
    }
}

// A driver file a PC names that no folder holds is the PC's mistake: a Warning naming it, and a
// burst of such requests keeps the second's summary below Error. A file that is there but cannot
// be read (here a folder in its place) is the server's own failure: an Error.
TEST_F(BootRequestsE2E, a_missing_driver_file_is_the_pcs_warning_and_an_unreadable_one_an_error) {
    std::filesystem::create_directories(dir_.file("pnp/folder.inf"));
    ASSERT_NO_FATAL_FAILURE(start_with_rows(
        "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
        "('pc21', '020000000021', 2130706453, 0, 0);"));
    const struct {
        const char* name;
        const char* line;
        const char* level;
    } cases[] = {
        {"absent.inf", "driver file absent.inf asked for by 127.0.0.21 is in none of the driver folders",
         "Warning"},
        {"folder.inf", "folder.inf unreadable", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ask("127.0.0.21", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor(c.name)).words[4], 1u);
        EXPECT_TRUE(test_server_.log_shows(c.line, 10)) << dir_.read(out_);
        EXPECT_EQ(orvtest::log_level_of(dir_.read(out_), c.line), c.level) << dir_.read(out_);
    }
    // A burst of the PC's mistake, answered each time.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(ask("127.0.0.21", commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor("absent.inf"))
                      .words[4],
                  1u);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    // No Error line of the PC's mistake, nor a summary of them (a line naming the PC).
    std::istringstream lines(dir_.read(out_));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("|[Error]|") == std::string::npos) continue;
        EXPECT_EQ(line.find("absent.inf"), std::string::npos) << line;
        EXPECT_EQ(line.find("127.0.0.21"), std::string::npos) << line;
    }
}

}  // namespace
