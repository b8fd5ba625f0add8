// A real network boot: qemu's PC with its network-boot ROM on a tap device inside a namespace
// made by the test asks our DHCP server for an address and boot file, fetches the file from our
// TFTP server (stored scrambled, served plain) and runs it; the program, built with the project,
// writes its marker to the serial port; also while another PC of the namespace holds the whole
// transfer table from one address of its own, acknowledging every transfer. qemu runs without
// KVM (TCG). Skipped, with a message, where qemu, its boot ROM, the assembled program, namespaces
// or a tap device are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/dhcp/DHCPServer.h"
#include "clients/tftp/TFTPServer.h"
#include "kit/ScrambleBootFileData.h"
#include "netns_pair.h"
#include "orvandel/temp_dir.h"
#include "peers/tftp_hog.h"
#include "support/eventually.h"
#include "ustd/net/asio/asio.h"

namespace {

using diskmgr_test::run_command;

constexpr char kMarker[] = "ORVANDEL NETBOOT OK";
// How long the emulated PC may take to boot (TCG is slow, a sanitizer build slower still).
constexpr int kBootWaitMs = 120000;
// The transfer table's cap in these tests: one holder fills it from one address.
constexpr size_t kTable = 1024;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The network is made once for all the tests: the UDP pool's workers, which make each TFTP
// transfer's socket, join the server's namespace when the pool starts, once in a process. The
// server's address lies on a bridge of the emulated PC's tap and the link of a second namespace,
// where another PC of the subnet holds 10.81.0.2.
class NetbootQemu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bool ok = false;
        run_command("command -v qemu-system-x86_64", &ok);
        if (!ok) {
            skip_ = "qemu-system-x86_64 (package qemu-system-x86) is not installed";
            return;
        }
        if (!std::filesystem::exists("/usr/lib/ipxe/qemu/efi-e1000.rom")) {
            skip_ = "the network-boot ROM (package ipxe-qemu) is not installed";
            return;
        }
        ns_ = std::make_unique<netns_test::NetnsPair>();
        holder_ns_ = std::make_unique<netns_test::NetnsPair>();
        skip_ = ns_->make_server("qb");
        if (skip_.empty()) skip_ = holder_ns_->make_server("qh");
        if (!skip_.empty()) return;
        const std::string id = std::to_string(::getpid() % 100000);
        tap_ = "orvtap" + id;
        const std::string server = "ip -n " + ns_->server + " ", holder = "ip -n " + holder_ns_->server + " ";
        run_command(server + "tuntap add dev " + tap_ + " mode tap", &ok);
        if (!ok) {
            skip_ = "no tap device can be made here (/dev/net/tun)";
            return;
        }
        const std::string bridge = "orvbr" + id, near = "orvhn" + id, far = "orvhf" + id;
        for (const std::string& command :
             {server + "link add " + bridge + " type bridge", server + "link set " + tap_ + " master " + bridge,
              server + "addr add 10.81.0.1/24 dev " + bridge, server + "link set " + tap_ + " up",
              server + "link set " + bridge + " up", "ip link add " + near + " type veth peer name " + far,
              "ip link set " + near + " netns " + ns_->server, "ip link set " + far + " netns " + holder_ns_->server,
              server + "link set " + near + " master " + bridge, server + "link set " + near + " up",
              holder + "addr add 10.81.0.2/24 dev " + far, holder + "link set " + far + " up"}) {
            run_command(command, &ok);
            if (!ok) {
                skip_ = "the test's network could not be made: " + command;
                return;
            }
        }
        bool pool = false;
        if (!netns_test::NetnsPair::run_in(ns_->server, [&] { pool = ustd::net::asio::udp_init(); }) || !pool)
            skip_ = "the UDP pool did not start in the server's namespace";
    }
    static void TearDownTestSuite() {
        holder_ns_.reset();
        ns_.reset();
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        program_ = read_file(ORV_NETBOOT_PROGRAM);
        if (program_.empty()) GTEST_SKIP() << "the boot program was not assembled (binutils' as and ld)";
    }
    void TearDown() override {
        if (qemu_ > 0) {
            ::kill(qemu_, SIGKILL);
            ::waitpid(qemu_, nullptr, 0);
        }
        cs::TFTPServer::instance().uninit();
        cs::TFTPServer::instance().set_max_transfers(cs::TFTPServer::kMaxTransfers);
        cs::DHCPServer::instance().uninit();
    }

    // Serves DHCP and TFTP with our program as cy0.com, stored scrambled, and the other boot files
    // of `other_size` bytes, on the tap's address.
    void serve(size_t other_size) {
        std::filesystem::create_directories(dir_.file("boot"));
        std::string scrambled(program_.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(program_.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), program_.size());
        dir_.write("boot/cy0.com", scrambled);
        for (int i = 1; i < 4; ++i) dir_.write("boot/cy" + std::to_string(i) + ".com", std::string(other_size, 'o'));

        cs::DHCPServer& dhcp = cs::DHCPServer::instance();
        dhcp.set_find_ip_info([](const uint8_t*, DHCPGetDiscoverInfo& info) {
            info.client_ip = 0x0A510015;  // 10.81.0.21
            info.subnet_mask = 0xFFFFFF00;
            std::strcpy(info.boot_file, "cy0.com");
            return 1;
        });
        dhcp.set_find_free_ip_info([](const uint8_t*, DHCPGetDiscoverInfo&) { return 0; });
        // A table one address can fill within the descriptors a test process has (its own cap is
        // memory's, kMaxTransfers).
        cs::TFTPServer::instance().set_max_transfers(kTable);
        bool started = false;
        ASSERT_TRUE(netns_test::NetnsPair::run_in(ns_->server, [&] {
            started = dhcp.init("10.81.0.1", 67, 68, "255.255.255.255") &&
                      cs::TFTPServer::instance().init("10.81.0.1", 69, dir_.file("boot"));
        }));
        ASSERT_TRUE(started);
    }

    // Boots the emulated PC from the network; its serial output once the marker came, or all of
    // it when the PC stopped or the wait ran out.
    std::string boot() {
        const std::string serial = dir_.file("serial.out");
        const std::string ns = ns_->server;
        qemu_ = ::fork();
        if (qemu_ < 0) return "(no fork)";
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
        support::eventually(
            [&] {
                out = read_file(serial);
                if (out.find(kMarker) != std::string::npos) return true;
                int status = 0;
                if (qemu_ <= 0 || ::waitpid(qemu_, &status, WNOHANG) != qemu_) return false;
                qemu_ = 0;
                return true;
            },
            std::chrono::milliseconds(kBootWaitMs), std::chrono::milliseconds(200));
        return out;
    }

    static inline std::string skip_;  // why the suite cannot run here; empty when it can
    static inline std::unique_ptr<netns_test::NetnsPair> ns_, holder_ns_;
    static inline std::string tap_;
    orvtest::TempDir dir_;
    std::string program_;
    pid_t qemu_ = 0;
};

