// Printing and dumping whole packets of any family, for the decode tool and
// test diagnostics:
//   pkt::codec::print_packet<pkt::bcbs::PacketIo>(head, std::cout);
//   pkt::codec::dump_packet<pkt::bcbs::PacketIo>(bytes, n, std::cout);
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "codec/field_printer.h"
#include "codec/packet_io.h"

namespace pkt::codec {

namespace detail {
template <class Head, class... P>
std::string_view message_name(uint32_t id, MessageList<P...>*) {
  std::string_view name = "?";
  (void)((id == P::kId ? (name = type_name<typename P::body_type>(), true) : false) || ...);
  return name;
}
}  // namespace detail

// Prints the head words on one line.
template <class Io>
void print_head(const typename Io::head_type& head, std::ostream& os) {
  char buf[160];
  if constexpr (Io::order == ByteOrder::big) {
    std::snprintf(buf, sizeof buf, "head: word0=0x%08x word1=0x%08x cmd_id=0x%08x total_length=%u\n", head.word0,
                  head.word1, head.cmd_id, head.total_length);
  } else {
    std::snprintf(buf, sizeof buf,
                  "head: word0=0x%08x cmd_id=0x%08x total_length=%u word3=0x%08x word4=0x%08x word5=0x%08x\n",
                  head.word0, head.cmd_id, head.total_length, head.word3, head.word4, head.word5);
  }
  os << buf;
}

// Prints the head words, the body's type name and every body field. `head` must
// be the head of the Packet listed for its command id (as from PacketIo::read).
// False, after printing the head, for an id the family does not list.
template <class Io>
bool print_packet(const typename Io::head_type& head, std::ostream& os) {
  using Head = typename Io::head_type;
  print_head<Io>(head, os);
  if (!Io::knows(head.cmd_id)) {
    os << "body: unknown command id\n";
    return false;
  }
  os << "body: " << detail::message_name<Head>(head.cmd_id, static_cast<typename Io::messages*>(nullptr)) << '\n';
  FieldPrinter printer(os);
  return Io::visit_body(head, printer);
}

// Decodes data[0, length) with Io::read and prints the packet; when it does not
// decode, prints why (as far as the head tells) and returns false.
template <class Io>
bool dump_packet(const char* data, uint32_t length, std::ostream& os) {
  using Head = typename Io::head_type;
  Head head;
  if (!Io::read_head(data, length, head)) {
    os << "refused: " << length << " bytes cannot hold the " << Io::kHeadSize << "-byte head\n";
    return false;
  }
  std::shared_ptr<Head> packet;
  if (Io::read(data, length, packet)) return print_packet<Io>(*packet, os);
  print_head<Io>(head, os);
  if (!Io::knows(head.cmd_id)) {
    os << "refused: unknown command id\n";
  } else if (Io::order == ByteOrder::big && head.total_length > length) {
    os << "refused: total length " << head.total_length << " exceeds the " << length << " bytes given\n";
  } else {
    os << "refused: the body does not decode (data ends early, a count exceeds the data, or the body does not end "
          "at the total length)\n";
  }
  return false;
}

}  // namespace pkt::codec
