#pragma once
// One DHCP/BOOTP message: the 240-byte fixed part as on the wire (multi-byte fields kept as
// their network-order bytes) and one slot per option code. Parsing never reads past the
// datagram: a datagram shorter than the fixed part is refused, and every option is walked with
// its length checked against what is left. Each packet belongs to one thread.
#include <array>
#include <string>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cs {

class DHCPPacket {
public:
    static constexpr size_t kFixedSize = 240;
    static constexpr size_t kMinReplySize = 576;
    static constexpr uint8_t kPad = 0;
    static constexpr uint8_t kEnd = 255;
    static constexpr uint8_t kOverload = 52;
    static constexpr uint8_t kMessageType = 53;

    struct Option {
        uint8_t code = 0;
        uint8_t length = 0;  // 0: absent
        uint8_t data[256] = {};
    };
    using OptionTable = std::array<Option, 256>;

    DHCPPacket();
    virtual ~DHCPPacket() = default;

    // Reads one datagram; false (logged) when it is shorter than the fixed part or its magic
    // cookie is wrong. A faulty option area keeps the options read before the fault.
    bool Parse(const uint8_t* data, size_t size);
    // Walks length bytes of options into table; false at a truncated option (said in `fault`) or
    // a non-zero byte after the end code.
    static bool ParseOptions(const uint8_t* data, size_t length, OptionTable& table, std::string& fault);
    // Option 52: further options in the file field (1), the sname field (2) or both (3).
    void ParseOverload();
    // Option 53's value; 0 (logged) when absent or malformed.
    uint8_t GetMessageType() const;
    // The wire form: fixed part, present options by ascending code, end code; at least 576 bytes.
    bool Serialize(std::vector<uint8_t>& out) const;
    void ShowTrace() const;

    void set_option(uint8_t code, const void* data, uint8_t length);
    void set_option_u32(uint8_t code, uint32_t host_order_value);
    const Option* option(uint8_t code) const;  // nullptr when absent

    // What was wrong with the option area of the last Parse (empty when it was whole); the
    // options before the fault are kept. The caller says it, naming the sender.
    std::string option_fault;

    // Fixed part; addresses and xid hold their wire bytes.
    uint8_t op = 0;
    uint8_t htype = 0;
    uint8_t hlen = 0;
    uint8_t hops = 0;
    uint8_t xid[4] = {};
    uint16_t secs = 0;   // host order
    uint16_t flags = 0;  // host order
    uint32_t ciaddr = 0;  // host order
    uint32_t yiaddr = 0;  // host order
    uint32_t siaddr = 0;  // host order
    uint32_t giaddr = 0;  // host order
    uint8_t chaddr[16] = {};
    uint8_t sname[64] = {};
    uint8_t file[128] = {};
    uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    OptionTable options{};
};

}  // namespace cs