TEST_F(NetbootQemu, boot_rom_runs_our_program_through_dhcp_and_tftp) {
    ASSERT_NO_FATAL_FAILURE(serve(0));
    const std::string out = boot();
    EXPECT_NE(out.find(kMarker), std::string::npos) << "serial output:\n" << out;
}

// Another PC of the subnet, at 10.81.0.2, holds every place of the transfer table from ports of that one address, acknowledging each
// transfer at its own port and again every second: the emulated PC still boots (it takes the
// place of the holder's longest-silent transfer).
TEST_F(NetbootQemu, boot_rom_boots_while_one_pc_holds_the_transfer_table) {
    ASSERT_NO_FATAL_FAILURE(serve(64 * 1024));  // the holder's file: many blocks, so its transfers last
    std::unique_ptr<orvtest::TftpHog> hog;
    size_t held = 0;
    ASSERT_TRUE(netns_test::NetnsPair::run_in(holder_ns_->server, [&] {
        hog = std::make_unique<orvtest::TftpHog>(std::vector<std::string>{"10.81.0.2"}, kTable,
                                                 0x0A510001, 69);
        held = hog->bound() ? hog->fill("cy1.com") : 0;
    }));
    ASSERT_EQ(held, kTable) << "the holder did not fill the table";
    std::atomic<bool> stop{false};
    std::thread keep_alive([&] {
        while (!stop.load()) {
            hog->refresh();
            for (int i = 0; i < 100 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string out = boot();
    stop = true;
    keep_alive.join();
    EXPECT_NE(out.find(kMarker), std::string::npos) << "serial output:\n" << out;
}

}  // namespace
