// The real server program as a main server answers a stand-in boot loader and stand-in tools on
// its diskless UDP port: the three tool discovers, discover2 of an unknown PC (result 1), the
// boot loader read as "Boot\Boot.com" in pieces by a registered PC, and the registration of an
// address another PC holds (the row changed, checked with sqlite3).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "cs/public/ScrambleBootFileData.h"
#include "diskmgr/crudini.h"
#include "orvandel/loopback_config.h"
#include "orvandel/server_net.h"
#include "orvandel/server_process.h"
#include "orvandel/temp_dir.h"
#include "peers/boot_loader_standin.h"

namespace {

using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::LeBytes;
using peers::LeReader;

class BootRequestsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(orvtest::ServerProcess::install(dir_.path()));
        orvtest::LoopbackConfig config;
        ASSERT_TRUE(orvtest::make_loopback_config(config));
        dir_.write("config.xml", config.xml);
        dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\nLocalServerIp=127.0.0.1\nMainServerIp=127.0.0.1\n");
        std::filesystem::create_directories(dir_.file("pnp/boot"));
        plain_ = std::string(3000, '\0');
        for (size_t i = 0; i < plain_.size(); ++i) plain_[i] = static_cast<char>(i * 5 + 3);
        std::string scrambled(plain_.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain_.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), plain_.size());
        dir_.write("pnp/boot/cy0.com", scrambled);
    }

    void start(const std::string& name) {
        notify_ = std::make_unique<orvtest::NotifySocket>(dir_.file(name + ".sock"));
        ASSERT_TRUE(notify_->ok());
        server_ = std::make_unique<orvtest::ServerProcess>();
        out_ = name + ".out";
        ASSERT_TRUE(server_->start(dir_.path(), notify_->path(), out_));
        ASSERT_TRUE(notify_->wait_ready()) << dir_.read(out_);
        net_ = std::make_unique<orvtest::ServerNet>();
        ASSERT_TRUE(net_->join_child());
    }
    void stop() {
        net_.reset();
        server_->signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
        EXPECT_EQ(status, 0) << dir_.read(out_);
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

    orvtest::TempDir dir_;
    std::unique_ptr<orvtest::NotifySocket> notify_;
    std::unique_ptr<orvtest::ServerProcess> server_;
    std::unique_ptr<orvtest::ServerNet> net_;
    std::string out_;
    std::string plain_;
};

TEST_F(BootRequestsE2E, tools_boot_loader_and_registration) {
    ASSERT_NO_FATAL_FAILURE(start("first"));
    EXPECT_EQ(ask("127.0.0.1", 0x20000, "").body, LeBytes().u32(914).bytes());
    EXPECT_EQ(ask("127.0.0.1", 0x30000, "").body, LeBytes().u32(904).bytes());
    EXPECT_EQ(ask("127.0.0.1", 0x80000, "").body, LeBytes().u32(915).bytes());
    const BootAnswer unknown = ask("127.0.0.99", 0x11, BootLoaderStandin::discover(std::string(6, '\x05'), 0, 2048));
    EXPECT_EQ(unknown.words[0], 7u);
    EXPECT_EQ(unknown.words[4], 1u);
    EXPECT_EQ(unknown.words[5], 9u);
    ASSERT_NO_FATAL_FAILURE(stop());

    // Two registered PCs at 127.0.0.21 and 127.0.0.22.
    ASSERT_EQ(sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
                     "('pc21', '020000000021', 2130706453, 0, 19726338), ('pc22', '020000000022', 2130706454, 0, 0);"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("second"));
    {
        BootLoaderStandin pc("127.0.0.21");
        ASSERT_TRUE(pc.send(900, 0x50002, BootLoaderStandin::file_infor("Boot\\Boot.com")));
        BootAnswer a;
        ASSERT_TRUE(pc.receive(a)) << dir_.read(out_);
        EXPECT_EQ(a.body, LeBytes().fixed("Boot\\Boot.com", 64).u32(3000).bytes());
        ASSERT_TRUE(pc.send(900, 0x50003, BootLoaderStandin::read_file("Boot\\Boot.com", 0, 3000)));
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
    // unicast request after it shows it was handled.
    {
        BootLoaderStandin pc("127.0.0.21");
        ASSERT_TRUE(pc.send(900, 0x9, BootLoaderStandin::reg_addr(std::string("\x02\x00\x00\x00\x00\x33", 6), 0x7F000016)));
        ASSERT_TRUE(pc.send(900, 0x30000, ""));
        BootAnswer a;
        ASSERT_TRUE(pc.receive(a));
        EXPECT_EQ(a.words[1], 0x80030000u);
    }
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(sqlite("select client_mac from cs_client_info where client_ip = 2130706454;"), "020000000033");
}

}  // namespace
