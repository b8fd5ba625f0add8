#include "ustd/neighbour_cards.h"

#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ustd/clock.h"

namespace ustd {
namespace {

constexpr unsigned kCompleteFlag = 0x2;  // ATF_COM: the entry names a card
// The states of an entry that names a card (the kernel's NUD_VALID, which /proc/net/arp shows as ATF_COM).
constexpr unsigned kNamesCard = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

// The reader's state. Never destroyed: its thread ends with the process, and may be reading then.
struct Reading {
    std::mutex lock;  // never held across a read or the listener
    std::condition_variable changed;
    std::shared_ptr<const NeighbourCards::Cards> cards = std::make_shared<const NeighbourCards::Cards>();
    NeighbourCards::Reader reader;      // null: the kernel's table
    NeighbourCards::Listener listener;
    bool asked = false;    // a read is due or under way (until its listener has returned)
    bool started = false;  // the thread runs
    // Read without the lock by every asker: when the last read began (0: never), and `asked`.
    std::atomic<int64_t> read_at_ms{0};
    std::atomic<bool> due{false};
};

Reading& reading() {
    static Reading* const state = new Reading;
    return *state;
}

void run(Reading& r) {
    name_current_thread("neighbour-read");
    std::unique_lock<std::mutex> guard(r.lock);
    for (;;) {
        r.changed.wait(guard, [&r] { return r.asked; });
        const NeighbourCards::Reader reader = r.reader;
        r.read_at_ms.store(Clock::steady_ms());
        guard.unlock();
        auto fresh = std::make_shared<const NeighbourCards::Cards>(reader ? reader() : NeighbourCards::read());
        guard.lock();
        r.cards = fresh;
        const NeighbourCards::Listener listener = r.listener;
        guard.unlock();
        if (listener) listener(fresh);
        guard.lock();
        r.asked = false;
        r.due.store(false);
        r.changed.notify_all();  // use_reader waits for the read under way
    }
}

// The next blank-separated field of `line` from `at` on.
std::string_view field(std::string_view line, size_t& at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t begin = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    return line.substr(begin, at - begin);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_address(std::string_view text, uint32_t& out) {
    uint32_t address = 0;
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        uint32_t part = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            part = part * 10 + static_cast<uint32_t>(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || part > 255) return false;
        address = address << 8 | part;
        if (++parts < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    out = address;
    return at == text.size();
}

bool parse_hex(std::string_view text, unsigned& out) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    unsigned value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0 || i > 9) return false;
        value = value << 4 | static_cast<unsigned>(d);
    }
    out = value;
    return true;
}

// "aa:bb:cc:dd:ee:ff"
bool parse_card(std::string_view text, uint64_t& out) {
    if (text.size() != 17) return false;
    uint64_t card = 0;
    for (size_t i = 0; i < 17; i += 3) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0 || (i + 2 < 17 && text[i + 2] != ':')) return false;
        card = card << 8 | static_cast<uint64_t>(high << 4 | low);
    }
    out = card;
    return true;
}

// Enters one entry: an address two entries name with different cards maps to kMany.
void enter(NeighbourCards::Cards& cards, uint32_t address, uint64_t card) {
    const auto [known, fresh] = cards.try_emplace(address, card);
    if (!fresh && known->second != card) known->second = NeighbourCards::kMany;
}

// The complete IPv4 entries through a netlink dump (RTM_GETNEIGH): the kernel walks its table
// once, where /proc/net/arp costs several times that; false when the dump could not be made.
bool dump(NeighbourCards::Cards& cards) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr head;
        ndmsg body;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = RTM_GETNEIGH;
    request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.head.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool done = false;
    bool failed = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
                  static_cast<ssize_t>(sizeof request);
    // From the heap (aligned for any header): the dump's parts are read into it one by one.
    std::vector<char> buffer(65536);
    while (!done && !failed) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        size_t left = static_cast<size_t>(n);
        for (const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, left);
             m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (m->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                break;
            }
            if (m->nlmsg_type != RTM_NEWNEIGH || m->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) continue;
            const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(m));
            if (entry->ndm_family != AF_INET || (entry->ndm_state & kNamesCard) == 0) continue;
            uint32_t address = 0;
            uint64_t card = 0;
            bool has_address = false, has_card = false;
            size_t attributes_left = m->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg));
            for (const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) +
                                                                   NLMSG_ALIGN(sizeof(ndmsg)));
                 RTA_OK(a, attributes_left); a = RTA_NEXT(a, attributes_left)) {
                const auto* value = static_cast<const uint8_t*>(RTA_DATA(a));
                if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
                    address = uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 | uint32_t{value[2]} << 8 | value[3];
                    has_address = true;
                } else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6) {
                    for (int i = 0; i < 6; ++i) card = card << 8 | value[i];
                    has_card = true;
                }
            }
            if (has_address && has_card && card != 0) enter(cards, address, card);
        }
    }
    ::close(fd);
    return done && !failed;
}

}  // namespace

NeighbourCards::Cards NeighbourCards::parse(std::string_view proc_arp) {
    Cards cards;
    size_t begin = proc_arp.find('\n');  // past the head line
    while (begin != std::string_view::npos && begin < proc_arp.size()) {
        ++begin;
        const size_t end = proc_arp.find('\n', begin);
        const std::string_view line =
            proc_arp.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        begin = end;
        size_t at = 0;
        const std::string_view address_text = field(line, at);
        field(line, at);  // the hardware type
        const std::string_view flags_text = field(line, at);
        const std::string_view card_text = field(line, at);
        uint32_t address = 0;
        unsigned flags = 0;
        uint64_t card = 0;
        if (!parse_address(address_text, address) || !parse_hex(flags_text, flags) ||
            (flags & kCompleteFlag) == 0 || !parse_card(card_text, card) || card == 0)
            continue;
        enter(cards, address, card);
    }
    return cards;
}

NeighbourCards::Cards NeighbourCards::read() {
    Cards cards;
    if (dump(cards)) return cards;
    // No netlink here: the same table as text.
    const int fd = ::open("/proc/thread-self/net/arp", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return parse(text);
}

void NeighbourCards::ask() {
    Reading& r = reading();
    const int64_t now = Clock::steady_ms();
    const int64_t read_at = r.read_at_ms.load(std::memory_order_relaxed);
    if (r.due.load(std::memory_order_relaxed) || (read_at != 0 && now - read_at < kReadMs)) return;
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.asked) return;
    if (!r.started) {
        try {
            std::thread(run, std::ref(r)).detach();
        } catch (const std::system_error&) {
            return;  // no thread now: a later question tries again, the tables keep the last table
        }
        r.started = true;
    }
    r.asked = true;
    r.due.store(true);
    r.changed.notify_all();
}

std::shared_ptr<const NeighbourCards::Cards> NeighbourCards::last() {
    Reading& r = reading();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.cards;
}

void NeighbourCards::on_read(Listener listener) {
    Reading& r = reading();
    std::lock_guard<std::mutex> guard(r.lock);
    r.listener = std::move(listener);
}

void NeighbourCards::use_reader(Reader reader) {
    Reading& r = reading();
    std::unique_lock<std::mutex> guard(r.lock);
    r.changed.wait(guard, [&r] { return !r.asked; });
    r.reader = std::move(reader);
    r.cards = std::make_shared<const Cards>();
    r.read_at_ms.store(0);
}

}  // namespace ustd
