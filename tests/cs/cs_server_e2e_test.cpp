// The real server program starts its control server: a main and a secondary server log their
// variant's steps in order and answer a stand-in tool on the tool port and a stand-in disk
// server on the status port; a tool port already
// taken ends start-up with a non-zero status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "bs2ds/bs2ds_packet_io.h"
#include "kit/ScrambleBootFileData.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/disk_server_standin.h"
#include "peers/tool_standin.h"

namespace {

namespace bs2ds = pkt::bs2ds;

class CsServerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_server_.prepare());
        bm_port_ = test_server_.config.bm_port;
        tool_port_ = orvtest::free_loopback_port();
        ASSERT_NE(tool_port_, 0);
        status_port_ = orvtest::free_loopback_port();
        ASSERT_NE(status_port_, 0);
        tftp_port_ = orvtest::free_loopback_port();
        ASSERT_NE(tftp_port_, 0);
        dhcp_port_ = orvtest::free_loopback_port();
        ASSERT_NE(dhcp_port_, 0);
        diskless_port_ = orvtest::free_loopback_port();
        ASSERT_NE(diskless_port_, 0);
        uploader_port_ = orvtest::free_loopback_port();
        ASSERT_NE(uploader_port_, 0);
        cs_port_ = orvtest::free_loopback_port();
        ASSERT_NE(cs_port_, 0);
    }

    void write_ini(int type, uint16_t tool_port, int enable_server = 0) {
        dir_.write("orvandel.ini", orvtest::ServerIni{.type = type,
                                                      .enable_server = enable_server,
                                                      .local_ip = "127.0.0.1",
                                                      .main_ip = "127.0.0.1",
                                                      .ds_port = status_port_}
                                       .text());
        dir_.write("ControlServer.ini", "[Ports]\nToolPort=" + std::to_string(tool_port) +
                                            "\nTftpPort=" + std::to_string(tftp_port_) + "\nDhcpPort=" +
                                            std::to_string(dhcp_port_) + "\nDhcpBroadcast=127.0.0.1\nDisklessPort=" +
                                            std::to_string(diskless_port_) + "\nUploaderPort=" +
                                            std::to_string(uploader_port_) + "\nCsPort=" +
                                            std::to_string(cs_port_) + "\n");
    }

    // Starts the server; true when it became ready (else it ended, with its status).
    bool start(const std::string& name, int* exit_status) {
        return test_server_.launch(name) && test_server_.wait_ready_or_exit(*exit_status);
    }

    void stop() { test_server_.stop_cleanly(); }

    // The positions of the texts in the program's output, in order; fails when one is missing
    // or out of order.
    void expect_in_order(const std::vector<std::string>& texts) {
        const std::string out = dir_.read(out_);
        size_t at = 0;
        for (const std::string& t : texts) {
            const size_t found = out.find(t, at);
            ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << t << "\n" << out;
            at = found + t.size();
        }
    }

    // Each boot file cy<i>.com fetched over TFTP with curl from inside the server's network; what
    // arrived, by index.
    std::map<int, std::string> fetch_boot_files(std::initializer_list<int> which) {
        std::map<int, std::string> got;
        orvtest::ServerNet net;
        if (!net.join_child()) {
            ADD_FAILURE() << "the server's network was not joined";
            return got;
        }
        for (int i : which) {
            const std::string name = "got" + std::to_string(i);
            const std::string cmd = "curl -s --max-time 30 -o '" + dir_.file(name) + "' tftp://127.0.0.1:" +
                                    std::to_string(tftp_port_) + "/cy" + std::to_string(i) + ".com";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            got[i] = dir_.read(name);
        }
        return got;
    }

    // The ready line of the program's output; empty when there is none.
    std::string ready_line() {
        const std::string out = dir_.read(out_);
        const size_t at = out.find("server ready as");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    }

    void expect_tool_answered() {
        orvtest::ServerNet net;
        ASSERT_TRUE(net.join_child());
        peers::ToolStandin tool;
        ASSERT_TRUE(tool.connect(tool_port_));
        ASSERT_TRUE(tool.send_packet(peers::ToolStandin::kLogin));
        std::vector<char> p;
        ASSERT_TRUE(tool.read_packet(p)) << dir_.read(out_);
        EXPECT_EQ(peers::ToolStandin::u32_at(p, 4), peers::ToolStandin::kLoginAck);
        // The disk server's status port answers a log-in too.
        peers::DiskServerStandin ds;
        ASSERT_TRUE(ds.connect(status_port_));
        ASSERT_TRUE(ds.send_packet(bs2ds::kLogin, peers::DiskServerBody().text("a").text("b").text("c")));
        ASSERT_TRUE(ds.read_packet(p)) << dir_.read(out_);
        EXPECT_EQ(peers::DiskServerStandin::cmd_of(p), bs2ds::kLogin | bs2ds::kAckBit);
    }

    orvtest::TestServer test_server_;
    orvtest::TempDir& dir_ = test_server_.dir;
    orvtest::ServerProcess* const server_ = &test_server_.process;
    const std::string& out_ = test_server_.out;
    uint16_t bm_port_ = 0;
    uint16_t tool_port_ = 0;
    uint16_t status_port_ = 0;
    uint16_t tftp_port_ = 0;
    uint16_t dhcp_port_ = 0;
    uint16_t diskless_port_ = 0;
    uint16_t uploader_port_ = 0;
    uint16_t cs_port_ = 0;
};

