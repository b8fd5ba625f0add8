/*
 * Waits on a netlink socket for IPv4 address changes and answers each burst with one full report.
 * start opens the socket and the stop eventfd before it launches monitor_thread, which polls both;
 * on a change that thread calls build_report, which joins get_adapter_list and get_if_speed_by_mac
 * over the MAC text, and passes the records to report_. stop signals the eventfd, joins the thread
 * and only then closes the descriptors it polls. The static queries open their own sockets and
 * need no running watch.
 */
#include "net_check/netcheckhelper.h"

// <net/if.h> goes before the kernel headers, which then leave its definitions alone.
// clang-format off
#include <net/if.h>
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
// clang-format on
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/net_util.h"
#include "ustd/log.h"

namespace bsnetcheck {

namespace {

std::mutex g_creation_mutex;
netcheckhelper* g_instance = nullptr;

// A socket for the interface ioctls, in the calling thread's network namespace.
class IoctlSocket {
public:
    IoctlSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~IoctlSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    IoctlSocket(const IoctlSocket&) = delete;
    IoctlSocket& operator=(const IoctlSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Clears the whole request, so no stray stack bytes go to the kernel, and cuts a name that is too
// long while keeping its terminator.
void set_name(ifreq& ifr, const char* name) {
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
}

bool hardware_address(int fd, const char* name, sa_family_t& type, uint8_t mac[6]) {
    ifreq ifr;
    set_name(ifr, name);
    if (::ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) return false;
    type = ifr.ifr_hwaddr.sa_family;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return true;
}

bool is_wireless(int fd, const char* name) {
    iwreq wrq;
    std::memset(&wrq, 0, sizeof wrq);
    std::snprintf(wrq.ifr_name, sizeof wrq.ifr_name, "%s", name);
    return ::ioctl(fd, SIOCGIWNAME, &wrq) == 0;
}

// The text is the key get_if_speed_by_mac compares, so upper case and the lack of separators
// matter: bytes 00 1a 2b 3c 4d 5e give 001A2B3C4D5E.
std::string mac_text(const uint8_t mac[6]) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Link speed as the driver reports it; links without one (down, virtual) give 0.
uint32_t link_speed_bps(int fd, const char* name) {
    ifreq ifr;
    set_name(ifr, name);
    ethtool_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    if (::ioctl(fd, SIOCETHTOOL, &ifr) != 0) return 0;
    const uint32_t mbps = ethtool_cmd_speed(&cmd);
    // SPEED_UNKNOWN is -1, all ones as unsigned; without this test an unknown speed would be
    // reported as the capped maximum.
    if (mbps == 0 || mbps == static_cast<uint32_t>(SPEED_UNKNOWN)) return 0;
    // Widened before multiplying: 10000 Mbit/s is 10000000000, past 32 bits, and is capped at
    // 4294967295, while 1000 Mbit/s passes as 1000000000.
    const uint64_t bps = static_cast<uint64_t>(mbps) * 1000000u;
    // The report carries 32 bits: links of 4.3 Gbit/s and more are reported at the maximum.
    return bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

// Four numbers of 0..255; anything else is 0xFFFFFFFF.
uint32_t parse_address(const std::string& text) {
    uint32_t address = 0xFFFFFFFFu;
    base::parse_ipv4(text, &address);
    return address;
}

}  // namespace

netcheckhelper& netcheckhelper::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    // Nothing here deletes the instance, so its destructor does not run at exit and ending the
    // watch takes an explicit stop().
    if (g_instance == nullptr) g_instance = new netcheckhelper();
    return *g_instance;
}

netcheckhelper::~netcheckhelper() {
    stop();
}

bool netcheckhelper::start() {
    return start([](std::vector<cybs::dbcache::ReportBarAlarmInfo>& records) {
        USTD_LOG(ustd::log::kInfo, "adapter change: %u address(es); no data report to pass them to",
                 static_cast<unsigned>(records.size()));
    });
}

bool netcheckhelper::start(Report report) {
    report_ = std::move(report);
    netlink_fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink_fd_ >= 0) {
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        // Only IPv4 address changes are subscribed to; a link that changes speed or state but
        // keeps its addresses causes no report.
        addr.nl_groups = RTMGRP_IPV4_IFADDR;
        if (::bind(netlink_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(netlink_fd_);
            netlink_fd_ = -1;
        }
    }
    if (netlink_fd_ < 0) {
        USTD_LOG(ustd::log::kError, "create monitor thread failed,error code:%d.", errno);
        return false;
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        USTD_LOG(ustd::log::kError, "create monitor thread failed,error code:%d.", errno);
        ::close(netlink_fd_);
        netlink_fd_ = -1;
        return false;
    }
    try {
        // Assigning to a joinable thread ends the process, so another start needs a stop() first.
        // report_ is set by now, so the thread can read it without a lock.
        thread_ = std::thread(&netcheckhelper::monitor_thread, this);
    } catch (const std::system_error& e) {
        USTD_LOG(ustd::log::kError, "create monitor thread failed,error code:%d.", e.code().value());
        ::close(netlink_fd_);
        ::close(stop_fd_);
        netlink_fd_ = stop_fd_ = -1;
        return false;
    }
    return true;
}

void netcheckhelper::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Nobody reads the eventfd, so it stays readable once written and the signal also holds
        // when it comes while a report is being built.
        [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (netlink_fd_ >= 0) ::close(netlink_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    netlink_fd_ = stop_fd_ = -1;
}

void netcheckhelper::monitor_thread() {
    ustd::name_current_thread("net-watch");
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{netlink_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over changes that are still pending.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // ENOBUFS (changes lost) still means something changed: report the current list.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(netlink_fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != ENOBUFS && err != 0) return;
        }
        // One report for everything that is pending: each report is the complete list.
        bool changed = false;
        for (;;) {
            // The messages are only a signal and are not parsed, so it does no harm when one
            // longer than the buffer is cut.
            const ssize_t n = ::recv(netlink_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        if (!changed) continue;
        std::vector<cybs::dbcache::ReportBarAlarmInfo> records = build_report();
        if (report_) report_(records);
    }
}

// Appends to what the caller passed in, and the filter at the end runs over that whole list. There
// is one entry per address, so an adapter with two addresses appears twice with the same mac.
bool netcheckhelper::get_adapter_list(std::list<AdapterEntry>& out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    IoctlSocket sock;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || ifa->ifa_name == nullptr)
            continue;
        AdapterEntry entry;
        sa_family_t type = 0;
        if (sock.fd() < 0 || !hardware_address(sock.fd(), ifa->ifa_name, type, entry.mac)) continue;
        // Wired Ethernet only: loopback, tunnels and wireless adapters are left out.
        if (type != ARPHRD_ETHER || is_wireless(sock.fd(), ifa->ifa_name)) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, text,
                    sizeof text);
        entry.ip = text;
        out.push_back(entry);
    }
    ::freeifaddrs(list);
    out.remove_if([](const AdapterEntry& e) { return e.ip == "0.0.0.0" || e.ip == "127.0.0.1"; });
    return true;
}

bool netcheckhelper::get_if_speed_by_mac(const std::string& mac, uint32_t& speed) {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) return false;
    IoctlSocket sock;
    bool found = false;
    for (struct if_nameindex* it = names; sock.fd() >= 0 && it->if_index != 0 && it->if_name != nullptr;
         ++it) {
        sa_family_t type = 0;
        uint8_t hw[6] = {};
        if (!hardware_address(sock.fd(), it->if_name, type, hw)) continue;
        // Several interfaces can share a physical address, a bridge and its port for instance; the
        // first one listed decides the speed.
        if (mac_text(hw) == mac) {
            speed = link_speed_bps(sock.fd(), it->if_name);
            found = true;
            break;
        }
    }
    ::if_freenameindex(names);
    return found;
}

std::vector<cybs::dbcache::ReportBarAlarmInfo> netcheckhelper::build_report() {
    std::list<AdapterEntry> adapters;
    get_adapter_list(adapters);
    std::vector<cybs::dbcache::ReportBarAlarmInfo> records;
    for (const AdapterEntry& entry : adapters) {
        uint32_t speed = 0;
        // Leaves out an adapter that vanished between the two queries. One whose speed is 0 is
        // still reported, since the lookup succeeded.
        if (!get_if_speed_by_mac(mac_text(entry.mac), speed)) continue;
        cybs::dbcache::ReportBarAlarmInfo record;
        record.ip = parse_address(entry.ip);
        record.speed = speed;
        records.push_back(record);
    }
    return records;
}

}  // namespace bsnetcheck
