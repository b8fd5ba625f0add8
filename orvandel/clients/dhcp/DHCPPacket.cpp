/*
 * Turns a DHCP datagram into fields and an option table, and such a packet back into bytes. Parse
 * fills the fixed part first, then checks the cookie, walks the option area and last follows
 * option 52 into the file and sname fields, so options found later replace earlier ones of the
 * same code. Replies go the other way: the caller sets fields and options, and Serialize writes
 * them out. Numbers are held in host order inside the packet and converted by the byte helpers,
 * and an option of length 0 counts as absent.
 */
#include "clients/dhcp/DHCPPacket.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ustd/log.h"

namespace cs {

namespace {

constexpr uint8_t kMagic[4] = {0x63, 0x82, 0x53, 0x63};
// Offsets follow from the field sizes: chaddr ends at 28 + 16 = 44, sname at 44 + 64 = 108, file
// at 108 + 128 = 236, and the 4 cookie bytes complete the 240.
constexpr size_t kSnameOffset = 44;
constexpr size_t kFileOffset = 108;

uint32_t get_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::string dotted(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}

// A fixed-size text field that may lack its NUL.
std::string field_text(const uint8_t* p, size_t size) {
    const uint8_t* end = std::find(p, p + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

}  // namespace

DHCPPacket::DHCPPacket() = default;

bool DHCPPacket::Parse(const uint8_t* data, size_t size) {
    if (data == nullptr || size < kFixedSize) {
        USTD_LOG(ustd::log::kWarning, "DHCP datagram of %u bytes is shorter than %u", static_cast<unsigned>(size),
                 static_cast<unsigned>(kFixedSize));
        return false;
    }
    op = data[0];
    htype = data[1];
    hlen = data[2];
    hops = data[3];
    std::memcpy(xid, data + 4, 4);
    secs = get_be16(data + 8);
    flags = get_be16(data + 10);
    ciaddr = get_be32(data + 12);
    yiaddr = get_be32(data + 16);
    siaddr = get_be32(data + 20);
    giaddr = get_be32(data + 24);
    std::memcpy(chaddr, data + 28, sizeof chaddr);
    std::memcpy(sname, data + kSnameOffset, sizeof sname);
    std::memcpy(file, data + kFileOffset, sizeof file);
    std::memcpy(cookie, data + 236, 4);
    // Checked after the fixed part is copied, so a caller that gets false here can still trace the
    // fields that were read.
    if (std::memcmp(cookie, kMagic, 4) != 0) {
        USTD_LOG(ustd::log::kWarning, "Magic Cookie error(%d)", static_cast<int32_t>(get_le32(cookie)));
        return false;
    }
    options = OptionTable{};
    option_fault.clear();
    // The result is not used: a truncated option is reported through option_fault, while non-zero
    // bytes behind the end code leave that text empty.
    ParseOptions(data + kFixedSize, size - kFixedSize, options, option_fault);
    ParseOverload();
    return true;
}

bool DHCPPacket::ParseOptions(const uint8_t* data, size_t length, OptionTable& table, std::string& fault) {
    size_t p = 0;
    while (p < length) {
        const uint8_t code = data[p];
        if (code == kPad) {
            ++p;
            continue;
        }
        if (code == kEnd) {
            for (size_t i = p + 1; i < length; ++i) {
                if (data[i] != 0) return false;
            }
            return true;
        }
        // p < length holds here, so the subtraction cannot wrap, and testing for two bytes first
        // keeps the next one from wrapping too.
        if (length - p < 2) {
            fault = "option " + std::to_string(code) + " at byte " + std::to_string(p) + " of " +
                    std::to_string(length) + " has no length";
            return false;
        }
        const uint8_t size = data[p + 1];
        if (length - p - 2 < size) {
            // Example: a code at byte 4 of 10 with a length byte of 10 needs 12 bytes, 6 are left,
            // so it runs 6 bytes past the end.
            fault = "option " + std::to_string(code) + " at byte " + std::to_string(p) + " of " +
                    std::to_string(length) + " runs " + std::to_string(size + 2 - (length - p)) + " bytes past the end";
            return false;
        }
        // A repeated code replaces the earlier value, and clearing the data first leaves no tail
        // of a longer one. At most 255 bytes go into 256, so at least one zero follows the value.
        Option& slot = table[code];
        slot.code = code;
        slot.length = size;
        std::memset(slot.data, 0, sizeof slot.data);
        std::memcpy(slot.data, data + p + 2, size);
        p += 2 + size;
    }
    return true;
}

void DHCPPacket::ParseOverload() {
    const Option& overload = options[kOverload];
    if (overload.length != 1) return;
    // Copied out before the walk, because the file field may itself hold an option 52 and rewrite
    // the slot that overload refers to.
    const uint8_t value = overload.data[0];
    if (value == 1 || value == 3) ParseOptions(file, sizeof file, options, option_fault);
    if (value == 2 || value == 3) ParseOptions(sname, sizeof sname, options, option_fault);
}

uint8_t DHCPPacket::GetMessageType() const {
    const Option& type = options[kMessageType];
    if (type.length != 1) {
        USTD_LOG(ustd::log::kError, "get message type error");
        return 0;
    }
    return type.data[0];
}

bool DHCPPacket::Serialize(std::vector<uint8_t>& out) const {
    size_t length = kFixedSize;
    for (const Option& o : options) {
        if (o.length != 0) length += 2u + o.length;
    }
    // One byte more than the options for the end code. Options of 1 and 4 data bytes take 3 + 6,
    // so 240 + 9 + 1 = 250, which is raised to 576; the rest stays zero.
    out.assign(std::max(length + 1, kMinReplySize), 0);
    uint8_t* d = out.data();
    d[0] = op;
    d[1] = htype;
    d[2] = hlen;
    d[3] = hops;
    std::memcpy(d + 4, xid, 4);
    put_be16(d + 8, secs);
    put_be16(d + 10, flags);
    put_be32(d + 12, ciaddr);
    put_be32(d + 16, yiaddr);
    put_be32(d + 20, siaddr);
    put_be32(d + 24, giaddr);
    std::memcpy(d + 28, chaddr, sizeof chaddr);
    std::memcpy(d + kSnameOffset, sname, sizeof sname);
    std::memcpy(d + kFileOffset, file, sizeof file);
    std::memcpy(d + 236, cookie, 4);
    size_t p = kFixedSize;
    for (size_t code = 0; code < options.size(); ++code) {
        const Option& o = options[code];
        if (o.length == 0) continue;
        d[p] = static_cast<uint8_t>(code);
        d[p + 1] = o.length;
        std::memcpy(d + p + 2, o.data, o.length);
        p += 2u + o.length;
    }
    d[p] = kEnd;
    return true;
}

void DHCPPacket::ShowTrace() const {
    const char* type = op == 1 ? "Boot Request" : op == 2 ? "Boot Relay" : "Invalid";
    const char* hardware = htype == 1 ? "Ethernet 10MB" : "Invalid";
    uint8_t two[2];
    put_be16(two, secs);
    // Storing big-endian and reading back little-endian shows the wire bytes swapped: flags of
    // 0x8000 print as 128.
    const unsigned secs_le = two[0] | (two[1] << 8);
    put_be16(two, flags);
    const unsigned flags_le = two[0] | (two[1] << 8);
    char body[1024];
    std::snprintf(body, sizeof body,
                  "Message type: %s\nHardware type: %s\nHardware address length: %d\nHops: %d\nTransaction ID: "
                  "0x%08x\nSeconds: %d\nFlags: %d\nClient IP address: %s\nYour IP address: %s\nNext server IP "
                  "address: %s\nRelay agent IP address: %s\nServer host name: %s\nBoot file name: %s\n",
                  type, hardware, hlen, hops, get_le32(xid), static_cast<int>(secs_le), static_cast<int>(flags_le),
                  dotted(ciaddr).c_str(), dotted(yiaddr).c_str(), dotted(siaddr).c_str(), dotted(giaddr).c_str(),
                  field_text(sname, sizeof sname).c_str(), field_text(file, sizeof file).c_str());
    USTD_LOG(ustd::log::kInfo, "\n%s\n", body);
}

void DHCPPacket::set_option(uint8_t code, const void* data, uint8_t length) {
    Option& slot = options[code];
    slot.code = code;
    slot.length = length;
    std::memset(slot.data, 0, sizeof slot.data);
    if (length != 0) std::memcpy(slot.data, data, length);
}

void DHCPPacket::set_option_u32(uint8_t code, uint32_t host_order_value) {
    uint8_t bytes[4];
    put_be32(bytes, host_order_value);
    set_option(code, bytes, 4);
}

const DHCPPacket::Option* DHCPPacket::option(uint8_t code) const {
    // The pointer leads into this packet's own table, so it is valid as long as the packet is and
    // shows later changes to the option.
    return options[code].length != 0 ? &options[code] : nullptr;
}

}  // namespace cs
