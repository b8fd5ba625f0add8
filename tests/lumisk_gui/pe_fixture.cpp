/*
 * Builds small 32-bit PE files in memory, each with a single resource section holding either icons
 * with one icon group or one version-type resource. The icon images come first, as bitmaps or
 * PNGs, paired with the fields their group entry states. One internal builder then lays out the
 * resource tables, appends the data and puts the headers in front. The public builders differ only
 * in which images they pass and which of them the group names. Nothing is kept between calls, so
 * equal arguments give equal bytes.
 */
#include "pe_fixture.h"

#include <zlib.h>

#include <cstring>

namespace lumisk_test {
namespace {

// Writes little-endian, as PE and icon data need, and grows the buffer with zeros if it is too
// short. Bits above the low 16 are dropped: 0x14C is stored as 4C 01.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (v.size() < at + 2) v.resize(at + 2);
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}
// PNG numbers are big-endian, unlike those of the PE: 16 is appended as 00 00 00 10.
void append_be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
// The length counts the body alone, while the CRC covers type and body, hence the joined copy. The
// type must have at least four characters.
void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    append_be32(out, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    append_be32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

}  // namespace

// The layout is a 40-byte header, the palette, the colour rows and the one-bit mask rows. For size
// 32 at 4 bits that is 40 + 16 * 4 + 16 * 32 + 4 * 32 = 744 bytes.
std::vector<uint8_t> BitmapIconImage(int size, int bits, uint8_t seed) {
    const size_t palette = bits <= 8 ? (size_t{1} << bits) : 0;
    // Rows are padded to whole 4-byte units: 16 pixels at 24 bits are 384 bits, so 48 bytes, and a
    // 16-pixel mask row takes 4 bytes instead of 2.
    const size_t row = ((size_t(bits) * size + 31) / 32) * 4;
    const size_t mask_row = ((size_t(size) + 31) / 32) * 4;
    std::vector<uint8_t> out(40 + palette * 4 + row * size + mask_row * size);
    put32(out, 0, 40);
    put32(out, 4, static_cast<uint32_t>(size));
    // An icon's bitmap header states twice the height because it counts the colour rows and the
    // mask rows together.
    put32(out, 8, static_cast<uint32_t>(size * 2));
    put16(out, 12, 1);
    put16(out, 14, static_cast<uint32_t>(bits));
    // Palette, pixels and mask get a pattern that wraps at 256; different seeds give images that
    // can be told apart.
    for (size_t i = 40; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

std::vector<uint8_t> PngIconImage(int size) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    append_be32(ihdr, static_cast<uint32_t>(size));
    append_be32(ihdr, static_cast<uint32_t>(size));
    // Eight bits per channel with colour type 6 is RGBA, which is why a row below has four bytes
    // per pixel.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    // Each row starts with a filter byte. All zeros means no filter and fully transparent pixels.
    std::vector<uint8_t> raw(size_t(size) * (1 + size * 4), 0);
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    // packed_size goes in as the buffer's capacity and comes out as the length used, to which the
    // buffer is then cut.
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// A size of 256 wraps to 0 in the byte fields, which is how icon directories write 256. The colour
// count is 16 at 4 bits but 0 from 8 bits on, since 256 doesn't fit either.
IconImageFixture BitmapFixture(int size, int bits, uint8_t seed) {
    return {BitmapIconImage(size, bits, seed), static_cast<uint8_t>(size), static_cast<uint8_t>(size),
            static_cast<uint8_t>(bits < 8 ? 1 << bits : 0), 1, static_cast<uint16_t>(bits)};
}

IconImageFixture PngFixture(int size) {
    return {PngIconImage(size), static_cast<uint8_t>(size), static_cast<uint8_t>(size), 0, 1, 32};
}

namespace {

// group_refs: the image (by index) each group entry names; empty: every image once, in order.
std::vector<uint8_t> build_pe(const std::vector<IconImageFixture>& images, const std::vector<uint8_t>& version_block,
                              std::vector<size_t> group_refs) {
    constexpr uint32_t kSectionRva = 0x1000;
    constexpr uint32_t kRawOffset = 0x200;
    // Resource section: directories first, then data entries, then the data.
    std::vector<uint8_t> rsrc;
    // Only the two entry counts are written; the rest of the 16-byte header stays zero from the
    // resize.
    auto directory = [&](size_t at, uint16_t ids) {
        put16(rsrc, at + 12, 0);
        put16(rsrc, at + 14, ids);
    };
    // Targets are offsets from the section's start, and the high bit says that another directory
    // follows rather than a data entry.
    auto dir_entry = [&](size_t at, uint32_t id, uint32_t target, bool subdir) {
        put32(rsrc, at, id);
        put32(rsrc, at + 4, target | (subdir ? 0x80000000u : 0));
    };
    const bool with_icons = !images.empty();
    const uint32_t type_count = with_icons ? 2 : 1;
    // Without icons the file still has resources: one RT_VERSION-like type 16 entry.
    size_t at = 0;
    // All table positions are fixed before anything is written, since the tables point forward.
    // With two icons: root 0, icon names 32, group names 64, languages 88, data entries 160, data
    // from 208.
    const size_t root = at;
    at += 16 + 8 * type_count;
    const size_t icon_names = at;
    const size_t n = images.size();
    at += 16 + 8 * (with_icons ? n : 1);
    const size_t group_names = at;
    at += with_icons ? 16 + 8 : 0;
    const size_t languages = at;  // one language directory per resource
    const size_t resources = with_icons ? n + 1 : 1;
    at += resources * (16 + 8);
    const size_t data_entries = at;
    at += resources * 16;
    rsrc.resize(at);

    directory(root, static_cast<uint16_t>(type_count));
    if (with_icons) {
        dir_entry(root + 16, 3, static_cast<uint32_t>(icon_names), true);
        dir_entry(root + 24, 14, static_cast<uint32_t>(group_names), true);
        directory(icon_names, static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i)
            dir_entry(icon_names + 16 + 8 * i, static_cast<uint32_t>(i + 1),
                      static_cast<uint32_t>(languages + i * 24), true);
        directory(group_names, 1);
        // The group comes after the n icons, so it uses language directory n; its blob has to be
        // pushed last to match.
        dir_entry(group_names + 16, 1, static_cast<uint32_t>(languages + n * 24), true);
    } else {
        dir_entry(root + 16, 16, static_cast<uint32_t>(icon_names), true);
        directory(icon_names, 1);
        dir_entry(icon_names + 16, 1, static_cast<uint32_t>(languages), true);
    }
    std::vector<std::vector<uint8_t>> blobs;
    for (const auto& image : images) blobs.push_back(image.data);
    if (with_icons) {
        if (group_refs.empty()) {
            for (size_t i = 0; i < n; ++i) group_refs.push_back(i);
        }
        // A group has a 6-byte header and 14 bytes per entry, ending in the 16-bit id of an icon
        // resource. Image i has id i + 1, the same id the icon directory gives it.
        std::vector<uint8_t> group(6 + 14 * group_refs.size());
        put16(group, 2, 1);
        put16(group, 4, static_cast<uint32_t>(group_refs.size()));
        for (size_t k = 0; k < group_refs.size(); ++k) {
            const size_t i = group_refs[k];
            const size_t e = 6 + 14 * k;
            group[e] = images[i].width;
            group[e + 1] = images[i].height;
            group[e + 2] = images[i].colors;
            put16(group, e + 4, images[i].planes);
            put16(group, e + 6, images[i].bit_count);
            put32(group, e + 8, static_cast<uint32_t>(images[i].data.size()));
            put16(group, e + 12, static_cast<uint32_t>(i + 1));
        }
        blobs.push_back(group);
    } else {
        // The version block is used only when there are no images; an empty one is replaced by 52
        // filler bytes.
        blobs.push_back(version_block.empty() ? std::vector<uint8_t>(52, 0x11) : version_block);
    }
    for (size_t r = 0; r < resources; ++r) {
        const size_t lang = languages + r * 24;
        directory(lang, 1);
        dir_entry(lang + 16, 0x409, static_cast<uint32_t>(data_entries + r * 16), false);
        while (rsrc.size() % 4) rsrc.push_back(0);
        // Unlike the directory offsets, this is an address in the loaded image. With two icons the
        // first blob starts at 208, giving 0x10D0.
        put32(rsrc, data_entries + r * 16, kSectionRva + static_cast<uint32_t>(rsrc.size()));
        put32(rsrc, data_entries + r * 16 + 4, static_cast<uint32_t>(blobs[r].size()));
        rsrc.insert(rsrc.end(), blobs[r].begin(), blobs[r].end());
    }
    // The true length is taken before the padding to the file alignment; the section header states
    // both.
    const uint32_t virtual_size = static_cast<uint32_t>(rsrc.size());
    while (rsrc.size() % 0x200) rsrc.push_back(0);

    std::vector<uint8_t> pe(kRawOffset, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    // The field at 0x3C tells where the PE signature starts, right after the 64-byte DOS header.
    put32(pe, 0x3C, 0x40);
    std::memcpy(&pe[0x40], "PE\0\0", 4);
    const size_t coff = 0x44;
    put16(pe, coff, 0x14C);
    put16(pe, coff + 2, 1);
    put16(pe, coff + 16, 224);
    put16(pe, coff + 18, 0x2102);  // executable, 32-bit, DLL
    const size_t opt = coff + 20;
    put16(pe, opt, 0x10B);
    put32(pe, opt + 28, 0x10000000);  // image base
    put32(pe, opt + 32, 0x1000);      // section alignment
    put32(pe, opt + 36, 0x200);       // file alignment
    put16(pe, opt + 40, 4);
    put16(pe, opt + 48, 4);
    // The section is rounded up to whole pages: a length of 0x1234 gives 0x1000 + 0x2000 = 0x3000.
    put32(pe, opt + 56, kSectionRva + ((virtual_size + 0xFFF) & ~0xFFFu));  // size of image
    put32(pe, opt + 60, kRawOffset);                                        // size of headers
    put16(pe, opt + 68, 2);                                                 // GUI subsystem
    put32(pe, opt + 92, 16);
    // Data directory 2 is the resource table; readers find the tree through it.
    put32(pe, opt + 96 + 2 * 8, kSectionRva);
    put32(pe, opt + 96 + 2 * 8 + 4, virtual_size);
    const size_t section = opt + 224;
    std::memcpy(&pe[section], ".rsrc\0\0\0", 8);
    put32(pe, section + 8, virtual_size);
    put32(pe, section + 12, kSectionRva);
    put32(pe, section + 16, static_cast<uint32_t>(rsrc.size()));
    put32(pe, section + 20, kRawOffset);
    put32(pe, section + 36, 0x40000040);
    // The headers fill exactly kRawOffset bytes, so the section lands at the offset its header
    // states.
    pe.insert(pe.end(), rsrc.begin(), rsrc.end());
    return pe;
}

}  // namespace

std::vector<uint8_t> BuildPe(const std::vector<IconImageFixture>& images, const std::vector<uint8_t>& version_block) {
    return build_pe(images, version_block, {});
}

// The image is stored once and named by every entry, so the group claims far more data than the
// file holds. With entries 0 the list is empty and the image is named once.
std::vector<uint8_t> BuildPeRepeatingGroup(const IconImageFixture& image, size_t entries) {
    return build_pe({image}, {}, std::vector<size_t>(entries, 0));
}

// The copies are identical but have their own ids: with 3 images and 2 entries, both entries name
// id 3.
std::vector<uint8_t> BuildPeGroupNamingTheLast(const IconImageFixture& image, size_t images, size_t entries) {
    return build_pe(std::vector<IconImageFixture>(images, image), {}, std::vector<size_t>(entries, images - 1));
}

}  // namespace lumisk_test
