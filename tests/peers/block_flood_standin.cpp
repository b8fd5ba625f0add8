/*
 * Loads a server with block requests at a steady pace over many bound links and counts the whole
 * frames that come back. bind_all opens the links one after another, then start runs a single
 * thread that sends on all of them and drains what arrives. The thread uses links_ without a lock,
 * so links may be added or cleared only while it is stopped.
 */
#include "peers/block_flood_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace peers {

BlockFloodStandin::~BlockFloodStandin() {
    close_links();
}

bool BlockFloodStandin::bind_all(uint16_t port, const std::vector<std::string>& addresses, uint32_t pkg_id,
                                 uint32_t version, std::string& why) {
    for (const std::string& address : addresses) {
        Link link{std::make_unique<BlockPeerStandin>(), {}};
        if (!link.peer->connect(port, address, 10000)) {
            why = "no link from " + address;
            return false;
        }
        uint8_t result = 0;
        uint32_t reason = 0;
        const bool answered = link.peer->bind(pkg_id, version, 2, result, reason);
        // Read before the move below, which leaves link.peer null. The link is stored before its
        // answer is judged, so a refused one stays in links_ until close_links.
        const int fd = link.peer->raw_fd();
        links_.push_back(std::move(link));
        if (!answered) {
            why = "no answer to the bind from " + address;
            return false;
        }
        if (result != 0) {
            why = "the bind from " + address + " was refused (reason " + std::to_string(reason) + ")";
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// A run still going is ended first. blocks must not be zero, as block numbers are taken modulo it.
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
    links_.clear();
}

void BlockFloodStandin::run(uint32_t blocks, int every_ms) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds(links_.size());
    for (size_t i = 0; i < links_.size(); ++i) fds[i] = pollfd{links_[i].peer->raw_fd(), POLLIN, 0};
    uint32_t next_block = 0;
    auto next_ask = Clock::now();
    while (running_.load()) {
        if (Clock::now() >= next_ask) {
            for (Link& link : links_) {
                // The counter is shared by the links: with 3 links and 5 blocks, the first round
                // asks for 0, 1, 2 and the next for 3, 4, 0.
                const std::vector<char> ask = BlockPeerStandin::query_block_frame(next_block++ % blocks);
                // A link whose sending backs up skips a request; the pace is what matters.
                static_cast<void>(::send(link.peer->raw_fd(), ask.data(), ask.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
            }
            // Counted from the last due time, not from now, so rounds missed in a delay are made
            // up at once and the average pace holds.
            next_ask += std::chrono::milliseconds(every_ms);
        }
        if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
        // poll skips an entry with a negative descriptor, so a dead link is dropped while the
        // indexes still match links_.
        for (size_t i = 0; i < fds.size(); ++i) {
            // A link the server closed is read no more.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(links_[i])) fds[i].fd = -1;
        }
    }
}

bool BlockFloodStandin::drain(Link& link) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(link.peer->raw_fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        link.pending.insert(link.pending.end(), buffer, buffer + n);
    }
    size_t at = 0;
    // Frames may arrive in pieces: a size of 0 ends the count, and the unfinished tail stays in
    // pending for the next call.
    while (const size_t whole = link.peer->whole_frame_size(link.pending.data() + at, link.pending.size() - at)) {
        at += whole;
        answers_.fetch_add(1);
    }
    link.pending.erase(link.pending.begin(), link.pending.begin() + static_cast<std::ptrdiff_t>(at));
    // Zero from recv means the server closed the link; EAGAIN only means that nothing more is
    // waiting, so the link is kept.
    return n != 0 && (n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace peers
