// Our TFTP server beside Debian's in.tftpd on loopback: the same four 1 MiB files (scrambled for
// ours, plain for theirs), fetched by one lock-step client of ours from 1, 8 and 32 threads at
// once. Prints the throughput of each and their ratio beside its goal (1.0 each). Needs
// /usr/sbin/in.tftpd (Debian package tftpd-hpa, not installed by the scripts: it would start a
// TFTP daemon on port 69 of a developer's machine).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cs/client/tftp/TFTPServer.h"
#include "cs/public/ScrambleBootFileData.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace {

constexpr size_t kFileBytes = 1u << 20;

uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One read request to the end, lock-step; the bytes received, or -1 on a failure.
long fetch(uint16_t port, const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string rrq("\0\1", 2);
    rrq += name + std::string("\0octet\0", 7);
    ::sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    long total = 0;
    uint16_t expected = 1;
    char buf[4 + 512];
    for (int retries = 0; retries < 5;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 4) {
            ++retries;
            continue;
        }
        const uint16_t block = static_cast<uint16_t>((static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]));
        if (buf[1] != 3 || block != expected) continue;
        total += n - 4;
        const char ack[4] = {0, 4, buf[2], buf[3]};
        ::sendto(fd, ack, 4, 0, reinterpret_cast<sockaddr*>(&from), len);  // the server's transfer port
        ++expected;
        if (n - 4 < 512) {
            ::close(fd);
            return total;
        }
    }
    ::close(fd);
    return -1;
}

// MB/s of `clients` threads each fetching `per_client` files.
double measure(uint16_t port, int clients, int per_client) {
    std::atomic<long> bytes{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int k = 0; k < per_client; ++k) {
                const long n = fetch(port, "cy" + std::to_string((c + k) % 4) + ".com");
                if (n < 0) ++failures;
                else bytes += n;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures > 0) std::printf("  (%d failed fetches on port %u)\n", failures.load(), port);
    return bytes / s / 1e6;
}

}  // namespace

int main() {
    ustd::log::set_mask(0);
    char pattern[] = "/tmp/orvandel-tftp-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    ::chmod(root.c_str(), 0755);
    std::filesystem::create_directories(root + "/plain");
    std::filesystem::create_directories(root + "/boot");
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> plain(kFileBytes), scrambled(kFileBytes);
        for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<uint8_t>(k * 131 + i);
        cs::ScrambleBootFileData(plain.data(), scrambled.data(), plain.size());
        const std::string name = "/cy" + std::to_string(i) + ".com";
        std::ofstream(root + "/plain" + name, std::ios::binary).write(reinterpret_cast<char*>(plain.data()), kFileBytes);
        std::ofstream(root + "/boot" + name, std::ios::binary).write(reinterpret_cast<char*>(scrambled.data()), kFileBytes);
        ::chmod((root + "/plain" + name).c_str(), 0644);
    }
    ::chmod((root + "/plain").c_str(), 0755);

    if (!ustd::net::asio::udp_init() || !cs::TFTPServer::instance().init("127.0.0.1", 0, root + "/boot")) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }
    const uint16_t ours = cs::TFTPServer::instance().port();
    const uint16_t theirs = free_udp_port();
    const pid_t tftpd = ::fork();
    if (tftpd == 0) {
        const std::string address = "127.0.0.1:" + std::to_string(theirs);
        ::execl("/usr/sbin/in.tftpd", "in.tftpd", "-L", "-s", (root + "/plain").c_str(), "-a", address.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        up = fetch(theirs, "cy0.com") == static_cast<long>(kFileBytes);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
        std::fprintf(stderr, "in.tftpd (tftpd-hpa) did not answer\n");
    } else {
        const struct {
            int clients;
            double goal;
        } runs[] = {{1, 1.0}, {8, 1.0}, {32, 1.0}};
        for (const auto& r : runs) {
            const int per_client = r.clients == 1 ? 32 : (r.clients == 8 ? 8 : 4);
            const double a = measure(ours, r.clients, per_client);
            const double b = measure(theirs, r.clients, per_client);
            std::printf("%2d clients: ours %7.1f MB/s, in.tftpd %7.1f MB/s, ratio %.2f (goal %.1f)\n", r.clients, a, b,
                        b > 0 ? a / b : 0.0, r.goal);
        }
    }
    ::kill(tftpd, SIGTERM);
    ::waitpid(tftpd, nullptr, 0);
    cs::TFTPServer::instance().uninit();
    std::filesystem::remove_all(root);
    return up ? 0 : 1;
}
