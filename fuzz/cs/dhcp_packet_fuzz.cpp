// The DHCP datagram parser on arbitrary input: never a read past the datagram or a crash, and
// the message type it reports is 0 or an option it read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "clients/dhcp/DHCPPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto packet = std::make_unique<cs::DHCPPacket>();
    if (packet->Parse(data, size)) {
        const uint8_t type = packet->GetMessageType();
        if (type != 0 && packet->option(53) == nullptr) __builtin_trap();
        std::vector<uint8_t> out;
        packet->Serialize(out);
        if (out.size() < cs::DHCPPacket::kMinReplySize) __builtin_trap();
    }
    return 0;
}
