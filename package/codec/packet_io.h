// PacketIo<Head, Messages, Order>: the write and read of one packet family,
// generated from its MessageList. Each family writes
//     using PacketIo = pkt::codec::PacketIoBe<PacketHead, Messages>;   // or PacketIoLe
//
// Dispatch on the command id goes through a table sorted at compile time and
// searched by binary search. Stateless: any thread may call write and read.
// Never throws (running out of memory is a false result), never logs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "codec/field_codec_be.h"
#include "codec/field_codec_le.h"
#include "codec/field_reader.h"
#include "codec/field_writer.h"
#include "codec/packet.h"

namespace pkt::codec {

template <class Head, class Messages, ByteOrder Order>
class PacketIo;

template <class Head, ByteOrder Order, class... P>
class PacketIo<Head, MessageList<P...>, Order> {
    static_assert((std::is_same_v<typename P::head_type, Head> && ...),
                  "a message of the list has another head");
    static_assert(detail::ids_unique<P::kId...>(), "two messages of one family share a command id");

public:
    using head_type = Head;
    using messages = MessageList<P...>;
    static constexpr ByteOrder order = Order;
    static constexpr uint32_t kHeadSize = Order == ByteOrder::big ? 16 : 24;

    // Appends the encoding of the packet to `out` (normally empty): the head words
    // as they stand, the body fields, then the total length patched to the bytes
    // appended. False for a command id the family does not list (out untouched)
    // or a field too long for its count (out then holds a partial packet to
    // discard). `p` must be the head of the Packet type listed for its command
    // id, since the body is found by casting to that type.
    static bool write(const Head& p, std::vector<char>& out) noexcept {
        const Entry* e = find(p.cmd_id);
        if (e == nullptr) return false;
        try {
            return e->write(p, out);
        } catch (const std::bad_alloc&) {  // out of memory is a failed write, not an exception
            return false;
        }
    }

    // Appends the encoding of packet `p`, whose last field is a list left empty, with `count`
    // elements of type E in that list, each filled in turn by next(index, element) into one
    // element object that is reused: a long list goes on the wire without being built whole
    // first, and the bytes are those write gives for the packet holding the list. False as for
    // write, when the encoding of `p` does not end in an empty list, or when next returns false
    // (out then holds a partial packet to discard).
    template <class E, class Next>
    static bool write_with_list(const Head& p, uint32_t count, Next&& next, std::vector<char>& out) noexcept {
        const std::size_t start = out.size();
        if (!write(p, out)) return false;
        const std::size_t list_at = out.size() - 4;
        if (out.size() - start < kHeadSize + 4 || out[list_at] != 0 || out[list_at + 1] != 0 ||
            out[list_at + 2] != 0 || out[list_at + 3] != 0) {
            return false;
        }
        try {
            Writer w(out);
            E element;
            for (uint32_t i = 0; i < count && w.ok; ++i) {
                if (!next(i, element)) return false;
                w("element", element);
            }
            const std::size_t n = out.size() - start;
            if (!w.ok || n > UINT32_MAX) return false;
            put_word(out.data() + list_at, count);
            put_word(out.data() + start + (Order == ByteOrder::big ? 12 : 8), static_cast<uint32_t>(n));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Decodes one packet from data[0, length). On success `out` owns the new
    // Packet of the head's command id; on any failure `out` stays as it was.
    // Big-endian: the body must end exactly at the head's total length, which
    // must lie within the buffer; bytes after it are ignored. Little-endian: the
    // total length is not compared with anything; bytes after the body are ignored.
    static bool read(const char* data, uint32_t length, std::shared_ptr<Head>& out) noexcept {
        if (data == nullptr) return false;
        Head head;
        if (!read_head(data, length, head)) return false;
        const Entry* e = find(head.cmd_id);
        if (e == nullptr) return false;
        try {
            return e->read(data, length, head.total_length, out);
        } catch (const std::bad_alloc&) {  // out of memory is a refused packet, not an exception
            return false;
        }
    }

    // True when the family lists this command id.
    static bool knows(uint32_t cmd_id) { return find(cmd_id) != nullptr; }

    static bool read_head(const char* data, uint32_t length, Head& head) {
        uint32_t pos = 0;
        if constexpr (Order == ByteOrder::big)
            return read_head_be(data, length, pos, head);
        else
            return read_head_le(data, length, pos, head);
    }

private:
    using Reader = FieldReader<Order>;
    using Writer = FieldWriter<Order>;

    // One u32 in the family's byte order over the four bytes at `at`.
    static void put_word(char* at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            const int shift = Order == ByteOrder::big ? 24 - 8 * i : 8 * i;
            at[i] = static_cast<char>(value >> shift);
        }
    }

    struct Entry {
        uint32_t id;
        bool (*write)(const Head&, std::vector<char>&);
        bool (*read)(const char*, uint32_t, uint32_t, std::shared_ptr<Head>&);
    };

    template <class Pk>
    static bool write_one(const Head& h, std::vector<char>& out) {
        const std::size_t start = out.size();
        if constexpr (Order == ByteOrder::big)
            write_head_be(out, h);
        else
            write_head_le(out, h);
        Writer w(out);
        using Body = typename Pk::body_type;
        Body::fields(static_cast<const Body&>(static_cast<const Pk&>(h)), w);
        const std::size_t n = out.size() - start;
        if (!w.ok || n > UINT32_MAX) return false;
        // The total length counts the bytes of this packet; when `out` was empty
        // (the normal case) that is the vector's size, as patch_length_* store it.
        put_word(out.data() + start + (Order == ByteOrder::big ? 12 : 8), static_cast<uint32_t>(n));
        return true;
    }

    template <class Pk>
    static bool read_one(const char* data, uint32_t length, uint32_t total, std::shared_ptr<Head>& out) {
        uint32_t end = length;
        if constexpr (Order == ByteOrder::big) {
            // The packet must lie within the buffer and its body end exactly at the
            // total length; reading stops there, so counts are checked against it.
            if (total > length || total < kHeadSize) return false;
            end = total;
        }
        auto p = std::make_shared<Pk>();
        Reader r(data, end);
        if (!read_head(data, end, static_cast<Head&>(*p))) return false;
        r.pos = kHeadSize;
        using Body = typename Pk::body_type;
        Body::fields(static_cast<Body&>(*p), r);
        if (!r.ok) return false;
        if constexpr (Order == ByteOrder::big) {
            if (r.pos != total) return false;
        }
        out = std::move(p);
        return true;
    }

    static constexpr std::array<Entry, sizeof...(P)> make_table() {
        std::array<Entry, sizeof...(P)> t{Entry{P::kId, &write_one<P>, &read_one<P>}...};
        std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        return t;
    }
    static constexpr std::array<Entry, sizeof...(P)> table_ = make_table();

    static const Entry* find(uint32_t id) {
        auto it = std::lower_bound(table_.begin(), table_.end(), id,
                                   [](const Entry& e, uint32_t v) { return e.id < v; });
        return it != table_.end() && it->id == id ? &*it : nullptr;
    }
};

template <class Head, class Messages>
using PacketIoBe = PacketIo<Head, Messages, ByteOrder::big>;
template <class Head, class Messages>
using PacketIoLe = PacketIo<Head, Messages, ByteOrder::little>;

}  // namespace pkt::codec
