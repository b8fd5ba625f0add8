// Printing and dumping whole packets of any family, for the decode tool and
// test diagnostics:
//   pkt::codec::print_packet<pkt::bcbs::PacketIo>(head, std::cout);
//   pkt::codec::dump_packet<pkt::bcbs::PacketIo>(bytes, n, std::cout);
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

#include "codec/field_printer.h"
#include "codec/packet_io.h"

namespace pkt::codec {

namespace detail {

// One small printing function per message, found through a table sorted by id;
// keeps each message's printing code out of the others' (and the compiler from
// building one giant function per family).
template <class Io, class Messages>
struct PrintTable;

template <class Io, class... P>
struct PrintTable<Io, MessageList<P...>> {
    using Head = typename Io::head_type;
    struct Entry {
        uint32_t id;
        std::string_view name;
        void (*print)(const Head&, FieldPrinter&);
    };

    template <class Pk>
    static void print_one(const Head& h, FieldPrinter& printer) {
        using Body = typename Pk::body_type;
        Body::fields(static_cast<const Body&>(static_cast<const Pk&>(h)), printer);
    }

    static constexpr std::array<Entry, sizeof...(P)> make_table() {
        std::array<Entry, sizeof...(P)> t{
            Entry{P::kId, type_name<typename P::body_type>(), &print_one<P>}...};
        std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        return t;
    }
    static constexpr std::array<Entry, sizeof...(P)> table = make_table();

    static const Entry* find(uint32_t id) {
        auto it = std::lower_bound(table.begin(), table.end(), id,
                                   [](const Entry& e, uint32_t v) { return e.id < v; });
        return it != table.end() && it->id == id ? &*it : nullptr;
    }
};

}  // namespace detail

// Prints the head words on one line.
template <class Io>
void print_head(const typename Io::head_type& head, std::ostream& os) {
    char buf[160];
    if constexpr (Io::order == ByteOrder::big) {
        std::snprintf(buf, sizeof buf, "head: word0=0x%08x word1=0x%08x cmd_id=0x%08x total_length=%u\n",
                      head.word0, head.word1, head.cmd_id, head.total_length);
    } else {
        std::snprintf(
            buf, sizeof buf,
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
    print_head<Io>(head, os);
    const auto* e = detail::PrintTable<Io, typename Io::messages>::find(head.cmd_id);
    if (e == nullptr) {
        os << "body: unknown command id\n";
        return false;
    }
    os << "body: " << e->name << '\n';
    FieldPrinter printer(os);
    e->print(head, printer);
    return true;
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
        os << "refused: the body does not decode (data ends early, a count exceeds the data, or the body "
              "does not end "
              "at the total length)\n";
    }
    return false;
}

}  // namespace pkt::codec
