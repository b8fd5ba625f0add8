/*
 * Converts the driver's request and answer records to and from byte buffers, field by field, so
 * that neither struct padding nor the machine's byte order reaches the driver. Numbers go low byte
 * first and have no alignment gaps; drive letters mostly travel as 16-bit units. The decoders
 * check the size before they read, because the get helpers do not check bounds, and return nullopt
 * for a record they cannot accept.
 */
#include "mountmgr/VolumeRecords.h"

namespace lumisk::mountmgr {
namespace {

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    // Low byte first: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
uint64_t get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
// A letter is an ASCII letter in the low byte; anything else is not a drive.
std::optional<char> letter_of(uint16_t unit) {
    const char c = static_cast<char>(unit);
    // The whole unit is tested, not just c: 0x0141 has the low byte of 'A' but is no letter.
    if (unit > 0x7F || !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    return c;
}

}  // namespace

Bytes encode_context(const VolumeContext& context) {
    Bytes b;
    put32(b, context.image_id);
    put32(b, context.snapshot_id);
    b.push_back(static_cast<uint8_t>(context.letter));
    // Three zero bytes fill the 9 bytes of data up to 12; decode_context does not look at them.
    b.insert(b.end(), 3, 0);
    return b;
}

std::optional<VolumeContext> decode_context(const Bytes& bytes) {
    if (bytes.size() != kContextSize) return std::nullopt;
    return VolumeContext{get32(bytes, 0), get32(bytes, 4), static_cast<char>(bytes[8])};
}

// Offsets: 0 a zero field, 4 image, 8 snapshot, 12 letter, 14 server, 18 port, 20 bytes in all.
// decode_create reads the same offsets, so the two must change together.
Bytes encode_create(const CreateRecord& record) {
    Bytes b;
    put32(b, 0);
    put32(b, record.image_id);
    put32(b, record.snapshot_id);
    // The cast to uint8_t keeps a negative char from spreading its sign into the high byte.
    put16(b, static_cast<uint8_t>(record.letter));
    put32(b, record.server);
    put16(b, record.port);
    return b;
}

std::optional<CreateRecord> decode_create(const Bytes& bytes) {
    if (bytes.size() != kCreateSize) return std::nullopt;
    const auto letter = letter_of(get16(bytes, 12));
    if (!letter) return std::nullopt;
    return CreateRecord{get32(bytes, 4), get32(bytes, 8), *letter, get32(bytes, 14), get16(bytes, 18)};
}

Bytes encode_remove(char letter) {
    Bytes b;
    put16(b, static_cast<uint8_t>(letter));
    return b;
}

std::optional<char> decode_remove(const Bytes& bytes) {
    if (bytes.size() != 2) return std::nullopt;
    return letter_of(get16(bytes, 0));
}

Bytes encode_list(uint32_t count) {
    // The count, then the letters' slots, zero: the driver fills them in. Sized once and
    // written in place.
    Bytes b(4 + 2 * static_cast<size_t>(count), 0);
    for (size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(count >> (8 * i));
    return b;
}

std::optional<VolumeList> decode_list(const Bytes& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    VolumeList list;
    list.count = get32(bytes, 0);
    // Stops at the count or at the last whole unit, whichever comes first. A 4-byte answer with
    // count 3 thus gives count 3 and no letters, which is how list_letters learns the size it
    // needs.
    for (size_t at = 4; at + 1 < bytes.size() && list.letters.size() < list.count; at += 2) {
        const uint16_t unit = get16(bytes, at);
        if (unit == 0) break;  // room not filled (a request)
        const auto letter = letter_of(unit);
        // One bad unit rejects the whole list rather than dropping a volume unnoticed.
        if (!letter) return std::nullopt;
        list.letters.push_back(*letter);
    }
    return list;
}

Bytes encode_list_answer(const std::vector<char>& letters) {
    Bytes b;
    put32(b, static_cast<uint32_t>(letters.size()));
    for (char c : letters) put16(b, static_cast<uint8_t>(c));
    return b;
}

// Letter at 0, length at 2, buffer address at 6, 14 bytes in all. The address takes 8 bytes
// whatever the pointer size of the process.
Bytes encode_context_request(const ContextRequest& request) {
    Bytes b;
    put16(b, static_cast<uint8_t>(request.letter));
    put32(b, request.length);
    put64(b, request.buffer);
    return b;
}

std::optional<ContextRequest> decode_context_request(const Bytes& bytes) {
    if (bytes.size() != kContextRequestSize) return std::nullopt;
    const auto letter = letter_of(get16(bytes, 0));
    if (!letter) return std::nullopt;
    return ContextRequest{*letter, get32(bytes, 2), get64(bytes, 6)};
}

}  // namespace lumisk::mountmgr
