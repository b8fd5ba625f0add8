/*
 * Builds and reads the diskless client protocol's datagrams over one UDP socket. The static body
 * builders chain LeBytes calls, send() puts the 24-byte head in front of such a body, and
 * receive() splits an answer back into head words and body with LeReader. Requests and answers are
 * not paired: receive() takes whatever datagram comes next, so a test compares the command word
 * itself. ok() should be checked after construction, before anything is sent.
 */
#include "peers/boot_loader_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peers {

LeBytes& LeBytes::u8(uint8_t v) {
    b_ += static_cast<char>(v);
    return *this;
}
LeBytes& LeBytes::u16(uint16_t v) {
    b_ += static_cast<char>(v & 0xFF);
    b_ += static_cast<char>(v >> 8);
    return *this;
}
LeBytes& LeBytes::u32(uint32_t v) {
    // The lowest byte goes first: 0x0A0B0C0D is written as 0D 0C 0B 0A.
    for (int i = 0; i < 4; ++i) b_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
}
LeBytes& LeBytes::raw(const std::string& bytes) {
    b_ += bytes;
    return *this;
}
LeBytes& LeBytes::fixed(const std::string& text, size_t n) {
    // Longer text is cut to n bytes. Text that fills the field leaves no closing zero, so a
    // 64-byte name in a 64-byte field ends without one.
    std::string f = text.substr(0, n);
    f.resize(n, '\0');
    b_ += f;
    return *this;
}

uint8_t LeReader::u8() {
    if (pos_ + 1 > b_.size()) {
        // The failure sticks: nothing sets ok_ back to true, so a caller can make several reads
        // and check ok() once at the end.
        ok_ = false;
        return 0;
    }
    return static_cast<uint8_t>(b_[pos_++]);
}
uint16_t LeReader::u16() {
    // The low byte is read in its own statement because C++ does not fix the order of two calls
    // within one | expression; joined, the bytes could be swapped.
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
}
uint32_t LeReader::u32() {
    uint32_t v = 0;
    // The cast comes before the shift: a plain uint8_t is promoted to int, and a high byte of 0x80
    // or more shifted by 24 would not fit in it.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
}
std::string LeReader::raw(size_t n) {
    // All or nothing: a read that is too long gives an empty string and leaves the position where
    // it was.
    if (pos_ + n > b_.size()) {
        ok_ = false;
        return {};
    }
    std::string out = b_.substr(pos_, n);
    pos_ += n;
    return out;
}
std::string LeReader::text() { return raw(u32()); }

BootLoaderStandin::BootLoaderStandin(const std::string& local_ip) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, local_ip.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    // The address was zeroed, so the port asked for is 0 and the system picks a free one;
    // getsockname() is what tells which.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        // Makes ok() false and keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
}

BootLoaderStandin::~BootLoaderStandin() {
    if (fd_ >= 0) ::close(fd_);
}

bool BootLoaderStandin::send_raw(uint16_t server_port, const std::string& datagram, const std::string& server_ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_port);
    ::inet_pton(AF_INET, server_ip.c_str(), &to.sin_addr);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

bool BootLoaderStandin::send(uint16_t server_port, uint32_t cmd_id, const std::string& body, uint32_t word0,
                             uint32_t word5, const std::string& server_ip) {
    LeBytes d;
    // The third word counts the head as well: a discover() body of 6 + 4 + 4 = 14 bytes gives a
    // length of 38.
    d.u32(word0).u32(cmd_id).u32(static_cast<uint32_t>(24 + body.size())).u32(0).u32(0).u32(word5).raw(body);
    return send_raw(server_port, d.bytes(), server_ip);
}

bool BootLoaderStandin::receive(BootAnswer& out, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    // Larger than any UDP datagram, whose length field ends at 65535, so recv() cannot cut one
    // short.
    char buf[70000];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Also catches recv()'s -1, as n is signed; out is untouched in both cases.
    if (n < 24) return false;
    out.datagram.assign(buf, static_cast<size_t>(n));
    // LeReader keeps a reference, not a copy, so the datagram has to be stored in out before the
    // reader is made.
    LeReader r(out.datagram);
    for (uint32_t& w : out.words) w = r.u32();
    out.body = out.datagram.substr(24);
    return true;
}

std::string BootLoaderStandin::discover(const std::string& mac6, uint32_t boot_type, uint32_t memory_mb) {
    return LeBytes().fixed(mac6, 6).u32(boot_type).u32(memory_mb).bytes();
}
std::string BootLoaderStandin::ask_config(uint8_t kind, const std::string& mac6, uint32_t first_ip, uint32_t last_ip) {
    return LeBytes().u8(kind).fixed(mac6, 6).u32(first_ip).u32(last_ip).bytes();
}
std::string BootLoaderStandin::find_reg(const std::string& mac6, const std::string& name) {
    return LeBytes().fixed(mac6, 6).fixed(name, 64).bytes();
}
std::string BootLoaderStandin::reg_addr(const std::string& mac6, uint32_t ip) {
    return LeBytes().fixed(mac6, 6).u32(ip).bytes();
}
std::string BootLoaderStandin::file_infor(const std::string& name) { return LeBytes().fixed(name, 64).bytes(); }
std::string BootLoaderStandin::read_file(const std::string& name, uint32_t offset, uint32_t length) {
    return LeBytes().fixed(name, 64).u32(offset).u32(length).bytes();
}
std::string BootLoaderStandin::pnp_device(uint16_t vendor, uint16_t device, uint32_t subsystem, uint16_t revision,
                                          uint16_t major, uint16_t minor, uint16_t bits) {
    // The first pair is the vendor-device number high half first; the subsystem pair is one
    // little-endian u32.
    const uint32_t ven_dev = (static_cast<uint32_t>(vendor) << 16) | device;
    // Vendor 0x1234 and device 0x5678 go out as 34 12 78 56; written as one u32 they would be 78
    // 56 34 12. The whole body is 26 bytes.
    return LeBytes()
        .u32(0)
        .u16(static_cast<uint16_t>(ven_dev >> 16))
        .u16(static_cast<uint16_t>(ven_dev & 0xFFFF))
        .u32(subsystem)
        .u16(revision)
        .u16(0)
        .u16(0)
        .u16(0)
        .u16(major)
        .u16(minor)
        .u16(bits)
        .bytes();
}

}  // namespace peers