TEST_F(CsServerE2E, main_server_runs_its_variant) {
    write_ini(1, tool_port_);
    int status = -1;
    ASSERT_TRUE(start("main", &status)) << status << dir_.read(out_);
    expect_in_order({"common ip:", "tool net init,ip:127.0.0.1,port:" + std::to_string(tool_port_),
                     "common ip:127.0.0.1,port:900.",
                     "control uploader net init ip:127.0.0.1,port:" + std::to_string(uploader_port_),
                     "control diskless net init ip:127.0.0.1,port:" + std::to_string(diskless_port_),
                     "main cs listen:ip:127.0.0.1,port:" + std::to_string(cs_port_) + "."});
    expect_tool_answered();
    stop();
}

TEST_F(CsServerE2E, secondary_server_runs_its_variant) {
    write_ini(0, tool_port_);
    int status = -1;
    ASSERT_TRUE(start("secondary", &status)) << status << dir_.read(out_);
    expect_in_order({"common ip:", "tool net init,ip:127.0.0.1,port:" + std::to_string(tool_port_),
                     "main barserver ip:127.0.0.1.", "get bs server ip :127.0.0.1."});
    EXPECT_EQ(dir_.read(out_).find("net::commudp::CommonUdpNet::init"), std::string::npos);
    expect_tool_answered();
    stop();
}

// A main server whose EnableServer has the DHCP bit starts its DHCP server and serves its
// scrambled boot files over TFTP in their plain form.
TEST_F(CsServerE2E, main_server_serves_boot_files_over_tftp) {
    if (std::system("command -v curl > /dev/null") != 0) GTEST_SKIP() << "curl not installed";
    write_ini(1, tool_port_, 1);
    std::filesystem::create_directories(dir_.file("pnp/boot"));
    std::vector<std::string> plain;
    for (int i = 0; i < 4; ++i) {
        std::string bytes(700 * (i + 1), '\0');
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 31 + i);
        std::string scrambled(bytes.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), bytes.size());
        dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
        plain.push_back(bytes);
    }
    int status = -1;
    ASSERT_TRUE(start("tftp", &status)) << status << dir_.read(out_);
    // The ready line names both boot services with their addresses; their start, which needs
    // nothing from the operator, logs no Error.
    const std::string ready = ready_line();
    EXPECT_NE(ready.find(":" + std::to_string(dhcp_port_) + " (DHCP)"), std::string::npos) << ready;
    EXPECT_NE(ready.find("127.0.0.1:" + std::to_string(tftp_port_) + " (TFTP)"), std::string::npos) << ready;
    EXPECT_NE(ready.find("; not serving: nothing;"), std::string::npos) << ready;
    const std::string log = dir_.read(out_);
    const std::string start = log.substr(0, log.find(ready));
    EXPECT_EQ(start.find("[Error]|[tftp/"), std::string::npos) << log;
    EXPECT_EQ(start.find("[Error]|[dhcp/"), std::string::npos) << log;
    for (const auto& [i, got] : fetch_boot_files({0, 1, 2, 3})) EXPECT_EQ(got, plain[i]) << i;
    stop();
}

