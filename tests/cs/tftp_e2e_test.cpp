// The real server program's TFTP service in its own network, against hostile PCs of the café
// that forge the source of their datagrams, each time with a legitimate client that must still
// get its whole file:
// - Debian's tftp-hpa client fetches a 512 KiB boot file while forged read requests from more
//   than a table's worth of other addresses come in; every fetch is byte-exact;
// - blind forgers that request and acknowledge from more pairs than the table holds keep no PC
//   from booting; a request forged from a booting PC's own address and port neither splices
//   another file into its transfer nor ends it; a flood of forged requests stalls no fetch, nor
//   keeps a PC out when it comes from thousands of addresses or in the PC's own name;
// - a raw client sees every block of a transfer from the transfer's own port and nothing after
//   its end, one empty last block only for a file whose size is a multiple of 512, and no
//   answer to an ACK of no transfer;
// - a PC holding the whole table from one, four or sixteen of its own addresses, acknowledging
//   every transfer at its own port, keeps neither an RFC client nor tftp-hpa from its file, nor
//   does a PC's own transfer that stopped when the PC rebooted;
// - DHCP offers of a boot file TFTP refused name the reason TFTP gave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/tftp/TFTPServer.h"
#include "kit/ScrambleBootFileData.h"
#include "diskmgr/crudini.h"
#include "orvandel/server_net.h"
#include "orvandel/test_server.h"
#include "peers/tftp_client.h"
#include "peers/tftp_hog.h"
#include "peers/udp_forger.h"
#include "support/eventually.h"
#include "support/give_way_why.h"

