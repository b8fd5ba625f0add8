#include "peers/block_flood_standin.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "down/down_packet_io.h"
#include "net/net_head.h"
#include "peers/block_peer_standin.h"
#include "peers/socket_io.h"
#include "support/loopback_link.h"

namespace peers {

BlockFloodStandin::~BlockFloodStandin() {
    close_links();
}

bool BlockFloodStandin::bind_all(uint16_t port, const std::vector<std::string>& addresses, uint32_t pkg_id,
                                 uint32_t version, std::string& why) {
    const std::vector<char> bind = BlockPeerStandin::bind_frame(pkg_id, version, 2);
    for (const std::string& address : addresses) {
        Link link;
        link.fd = support::connect_from(address, port);
        if (link.fd < 0) {
            why = "no link from " + address;
            return false;
        }
        links_.push_back(link);
        timeval tv{10, 0};
        ::setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char head[cy::net::kNetHeadSize];
        uint32_t pos = 0;
        cy::net::NetHead net;
        std::vector<char> body;
        const bool headed = send_all(link.fd, bind.data(), bind.size()) && recv_exact(link.fd, head, sizeof head) &&
                            cy::net::read_net_head(head, sizeof head, pos, net) && net.length <= (1u << 20);
        if (headed) body.resize(net.length);
        if (!headed || !recv_exact(link.fd, body.data(), body.size())) {
            why = "no answer to the bind from " + address;
            return false;
        }
        std::shared_ptr<pkt::down::PacketHead> packet;
        const auto* ack =
            pkt::down::PacketIo::read(body.data(), static_cast<uint32_t>(body.size()), packet)
                ? pkt::codec::packet_cast<pkt::down::Packet<pkt::down::BindQueryLinkAck,
                                                            pkt::down::kBindQueryLink | pkt::down::kAckBit>>(*packet)
                : nullptr;
        if (ack == nullptr || ack->result != 0) {
            why = "the bind from " + address + " was refused (reason " +
                  std::to_string(ack == nullptr ? 0 : ack->reason) + ")";
            return false;
        }
        ::fcntl(link.fd, F_SETFL, ::fcntl(link.fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void BlockFloodStandin::start(uint32_t blocks, int every_ms) {
    stop();
    running_.store(true);
    thread_ = std::thread([this, blocks, every_ms] { run(blocks, every_ms); });
}

void BlockFloodStandin::stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

void BlockFloodStandin::close_links() {
    stop();
    for (Link& link : links_) {
        if (link.fd >= 0) ::close(link.fd);
    }
    links_.clear();
}

void BlockFloodStandin::run(uint32_t blocks, int every_ms) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds(links_.size());
    for (size_t i = 0; i < links_.size(); ++i) fds[i] = pollfd{links_[i].fd, POLLIN, 0};
    uint32_t next_block = 0;
    auto next_ask = Clock::now();
    while (running_.load()) {
        if (Clock::now() >= next_ask) {
            for (Link& link : links_) {
                const std::vector<char> ask = BlockPeerStandin::query_block_frame(next_block++ % blocks);
                // A link whose sending backs up skips a request; the pace is what matters.
                static_cast<void>(::send(link.fd, ask.data(), ask.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
            }
            next_ask += std::chrono::milliseconds(every_ms);
        }
        if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            // A link the server closed is read no more.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(links_[i])) fds[i].fd = -1;
        }
    }
}

bool BlockFloodStandin::drain(Link& link) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(link.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        link.pending.insert(link.pending.end(), buffer, buffer + n);
    }
    size_t at = 0;
    for (;;) {
        uint32_t pos = 0;
        cy::net::NetHead net;
        if (link.pending.size() - at < cy::net::kNetHeadSize ||
            !cy::net::read_net_head(link.pending.data() + at, cy::net::kNetHeadSize, pos, net) ||
            link.pending.size() - at - cy::net::kNetHeadSize < net.length) {
            break;
        }
        at += cy::net::kNetHeadSize + net.length;
        answers_.fetch_add(1);
    }
    link.pending.erase(link.pending.begin(), link.pending.begin() + static_cast<std::ptrdiff_t>(at));
    return n != 0 && (n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace peers