// One boot file of 65,536 blocks or more is refused alone (a line names it and its size, and an
// Error names what is not served and that it is to be replaced by a smaller one, not copied in
// again: it is there): the other boot files are served and
// the ready line names the refused one. A missing boot file is refused alone too, named in the
// same lines and in the ready line; with no boot file left TFTP lets its port go, an Error says
// so and what to do, and the ready line says TFTP does not serve.
TEST_F(CsServerE2E, oversized_boot_file_is_refused_alone) {
    if (std::system("command -v curl > /dev/null") != 0) GTEST_SKIP() << "curl not installed";
    write_ini(1, tool_port_, 1);
    std::filesystem::create_directories(dir_.file("pnp/boot"));
    for (int i = 0; i < 4; ++i) dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", std::string(600, 'x'));
    std::filesystem::resize_file(dir_.file("pnp/boot/cy1.com"), 65536u * 512u);
    int status = -1;
    ASSERT_TRUE(start("oversized", &status)) << status << dir_.read(out_);
    expect_in_order({"boot file cy1.com refused: 33554432 bytes"});
    EXPECT_EQ(orvtest::log_level_of(dir_.read(out_), "TFTP serves without the boot files cy1.com too large: PCs "
                                                     "offered one of them cannot boot; replace each too large one in "),
              "Error");
    EXPECT_EQ(dir_.read(out_).find("cy1.com too large: PCs offered one of them cannot boot; copy"), std::string::npos)
        << "advised to copy a file that is there";
    const std::string ready = ready_line();
    EXPECT_NE(ready.find("127.0.0.1:" + std::to_string(tftp_port_) + " (TFTP)"), std::string::npos) << ready;
    EXPECT_NE(ready.find("; not serving: TFTP cy1.com (too large);"), std::string::npos) << ready;
    for (const auto& [i, got] : fetch_boot_files({0, 2, 3})) EXPECT_EQ(got.size(), 600u) << i;
    stop();

    std::filesystem::remove(dir_.file("pnp/boot/cy1.com"));
    ASSERT_TRUE(start("missing", &status)) << status << dir_.read(out_);
    expect_in_order({"fail to CreateFile=2. boot file cy1.com not served"});
    EXPECT_EQ(orvtest::log_level_of(dir_.read(out_), "TFTP serves without the boot files cy1.com missing"), "Warning");
    // The folder keeps boot files scrambled: the advice to copy one in says so, or a plain copy is served as garbage.
    EXPECT_NE(dir_.read(out_).find("scrambled as that folder keeps them (a plain copy is served as garbage)"),
              std::string::npos);
    const std::string missing = ready_line();
    EXPECT_NE(missing.find("127.0.0.1:" + std::to_string(tftp_port_) + " (TFTP)"), std::string::npos) << missing;
    EXPECT_NE(missing.find("; not serving: TFTP cy1.com (missing);"), std::string::npos) << missing;
    for (const auto& [i, got] : fetch_boot_files({0, 2, 3})) EXPECT_EQ(got.size(), 600u) << i;
    stop();

    for (int i : {0, 2, 3}) std::filesystem::remove(dir_.file("pnp/boot/cy" + std::to_string(i) + ".com"));
    ASSERT_TRUE(start("none", &status)) << status << dir_.read(out_);
    const std::string without = ready_line();
    EXPECT_EQ(orvtest::log_level_of(dir_.read(out_), "TFTP not started: no boot file to serve (cy0.com missing, "
                                                     "cy1.com missing, cy2.com missing, cy3.com missing)"),
              "Error");
    EXPECT_NE(without.find("; not serving: TFTP;"), std::string::npos) << without;
    EXPECT_EQ(without.find(" (TFTP)"), std::string::npos) << without;
    stop();
}

// The monitor listener of a main server starts before the control server: its port as the tool
// port is taken.
TEST_F(CsServerE2E, tool_port_taken_ends_start_up) {
    write_ini(1, bm_port_);
    int status = -1;
    EXPECT_FALSE(start("taken", &status));
    if (status == -1) {
        ASSERT_TRUE(server_->wait_exit(orvtest::kServerStopTimeoutMs, status));
    }
    EXPECT_NE(status, 0);
    expect_in_order({"ds tool manager init failed.", "cs init failed."});
}

}  // namespace
