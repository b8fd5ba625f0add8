// Must NOT compile: two messages of one family share a command id.
#include "codec/sample_families.h"

namespace pkt::sample_be {
using BadMessages = pkt::codec::MessageList<Packet<Numbers, 0x00000001>, Packet<Texts, 0x00000001>>;
using BadIo = pkt::codec::PacketIoBe<PacketHead, BadMessages>;
bool use(const PacketHead& h, std::vector<char>& out) { return BadIo::write(h, out); }
}  // namespace pkt::sample_be
