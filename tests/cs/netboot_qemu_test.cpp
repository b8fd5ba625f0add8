// A real network boot: qemu's PC with its network-boot ROM on a tap device inside a namespace
// made by the test asks our DHCP server for an address and boot file, fetches the file from our
// TFTP server (stored scrambled, served plain) and runs it; the program, built with the project,
// writes its marker to the serial port. qemu runs without KVM (TCG). Skipped, with a message,
// where qemu, its boot ROM, the assembled program, namespaces or a tap device are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs/client/dhcp/DHCPServer.h"
#include "cs/client/tftp/TFTPServer.h"
#include "cs/public/ScrambleBootFileData.h"
#include "netns_pair.h"
#include "orvandel/temp_dir.h"
#include "ustd/net/asio/asio.h"

namespace {

using diskmgr_test::run_command;

constexpr char kMarker[] = "ORVANDEL NETBOOT OK";
// How long the emulated PC may take to boot (TCG is slow, a sanitizer build slower still).
constexpr int kBootWaitMs = 120000;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NetbootQemu : public ::testing::Test {
protected:
    void SetUp() override {
        bool ok = false;
        run_command("command -v qemu-system-x86_64", &ok);
        if (!ok) GTEST_SKIP() << "qemu-system-x86_64 (package qemu-system-x86) is not installed";
        if (!std::filesystem::exists("/usr/lib/ipxe/qemu/efi-e1000.rom"))
            GTEST_SKIP() << "the network-boot ROM (package ipxe-qemu) is not installed";
        program_ = read_file(ORV_NETBOOT_PROGRAM);
        if (program_.empty()) GTEST_SKIP() << "the boot program was not assembled (binutils' as and ld)";
        const std::string why = ns_.make_server("qb");
        if (!why.empty()) GTEST_SKIP() << why;
        tap_ = "orvtap" + std::to_string(::getpid() % 100000);
        run_command("ip -n " + ns_.server + " tuntap add dev " + tap_ + " mode tap", &ok);
        if (!ok) GTEST_SKIP() << "no tap device can be made here (/dev/net/tun)";
        run_command("ip -n " + ns_.server + " addr add 10.81.0.1/24 dev " + tap_, &ok);
        ASSERT_TRUE(ok);
        run_command("ip -n " + ns_.server + " link set " + tap_ + " up", &ok);
        ASSERT_TRUE(ok);
        // The UDP workers live in the server's network, as a server's do: each TFTP transfer's
        // socket is made on them.
        bool pool = false;
        ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_.server, [&] { pool = ustd::net::asio::udp_init(); }));
        ASSERT_TRUE(pool);
    }
    void TearDown() override {
        if (qemu_ > 0) {
            ::kill(qemu_, SIGKILL);
            ::waitpid(qemu_, nullptr, 0);
        }
        cs::TFTPServer::instance().uninit();
        cs::DHCPServer::instance().uninit();
    }

    netns_test::NetnsPair ns_;
    orvtest::TempDir dir_;
    std::string tap_;
    std::string program_;
    pid_t qemu_ = 0;
};

TEST_F(NetbootQemu, boot_rom_runs_our_program_through_dhcp_and_tftp) {
    // The boot folder: cy0.com is our program, stored scrambled; the others are only present.
    std::filesystem::create_directories(dir_.file("boot"));
    std::string scrambled(program_.size(), '\0');
    cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(program_.data()),
                             reinterpret_cast<uint8_t*>(scrambled.data()), program_.size());
    dir_.write("boot/cy0.com", scrambled);
    for (int i = 1; i < 4; ++i) dir_.write("boot/cy" + std::to_string(i) + ".com", "");

    cs::DHCPServer& dhcp = cs::DHCPServer::instance();
    dhcp.set_find_ip_info([](const uint8_t*, DHCPGetDiscoverInfo& info) {
        info.client_ip = 0x0A510015;  // 10.81.0.21
        info.subnet_mask = 0xFFFFFF00;
        std::strcpy(info.boot_file, "cy0.com");
        return 1;
    });
    dhcp.set_find_free_ip_info([](const uint8_t*, DHCPGetDiscoverInfo&) { return 0; });
    bool started = false;
    ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_.server, [&] {
        started = dhcp.init("10.81.0.1", 67, 68, "255.255.255.255") &&
                  cs::TFTPServer::instance().init("10.81.0.1", 69, dir_.file("boot"));
    }));
    ASSERT_TRUE(started);

    const std::string serial = dir_.file("serial.out");
    const std::string ns = ns_.server;
    qemu_ = ::fork();
    ASSERT_GE(qemu_, 0);
    if (qemu_ == 0) {
        if (!netns_test::NetnsPair::join(ns)) ::_exit(125);
        const std::string netdev = "tap,id=n0,ifname=" + tap_ + ",script=no,downscript=no";
        const std::string serial_arg = "file:" + serial;
        ::execlp("qemu-system-x86_64", "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "64",
                 "-display", "none", "-monitor", "none", "-serial", serial_arg.c_str(), "-netdev", netdev.c_str(),
                 "-device", "e1000,netdev=n0,mac=52:54:00:4f:52:56", "-boot", "n", "-no-reboot",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string out;
    for (int waited = 0; waited < kBootWaitMs; waited += 200) {
        out = read_file(serial);
        if (out.find(kMarker) != std::string::npos) break;
        int status = 0;
        if (::waitpid(qemu_, &status, WNOHANG) == qemu_) {
            qemu_ = 0;
            break;
        }
        ::usleep(200 * 1000);
    }
    EXPECT_NE(out.find(kMarker), std::string::npos) << "serial output:\n" << out;
}

}  // namespace