namespace {

using namespace std::string_literals;
using cs::TFTPServer;

// The table these tests fill, set in the server's ControlServer.ini (its own is memory's).
constexpr size_t kTable = 1024;

constexpr int kAnswerWaitMs = 20000;  // generous: a sanitizer build under load

std::string plain_file(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string u16(uint32_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string read_request(const std::string& name) { return "\0\1"s + name + "\0octet\0"s; }
std::string ack(uint32_t block) { return "\0\4"s + u16(block); }
std::string data(uint32_t block, const std::string& bytes) { return "\0\3"s + u16(block) + bytes; }
// A received datagram as the tests name it: "DATA 3, 276 bytes (ok)" when it is `expected`.
std::string seen(const std::string& packet, const std::string& expected) {
    if (packet.size() < 4 || packet[1] != 3) {
        return packet.size() < 20 ? packet : "a packet of " + std::to_string(packet.size()) + " bytes";
    }
    const uint32_t block = uint32_t{static_cast<uint8_t>(packet[2])} << 8 | static_cast<uint8_t>(packet[3]);
    return "DATA " + std::to_string(block) + ", " + std::to_string(packet.size() - 4) + " bytes" +
           (packet == expected ? " (ok)" : " (other bytes)");
}

// A UDP client of the test on address:any port, talking to the server on 127.0.0.1: requests go
// to the server's port, everything else to the port its last answer came from (the transfer's).
class RawPeer {
public:
    RawPeer(const std::string& address, uint16_t server_port) : server_port_(server_port) {
        fd_ = orvtest::bound_udp_socket(address);
        bound_ = fd_ >= 0;
    }
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool bound() const { return bound_; }
    bool send(const std::string& packet) {
        const bool request = packet.size() >= 2 && packet[0] == 0 && (packet[1] == 1 || packet[1] == 2);
        return send_to(request || transfer_port_ == 0 ? server_port_ : transfer_port_, packet);
    }
    bool send_to(uint16_t port, const std::string& packet) { return orvtest::send_to_loopback(fd_, port, packet); }
    // The next datagram; "(none)" when none came in time.
    std::string receive(int timeout_ms = kAnswerWaitMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "(none)";
        char buf[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return "(none)";
        transfer_port_ = ntohs(from.sin_port);
        return std::string(buf, static_cast<size_t>(n));
    }
    std::string ask(const std::string& packet) { return send(packet) ? receive() : "(not sent)"; }
    // The port the last answer came from.
    uint16_t transfer_port() const { return transfer_port_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t server_port_ = 0;
    uint16_t transfer_port_ = 0;
};

class TftpE2E : public ::testing::Test {
protected:
    void SetUp() override {
        tftp_port_ = orvtest::free_loopback_port();
        dhcp_port_ = orvtest::free_loopback_port();
        dhcp_client_port_ = orvtest::free_loopback_port();
        ASSERT_TRUE(tftp_port_ != 0 && dhcp_port_ != 0 && dhcp_client_port_ != 0);
        // A main server with DHCP and TFTP on; DHCP's broadcasts go to loopback.
        server_.options.ini = orvtest::ServerIni{.enable_server = 1, .local_ip = "127.0.0.1", .main_ip = "127.0.0.1"};
        ASSERT_TRUE(server_.prepare());
        dir_.write("ControlServer.ini", "[Ports]\nTftpPort=" + std::to_string(tftp_port_) +
                                            "\nDhcpPort=" + std::to_string(dhcp_port_) +
                                            "\nDhcpClientPort=" + std::to_string(dhcp_client_port_) +
                                            "\nDhcpBroadcast=127.0.0.1\n"
                                            // A table these tests fill (the server's own is memory's).
                                            "[General]\nTftpMaxTransfers=" + std::to_string(kTable) + "\n");
        std::filesystem::create_directories(dir_.file("pnp/boot"));
    }

    // Boot file cy<i>.com with these plain bytes, stored scrambled.
    void write_boot_file(int i, const std::string& plain) {
        std::string scrambled(plain.size(), '\0');
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
        dir_.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
    }

    // cy0.com holds this file; the other boot files hold a small file each.
    void write_boot_files(const std::string& first) {
        write_boot_file(0, first);
        for (int i = 1; i < 4; ++i) write_boot_file(i, plain_file(600, static_cast<uint32_t>(i)));
    }

    // Raises this process's descriptor limit to its hard limit, so that the server started after
    // has a socket for each of the table's places.
    static void raise_descriptor_limit() {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Starts the server and joins its network.
    void start(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(server_.start(name));
        ASSERT_TRUE(net_.join_child());
    }

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
    orvtest::ServerNet net_;
    uint16_t tftp_port_ = 0;
    uint16_t dhcp_port_ = 0;
    uint16_t dhcp_client_port_ = 0;
};

// tftp-hpa fetching one file with packet tracing on, its output into a pipe of one page that the
// test reads only when it wants: the client stops in the middle of the transfer, blocked on its
// trace output, until the test drains the pipe.
class PausedFetch {
public:
    bool start(const std::string& program, uint16_t port, const std::string& name, const std::string& to) {
        int commands[2], output[2];
        if (::pipe2(commands, O_CLOEXEC) != 0) return false;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return false;
        }
        ::fcntl(output[0], F_SETPIPE_SZ, 4096);
        const std::string script = "trace\nget " + name + " " + to + "\nquit\n";
        const bool written = ::write(commands[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
        ::close(commands[1]);
        const std::string port_text = std::to_string(port);
        pid_ = written ? ::fork() : -1;
        if (pid_ == 0) {
            ::dup2(commands[0], 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            ::execl(program.c_str(), program.c_str(), "-m", "binary", "127.0.0.1", port_text.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(output[1]);
        out_ = output[0];
        return pid_ > 0;
    }

    // Waits until the client is blocked writing its trace (in the middle of the transfer); false
    // when it ended first or did not block in time.
    bool wait_paused() {
        bool paused = false;
        support::eventually(
            [&] {
                int status = 0;
                if (pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) != 0) {
                    pid_ = -1;
                    return true;
                }
                // "running", or the number of the call it waits in and its arguments.
                std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
                std::string number, fd;
                in >> number >> fd;
                paused = number == std::to_string(SYS_write) && (fd == "0x1" || fd == "0x2");
                return paused;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(1));
        return paused;
    }

    // Lets the client go on and waits for its end; its exit status, -1 on a failure.
    int finish() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n > 0) {
                trace_.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& trace() const { return trace_; }

    ~PausedFetch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string trace_;
};

// Forged read requests of cy1.com from `count` addresses 127.1.x.y, one at a time; the number
// the server answered with the file's first block (it took each as a transfer).
size_t forge_read_requests(uint16_t port, size_t count) {
    size_t answered = 0;
    for (size_t k = 0; k < count; ++k) {
        RawPeer forger("127.1." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1), port);
        if (!forger.bound() || !forger.send(read_request("cy1.com"))) continue;
        answered += forger.receive().substr(0, 4) == "\0\3\0\1"s;
    }
    return answered;
}

// tftp-hpa fetches a 512 KiB boot file three times; in the middle of each fetch, while the
// client waits, more read requests than the transfer table holds come in from other addresses,
// all after the fetch's last ACK (the fetch is the table's oldest transfer). Each fetch then
// goes on to the whole file, byte-exact.
TEST_F(TftpE2E, forged_read_requests_never_cut_a_fetch_short) {
    bool have_client = false;
    const std::string program = diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    const std::string client = program.substr(0, program.find('\n'));
    const std::string file = plain_file(512 * 1024, 7);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(start("flood"));

    const size_t flood = kTable + 100;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("fetch " + std::to_string(round));
        const std::string name = "fetched" + std::to_string(round);
        const std::string to = dir_.file(name);
        PausedFetch fetch;
        ASSERT_TRUE(fetch.start(client, tftp_port_, "cy0.com", to));
        ASSERT_TRUE(fetch.wait_paused()) << "the client never paused in the middle of its fetch";
        std::error_code error;
        const auto before = std::filesystem::file_size(to, error);
        const std::time_t paused = std::time(nullptr);
        while (std::time(nullptr) <= paused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto started = std::chrono::steady_clock::now();
        const size_t answered = forge_read_requests(tftp_port_, flood);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const int status = fetch.finish();
        const std::string got = dir_.read(name);
        std::printf("fetch %d: paused at %llu bytes; %zu forged requests answered of %zu in %lld ms; "
                    "exit status %d, %zu of %zu bytes\n",
                    round, static_cast<unsigned long long>(error ? 0 : before), answered, flood,
                    static_cast<long long>(ms), status, got.size(), file.size());
        EXPECT_EQ(answered, flood) << "the server did not take every forged request";
        EXPECT_EQ(status, 0);
        const std::string& trace = fetch.trace();
        EXPECT_EQ(got.size(), file.size()) << trace.substr(trace.size() > 400 ? trace.size() - 400 : 0);
        EXPECT_TRUE(got == file) << "the fetched file differs";
    }
    server_.stop();
}

// Transfers seen block by block by a raw client: each block once, one empty last block only
// where the size is a multiple of 512, and after the ACK of the last block nothing, not even for
// a late copy of that ACK; an ACK of no transfer gets no answer either, at the server's port or
// at the port of a transfer that has ended. Quiet is shown by the next request's first block
// arriving first.
TEST_F(TftpE2E, nothing_follows_the_last_block_and_unknown_acks_get_nothing) {
    const std::vector<std::string> files = {plain_file(5000, 1), plain_file(1300, 2), plain_file(1024, 3), ""};
    for (int i = 0; i < 4; ++i) write_boot_file(i, files[static_cast<size_t>(i)]);
    ASSERT_NO_FATAL_FAILURE(start("blocks"));

    for (int i : {1, 2, 3}) {
        // A client of its own each round: its last request's transfer is under way still.
        RawPeer peer("127.0.0.20", tftp_port_);
        ASSERT_TRUE(peer.bound());
        const std::string& file = files[static_cast<size_t>(i)];
        SCOPED_TRACE("cy" + std::to_string(i) + ".com, " + std::to_string(file.size()) + " bytes");
        const uint32_t last = static_cast<uint32_t>(file.size() / 512 + 1);
        ASSERT_TRUE(peer.send(read_request("cy" + std::to_string(i) + ".com")));
        for (uint32_t block = 1; block <= last; ++block) {
            const std::string expected = data(block, file.substr((block - 1) * 512, 512));
            EXPECT_EQ(seen(peer.receive(), expected), seen(expected, expected));
            EXPECT_NE(peer.transfer_port(), tftp_port_) << "a transfer answers from a port of its own";
            ASSERT_TRUE(peer.send(ack(block)));
        }
        ASSERT_TRUE(peer.send(ack(last)));  // a late copy, to the ended transfer's port
        ASSERT_TRUE(peer.send_to(tftp_port_, ack(last)));
        // The next request's first block is the next thing the client hears; an ACK past its
        // file's end ends that transfer without an answer (the next round's first block shows).
        // The request may overtake the ACK that ends the transfer of its port, and is refused while
        // that transfer is under way: the client asks again, as clients do when nothing comes.
        const std::string next = data(1, files[0].substr(0, 512));
        std::string answer = "(none)";
        for (int tries = 0; tries < 10 && answer == "(none)"; ++tries) {
            if (peer.send(read_request("cy0.com"))) answer = peer.receive(1000);
        }
        EXPECT_EQ(seen(answer, next), seen(next, next));
        ASSERT_TRUE(peer.send(ack(static_cast<uint32_t>(files[0].size() / 512 + 5))));
        // That transfer's client gives it up, so that no block of it comes again later.
        ASSERT_TRUE(peer.send("\0\5\0\0done\0"s));
    }
    RawPeer stranger("127.0.0.20", tftp_port_);
    ASSERT_TRUE(stranger.bound());
    for (uint32_t block : {0u, 1u, 9u, 65535u}) ASSERT_TRUE(stranger.send(ack(block)));
    const std::string first = data(1, files[1].substr(0, 512));
    EXPECT_EQ(seen(stranger.ask(read_request("cy1.com")), first), seen(first, first));
    server_.stop();
}

// Whether every socket on UDP `port` of the calling thread's network has read all its datagrams.
bool udp_port_drained(uint16_t port) {
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    for (; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
        if (queues.substr(queues.find(':') + 1) != "00000000") return false;
    }
    return true;
}

// One of the calling thread's network's UDP counters (InDatagrams: handed to a socket;
// RcvbufErrors: dropped at a full receive buffer).
uint64_t udp_counter(const std::string& wanted) {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp: ", 0) != 0) continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;) {
            if (name == wanted) return std::stoull(value);
        }
    }
    return 0;
}

uint64_t udp_datagrams_delivered() { return udp_counter("InDatagrams"); }

// Waits until `delivered` datagrams have reached the network's sockets, and those of `port`
// have read them all.
bool wait_drained(uint16_t port, uint64_t delivered = 0) {
    return support::eventually([&] { return udp_datagrams_delivered() >= delivered && udp_port_drained(port); },
                               std::chrono::milliseconds(kAnswerWaitMs));
}

// 127.0.0.<last>, host order.
constexpr uint32_t loopback(uint32_t last) { return 127u << 24 | last; }

// An address nobody holds: 127.<group>.x.y, one for each k.
uint32_t forged_address(uint32_t group, size_t k) {
    return 127u << 24 | group << 16 | static_cast<uint32_t>(k / 250) << 8 | static_cast<uint32_t>(k % 250 + 1);
}

// A forged source port below the ports the tests give their servers and clients (20000 and up)
// and below the ephemeral range. Every 127.x.y.z is this machine's own, so an answer to a forged
// pair reaches a client bound to the wildcard address on that port (tftp-hpa is): on a café's
// subnet it would go to a PC nobody holds.
uint16_t forged_port(size_t k) { return static_cast<uint16_t>(1024 + k % 18000); }

// A blind forger, sending from more address:port pairs than the transfer table holds, reads
// nothing: for each pair a read request and an ACK of block 1 to the server's port, then an ACK
// for every pair again and again while the PCs boot. Every ACK it sends reaches a port that
// holds no transfer, so its requests never count as acknowledged and give way to the PCs': an
// RFC client and tftp-hpa both fetch their boot file whole.
TEST_F(TftpE2E, blind_forged_requests_and_acks_hold_no_room) {
    const std::string file = plain_file(64 * 1024, 11);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(start("hold"));
    orvtest::UdpForger forger;  // in the server's network
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    const size_t pairs = kTable + 76;
    // In steps the sockets' buffers hold, each read by the server before the next.
    uint64_t delivered = udp_datagrams_delivered();
    for (size_t k = 0; k < pairs; ++k) {
        ASSERT_TRUE(forger.send(forged_address(1, k), forged_port(k), INADDR_LOOPBACK, tftp_port_, read_request("cy0.com")));
        ASSERT_TRUE(forger.send(forged_address(1, k), forged_port(k), INADDR_LOOPBACK, tftp_port_, ack(1)));
        delivered += 2;
        if (k % 50 == 49 || k + 1 == pairs) {
            ASSERT_TRUE(wait_drained(tftp_port_, delivered)) << "the server never read the forged datagrams";
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> refreshed{0};
    std::thread keep_alive([&] {
        for (size_t k = 0; !stop.load(); k = (k + 1) % pairs) {
            forger.send(forged_address(1, k), forged_port(k), INADDR_LOOPBACK, tftp_port_, ack(1 + refreshed % 2));
            if (++refreshed % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    orvtest::TftpClient pc("127.0.0.50", tftp_port_);
    ASSERT_TRUE(pc.bound());
    const bool started = pc.start("cy0.com");
    const bool fetched = started && pc.fetch_rest();
    bool have_client = false;
    const std::string program = diskmgr_test::run_command("command -v tftp", &have_client);
    bool hpa_ok = false;
    if (have_client) {
        diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " +
                                      std::to_string(tftp_port_) + " -c get cy0.com hpa0",
                                  &hpa_ok);
    }
    stop = true;
    keep_alive.join();
    std::printf("RFC client: %s, %zu of %zu bytes; tftp-hpa: %s; %zu forged ACKs meanwhile\n",
                started ? "served" : "no first block", pc.bytes().size(), file.size(),
                have_client ? (hpa_ok ? "exit 0" : "failed") : "not installed", refreshed.load());
    EXPECT_TRUE(fetched);
    EXPECT_TRUE(pc.bytes() == file) << "the fetched file differs";
    if (have_client) {
        EXPECT_TRUE(hpa_ok);
        EXPECT_TRUE(dir_.read("hpa0") == file) << "tftp-hpa's file differs";
    }
    server_.stop();

}

// A forger with a booting PC's own address and port (its DHCP broadcasts give both away) sends
// a read request to the server's port while the PC's transfer is in flight: naming another boot
// file, a missing file, or the same file again. The PC's transfer goes on from where it was, with
// its own file's bytes, to the end; whatever the forged request started answers from another
// port, which the PC ignores. A datagram at the transfer's port from another address does not
// count for it either.
TEST_F(TftpE2E, a_forged_request_neither_splices_nor_ends_a_transfer) {
    const std::string mine = plain_file(64 * 1024, 21), other = plain_file(64 * 1024, 22);
    write_boot_file(0, mine);
    write_boot_file(1, other);
    write_boot_file(2, plain_file(600, 23));
    write_boot_file(3, plain_file(600, 24));
    ASSERT_NO_FATAL_FAILURE(start("splice"));
    orvtest::UdpForger forger;
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    struct Case {
        const char* what;
        std::string forged;
    };
    const Case cases[] = {{"another boot file", read_request("cy1.com")},
                          {"a missing file", read_request("nothere.com")},
                          {"the same file again", read_request("cy0.com")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TftpClient pc("127.0.0.60", tftp_port_);
        ASSERT_TRUE(pc.bound());
        ASSERT_TRUE(pc.start("cy0.com"));
        ASSERT_TRUE(pc.fetch_until(3));
        ASSERT_TRUE(forger.send(loopback(60), pc.port(), INADDR_LOOPBACK, tftp_port_, c.forged));
        // Another PC that has learnt the transfer's port asks it for a block far ahead.
        ASSERT_TRUE(forger.send(loopback(61), pc.port(), INADDR_LOOPBACK, pc.transfer_port(), ack(100)));
        ASSERT_TRUE(wait_drained(tftp_port_) && wait_drained(pc.transfer_port()));
        const bool fetched = pc.fetch_rest();
        std::printf("%s: %zu of %zu bytes, %zu datagrams from other ports ignored\n", c.what, pc.bytes().size(),
                    mine.size(), pc.strangers());
        EXPECT_TRUE(fetched) << "the transfer ended at block " << pc.block();
        EXPECT_TRUE(pc.bytes() == mine) << "the fetched file differs from byte "
                                        << std::mismatch(mine.begin(), mine.end(), pc.bytes().begin(),
                                                         pc.bytes().end()).first - mine.begin();
    }
    server_.stop();
}

// Read requests forged from free addresses at 1,000 and 2,000 a second, nobody acknowledging
// them, fill the transfer table and go on while tftp-hpa fetches a 4 MiB boot file: every fetch
// is whole. The times are printed
// beside the one without the flood; bench_tftp measures the same with 16 MiB.
TEST_F(TftpE2E, a_flood_of_forged_requests_does_not_stall_a_fetch) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    const std::string file = plain_file(16 << 20, 31);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(start("flood2"));
    orvtest::UdpForger forger;  // in the server's network
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    for (const int rate : {0, 1000, 2000, 2000}) {
        SCOPED_TRACE(std::to_string(rate) + " forged requests a second");
        std::atomic<bool> stop{false};
        std::atomic<size_t> sent{0};
        std::thread flood([&] {
            if (rate == 0) return;
            const auto start = std::chrono::steady_clock::now();
            for (size_t k = 0; !stop.load(); ++k) {
                forger.send(forged_address(2 + static_cast<uint32_t>(k / 50000), k % 50000),
                            forged_port(k), INADDR_LOOPBACK, tftp_port_, read_request("cy0.com"));
                ++sent;
                // Paced in steps of 10 requests.
                if (k % 10 == 9) std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / rate));
            }
        });
        // The flood has filled the table before the fetch starts.
        EXPECT_TRUE(support::eventually([&] { return rate == 0 || sent.load() >= kTable + 100; },
                                        std::chrono::seconds(60)))
            << "the flood sent " << sent.load();
        bool ok = false;
        const auto started = std::chrono::steady_clock::now();
        diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " +
                                      std::to_string(tftp_port_) + " -c get cy0.com flooded",
                                  &ok);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        stop = true;
        flood.join();
        const std::string got = dir_.read("flooded");
        std::printf("%d forged requests/s: %s, %zu of %zu bytes in %lld ms (%zu forged)\n", rate,
                    ok ? "exit 0" : "failed", got.size(), file.size(), static_cast<long long>(ms), sent.load());
        EXPECT_TRUE(ok);
        EXPECT_TRUE(got == file) << "the fetched file differs";
    }
    server_.stop();
}

// A blind forger sends read requests from thousands of addresses of a /16, none of which
// acknowledges (it reads no answer): at 400 to 5,000 a second, from 5,000 addresses drawn at
// random (each asking again and again, some holding two places) and from a fresh address each
// time, so that every place of the table is a transfer requested less than a second ago. A
// booting PC, registered in the client table as the café's PCs are, starts its tftp-hpa fetch
// after the table is full and gets its 512 KiB file whole, three times in each case, also when
// every forged request is in its own name: its request takes the place of a transfer no ACK
// proved whose grace is over, and no forged request takes its place before its ACK.
TEST_F(TftpE2E, a_blind_flood_from_thousands_of_addresses_keeps_no_pc_from_booting) {
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    if (!have_client) GTEST_SKIP() << "tftp-hpa client not installed";
    const std::string file = plain_file(512 * 1024, 61);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(raise_descriptor_limit());
    // The first start makes the database; the PC (tftp-hpa asks from 127.0.0.1) goes in while it is down.
    ASSERT_NO_FATAL_FAILURE(start("first"));
    server_.stop();
    ASSERT_EQ(server_.sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_state, "
                             "disk_id) values('pc-1', '024F52560001', 2130706433, 4278190080, 0, 65538);"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("blind"));
    orvtest::UdpForger forger;  // in the server's network
    ASSERT_TRUE(forger.ready()) << "a raw socket needs CAP_NET_RAW";

    struct Case {
        int rate;
        size_t addresses;  // drawn at random from so many; 0: a fresh one each time
        int in_pc_name;    // of every 4 requests, so many from the PC's own address (127.0.0.1)
    };
    // In the PC's own name too: such a request is the PC's as far as the server can tell, but it
    // holds its place against others only for the grace, and the PC's own request takes the place
    // of the oldest that no ACK proved.
    const Case cases[] = {{5000, 5000, 0}, {5000, 0, 0}, {400, 0, 4}, {800, 5000, 2}, {1600, 0, 1}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.rate) + " a second from " +
                                 (c.addresses == 0 ? "fresh addresses"s : std::to_string(c.addresses) + " addresses") +
                                 ", " + std::to_string(c.in_pc_name) + " of 4 in the PC's name";
        SCOPED_TRACE(what);
        std::atomic<bool> stop{false};
        std::atomic<size_t> sent{0};
        std::thread flood([&] {
            std::mt19937 rng(static_cast<uint32_t>(c.rate + c.addresses));
            const auto start = std::chrono::steady_clock::now();
            for (size_t k = 0; !stop.load(); ++k) {
                const size_t n = c.addresses == 0 ? k % 60000 : rng() % c.addresses;
                const uint32_t from = static_cast<int>(k % 4) < c.in_pc_name ? INADDR_LOOPBACK : forged_address(4, n);
                forger.send(from, forged_port(k), INADDR_LOOPBACK, tftp_port_, read_request("cy0.com"));
                ++sent;
                // Paced in steps of 10 requests.
                if (k % 10 == 9) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds((k + 1) * 1000000 / c.rate));
                }
            }
        });
        // The flood has filled the table before each fetch starts.
        EXPECT_TRUE(support::eventually([&] { return sent.load() >= 2 * kTable; }, std::chrono::seconds(60)))
            << "the flood sent " << sent.load();
        int whole = 0;
        // A server that reads fewer requests a second than the flood sends (an instrumented one
        // beside other tests) leaves the kernel to drop them, the PC's among them: the count tells.
        const uint64_t dropped_before = udp_counter("RcvbufErrors");
        for (int fetch = 0; fetch < 3; ++fetch) {
            const std::string name = "blind" + std::to_string(c.rate) + "_" + std::to_string(c.addresses) + "_" +
                                     std::to_string(c.in_pc_name) + "_" + std::to_string(fetch);
            bool ok = false;
            diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) +
                                          " && tftp -m binary 127.0.0.1 " + std::to_string(tftp_port_) +
                                          " -c get cy0.com " + name,
                                      &ok);
            whole += ok && dir_.read(name) == file;
        }
        stop = true;
        flood.join();
        std::printf("%s: %d of 3 fetches whole (%zu forged requests, %llu datagrams dropped at full buffers)\n",
                    what.c_str(), whole, sent.load(),
                    static_cast<unsigned long long>(udp_counter("RcvbufErrors") - dropped_before));
        EXPECT_EQ(whole, 3);
    }
    server_.stop();
}

// One café PC fills the whole transfer table from many ports of one, four or sixteen of its own
// addresses, acknowledging each transfer at its own port (it can: it reads the answers) and again
// every second while PCs boot. A booting PC still gets its boot file whole, by the RFC client and
// by tftp-hpa, at once: a PC holding less than its fair part of the table takes the place of the
// holder's longest-silent transfer.
TEST_F(TftpE2E, one_pc_holding_the_table_keeps_no_pc_from_booting) {
    const std::string file = plain_file(64 * 1024, 51);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(raise_descriptor_limit());
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);

    for (const size_t addresses : {1, 4, 16}) {
        SCOPED_TRACE(std::to_string(addresses) + " holding addresses");
        ASSERT_NO_FATAL_FAILURE(start("hog" + std::to_string(addresses)));
        std::vector<std::string> holding;
        for (size_t a = 1; a <= addresses; ++a) holding.push_back("127.0.3." + std::to_string(a));
        orvtest::TftpHog hog(holding, kTable, INADDR_LOOPBACK, tftp_port_);
        ASSERT_TRUE(hog.bound());
        const size_t held = hog.fill("cy0.com");
        EXPECT_EQ(held, kTable) << "the PC did not fill the table";
        std::atomic<bool> stop{false};
        std::thread keep_alive([&] {
            while (!stop.load()) {
                hog.refresh();
                for (int i = 0; i < 100 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // A boot ROM whose transfer ends short asks again from a new port, at most three times here:
        // on a loaded machine its first ACK may come after the table's grace, and its unproven
        // transfer then gives way to tftp-hpa's request of the same moment.
        std::unique_ptr<orvtest::TftpClient> rom;
        size_t asks = 0;
        bool fetched = false;
        std::thread rfc([&] {
            while (!fetched && asks < 3) {
                ++asks;
                rom = std::make_unique<orvtest::TftpClient>("127.0.0.50", tftp_port_);
                fetched = rom->bound() && rom->start("cy0.com") && rom->fetch_rest();
            }
        });
        bool hpa_ok = false;
        const std::string hpa = "hpa" + std::to_string(addresses);
        if (have_client) {
            diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " +
                                          std::to_string(tftp_port_) + " -c get cy0.com " + hpa,
                                      &hpa_ok);
        }
        rfc.join();
        stop = true;
        keep_alive.join();
        const orvtest::TftpClient& pc = *rom;
        std::printf("%zu holding addresses, %zu transfers held: RFC client %zu of %zu bytes in %zu asks; tftp-hpa %s, "
                    "%zu bytes\n",
                    addresses, held, pc.bytes().size(), file.size(), asks,
                    have_client ? (hpa_ok ? "exit 0" : "failed") : "not installed", dir_.read(hpa).size());
        EXPECT_TRUE(fetched) << "the RFC client got no whole file";
        // A transfer given up for the PC's is logged with why, in the rule's own words.
        EXPECT_TRUE(support::names_a_give_way_why(server_.log(), "by the rule of who gives way (ustd/fair_shares.h): ",
                                                  "; "))
            << server_.log();
        EXPECT_TRUE(pc.bytes() == file) << "the RFC client's file differs";
        if (have_client) {
            EXPECT_TRUE(hpa_ok);
            EXPECT_TRUE(dir_.read(hpa) == file) << "tftp-hpa's file differs";
        }
        server_.stop();
    }
}

// A PC's transfer lingers in a full table: the PC acknowledged a block, then rebooted (its boot
// ROM lost the transfer), while another café PC holds every other place from 1,023 addresses of
// its own, one transfer each, acknowledged again every second: every address holds its fair
// part. Once the lingering transfer has been silent past the server's second retransmit (its
// block's second copy seen), the PC booting again (tftp-hpa from its address) gets its boot file
// whole at once, and so does an RFC client of a new address.
TEST_F(TftpE2E, a_pcs_lingering_transfer_keeps_no_pc_from_booting) {
    const std::string file = plain_file(64 * 1024, 61);
    write_boot_files(file);
    ASSERT_NO_FATAL_FAILURE(raise_descriptor_limit());
    bool have_client = false;
    diskmgr_test::run_command("command -v tftp", &have_client);
    std::vector<std::string> holding;
    for (size_t k = 0; k + 1 < kTable; ++k) {
        holding.push_back("127.3." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1));
    }
    const std::string block1 = data(1, file.substr(0, 512)), block2 = data(2, file.substr(512, 512));
    struct Case {
        const char* what;
        bool hpa;  // tftp-hpa from the lingering transfer's address, else the RFC client from another
    };
    for (const Case& c : {Case{"the PC booting again, tftp-hpa", true}, Case{"a new PC, the RFC client", false}}) {
        SCOPED_TRACE(c.what);
        if (c.hpa && !have_client) continue;
        ASSERT_NO_FATAL_FAILURE(start(c.hpa ? "linger-hpa" : "linger-rfc"));
        orvtest::TftpHog hog(holding, holding.size(), INADDR_LOOPBACK, tftp_port_);
        ASSERT_TRUE(hog.bound());
        ASSERT_EQ(hog.fill("cy0.com"), holding.size()) << "the other PC did not hold its places";
        std::atomic<bool> stop{false};
        std::thread keep_alive([&] {
            while (!stop.load()) {
                hog.refresh();
                for (int i = 0; i < 100 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        struct Joined {  // also when an assertion ends the case early
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Joined() {
                stop = true;
                thread.join();
            }
        } joined{stop, keep_alive};
        // tftp-hpa's socket takes the wildcard address: its requests come from 127.0.0.1.
        RawPeer lingering("127.0.0.1", tftp_port_);
        ASSERT_TRUE(lingering.bound());
        ASSERT_EQ(seen(lingering.ask(read_request("cy0.com")), block1), seen(block1, block1));
        ASSERT_EQ(seen(lingering.ask(ack(1)), block2), seen(block2, block2));
        // The PC is gone: block 2 comes again after 1 s, then after 2 s more.
        for (int copy = 1; copy <= 2; ++copy) {
            ASSERT_EQ(seen(lingering.receive(), block2), seen(block2, block2)) << "copy " << copy;
        }
        bool whole = false;
        if (c.hpa) {
            bool ok = false;
            diskmgr_test::run_command("cd " + diskmgr_test::shell_quote(dir_.path()) + " && tftp -m binary 127.0.0.1 " +
                                          std::to_string(tftp_port_) + " -c get cy0.com lingered",
                                      &ok);
            whole = ok && dir_.read("lingered") == file;
        } else {
            orvtest::TftpClient pc("127.0.0.61", tftp_port_);
            whole = pc.bound() && pc.start("cy0.com") && pc.fetch_rest() && pc.bytes() == file;
        }
        std::printf("%s: %s\n", c.what, whole ? "whole" : "no whole file");
        EXPECT_TRUE(whole);
        server_.stop();
    }
}

// A PC that asks for a missing boot file again and again is named once for that file; another PC
// is named once too. The start already named the file: a PC's request for it is the PC's mistake,
// a Warning. A PC's further misses within the period (another missing file, a dozen names at
// once) are counted and summarised in one line for it at the period's end, so that a flood in
// many names or files writes a bounded number of lines.
TEST_F(TftpE2E, a_pc_retrying_a_missing_file_is_logged_once_for_it) {
    write_boot_file(0, plain_file(600, 41));
    write_boot_file(1, plain_file(600, 42));
    ASSERT_NO_FATAL_FAILURE(start("missing"));
    RawPeer pc("127.0.0.70", tftp_port_), other("127.0.0.71", tftp_port_);
    ASSERT_TRUE(pc.bound() && other.bound());
    RawPeer many("127.0.0.73", tftp_port_);
    ASSERT_TRUE(many.bound());
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(many.send(read_request("missing" + std::to_string(i) + ".com")));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(pc.send(read_request("cy2.com")));
    ASSERT_TRUE(pc.send(read_request("cy3.com")));
    ASSERT_TRUE(other.send(read_request("cy2.com")));
    // Each client's requests are taken in order: its next served request shows the others done.
    const std::string first = data(1, plain_file(600, 41).substr(0, 512));
    EXPECT_EQ(seen(pc.ask(read_request("cy0.com")), first), seen(first, first));
    EXPECT_EQ(seen(other.ask(read_request("cy0.com")), first), seen(first, first));
    ASSERT_TRUE(server_.log_shows("fail to find TFTPfile=cy2.com, IP:127.0.0.71", 20));
    ASSERT_TRUE(server_.log_shows("11 more requests from 127.0.0.73 not served", 60)) << server_.log();
    ASSERT_TRUE(server_.log_shows("1 more requests from 127.0.0.70 not served", 60)) << server_.log();
    server_.stop();
    std::istringstream log(server_.log());
    std::map<std::string, int> lines;
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("fail to find TFTPfile=");
        if (at != std::string::npos) ++lines[line.substr(at)];
    }
    std::string seen_lines;
    for (const auto& [line, count] : lines) seen_lines += std::to_string(count) + " x " + line + "\n";
    EXPECT_EQ(lines.size(), 3u) << seen_lines;
    for (const auto& [line, count] : lines) EXPECT_EQ(count, 1) << seen_lines;
    EXPECT_EQ(lines.count("fail to find TFTPfile=missing0.com, IP:127.0.0.73"), 1u) << seen_lines;
    EXPECT_EQ(orvtest::log_level_of(server_.log(), "fail to find TFTPfile=cy2.com, IP:127.0.0.70"), "Warning");
    EXPECT_EQ(orvtest::log_level_of(server_.log(), "11 more requests from 127.0.0.73"), "Warning");
}

// Only octet transfers are served: a read request in netascii mode is answered with one TFTP
// ERROR (code 0, "mode not supported") from the server's port, which tftp-hpa's client shows,
// and a Warning naming the sender.
TEST_F(TftpE2E, a_netascii_read_request_gets_an_error_that_names_the_mode) {
    write_boot_files(plain_file(600, 51));
    ASSERT_NO_FATAL_FAILURE(start("netascii"));
    RawPeer pc("127.0.0.72", tftp_port_);
    ASSERT_TRUE(pc.bound());
    EXPECT_EQ(pc.ask("\0\1cy0.com\0netascii\0"s), "\0\5\0\0mode not supported\0"s);
    EXPECT_EQ(pc.transfer_port(), tftp_port_);
    EXPECT_EQ(pc.receive(500), "(none)") << "more than one answer to one request";
    bool have_client = false;
    const std::string program = diskmgr_test::run_command("command -v tftp", &have_client);
    if (have_client) {
        const std::string shown = diskmgr_test::run_command(
            "cd " + diskmgr_test::shell_quote(dir_.path()) + " && { tftp -m netascii 127.0.0.1 " +
            std::to_string(tftp_port_) + " -c get cy0.com ascii0 2>&1; }");
        EXPECT_NE(shown.find("mode not supported"), std::string::npos) << shown;
    }
    ASSERT_TRUE(server_.log_shows("from 127.0.0.72", 20)) << server_.log();
    EXPECT_EQ(orvtest::log_level_of(server_.log(), "other than octet"), "Warning") << server_.log();
    server_.stop();
}

// A DISCOVER of the card `mac` (BOOTREQUEST, the cookie, message type 1).
std::string discover(const std::string& mac, uint32_t xid) {
    std::string d(240, '\0');
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<char>(xid >> (24 - 8 * i));
    d.replace(28, 6, mac);
    d.replace(236, 4, "\x63\x82\x53\x63");
    return d + "\x35\x01\x01\xff"s;
}

// The DHCP offer of a boot file that TFTP refused names the reason TFTP gave: a registered PC
// is offered a missing cy0.com, a card taking a free slot an oversized cy2.com.
TEST_F(TftpE2E, dhcp_names_why_tftp_refused_the_offered_boot_file) {
    write_boot_file(1, plain_file(600, 1));
    write_boot_file(2, plain_file(600, 2));
    write_boot_file(3, plain_file(600, 3));
    std::filesystem::resize_file(dir_.file("pnp/boot/cy2.com"), 65536u * 512u);
    // The first start makes the database; the PC's row and a free slot go in while it is down.
    ASSERT_NO_FATAL_FAILURE(start("first"));
    server_.stop();
    ASSERT_EQ(server_.sqlite("insert into cs_client_info(client_name, client_mac, client_ip, client_mask, client_state, "
                             "disk_id) values('pc-21', '024F52560021', 172949525, 4294967040, 0, 65538), "
                             "('free-30', '', 172949534, 4294967040, 0, 65538);"),
              "");
    ASSERT_NO_FATAL_FAILURE(start("second"));

    struct Case {
        std::string mac;
        std::string line;
    };
    const Case cases[] = {
        {"\x02\x4f\x52\x56\x00\x21"s,
         "the boot file cy0.com, which the TFTP server does not serve (missing): the PC cannot boot"},
        {"\x02\x4f\x52\x56\x00\x77"s,
         "the boot file cy2.com, which the TFTP server does not serve (too large): the PC cannot boot"},
    };
    // The log's lines about offered boot files.
    auto offers = [this] {
        std::istringstream log(server_.log());
        std::string lines;
        for (std::string line; std::getline(log, line);) {
            if (line.find("DHCP offers") != std::string::npos) lines += line + "\n";
        }
        return lines;
    };
    RawPeer pc("127.0.0.40", dhcp_port_);
    ASSERT_TRUE(pc.bound());
    uint32_t xid = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(pc.send(discover(c.mac, xid++)));
        EXPECT_TRUE(server_.log_shows(c.line)) << offers();
    }
    server_.stop();
}

}  // namespace
