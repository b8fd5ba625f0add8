#include "bare_lockstep_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace bench {

namespace {

constexpr size_t kBlock = 512;
constexpr int kTries = 5;  // sends of one block before the transfer is given up

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void send_error(int fd, const sockaddr_in& to, const char* text) {
    std::string packet("\0\5\0\1", 4);
    packet += text;
    packet += '\0';
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One transfer, lock-step: block n, its ACK, block n + 1; a last block shorter than 512 bytes
// (empty for a file of whole blocks) ends it.
void transfer(std::shared_ptr<const std::string> file, sockaddr_in client) {
    const std::string& content = *file;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = loopback(0);
    const timeval second{1, 0};
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    unsigned char packet[4 + kBlock];
    unsigned char answer[600];
    for (size_t block = 1;; ++block) {
        const size_t offset = (block - 1) * kBlock;
        const size_t length = std::min(kBlock, content.size() - std::min(offset, content.size()));
        packet[0] = 0;
        packet[1] = 3;
        packet[2] = static_cast<unsigned char>(block >> 8);
        packet[3] = static_cast<unsigned char>(block);
        std::memcpy(packet + 4, content.data() + offset, length);
        bool acknowledged = false;
        for (int tries = 0; tries < kTries && !acknowledged; ++tries) {
            if (::send(fd, packet, 4 + length, 0) < 0) break;
            // Anything but this block's ACK (a late duplicate) is passed over, without a resend.
            for (;;) {
                const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
                if (got < 0) break;  // a second of silence: the block again
                if (got >= 4 && answer[1] == 4 && (answer[2] << 8 | answer[3]) == static_cast<int>(block & 0xFFFF)) {
                    acknowledged = true;
                    break;
                }
            }
        }
        if (!acknowledged || length < kBlock) break;
    }
    ::close(fd);
}

}  // namespace

int serve_bare_lockstep(const std::string& root) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = loopback(0);
    socklen_t length = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::fprintf(stderr, "the bare server did not start\n");
        return 1;
    }
    // Every file of the folder read before the port is told, so that no fetch pays for it; a
    // request names one of them or is refused.
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::printf("%u\n", ntohs(local.sin_port));
    std::fflush(stdout);
    // Standard input closing ends the process, with whatever transfers still run.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }).detach();
    for (;;) {
        char request[600];
        sockaddr_in client{};
        socklen_t client_length = sizeof client;
        const ssize_t got = ::recvfrom(fd, request, sizeof request - 1, 0, reinterpret_cast<sockaddr*>(&client),
                                       &client_length);
        if (got < 4 || request[0] != 0 || request[1] != 1) continue;
        request[got] = '\0';
        const auto file = files.find(request + 2);
        if (file == files.end()) {
            send_error(fd, client, "not found");
            continue;
        }
        std::thread(transfer, file->second, client).detach();
    }
}

}  // namespace bench
