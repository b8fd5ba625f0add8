/*
 * Finds resources inside the bytes of a PE file and turns the first icon group into .ico bytes.
 * PeImage::open must succeed first, since it records the sections and the resource address that
 * resource needs to walk the directory levels down to the data. ParseExeIconGroup reads the
 * group's entries, finds their images by id, then copies and measures them as PNG or bitmap;
 * EncodeIcoFile lays those copies out behind a new directory. The spans passed between these steps
 * point into the caller's buffer, while the returned results own their bytes.
 */
#include "ExeIconGroup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace lumisk::controls {
namespace {

constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr size_t kBitmapHeaderBytes = 40;
constexpr size_t kMaxResourceDepth = 3;

// Bounds-checked little-endian reads over the whole file.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool has(size_t offset, size_t length) const {
        // Subtracting from the size, instead of adding offset and length, keeps a huge value from
        // wrapping round and passing the test.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::optional<uint16_t> u16(size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::optional<uint32_t> u32(size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<uint32_t>(bytes_[offset]) | static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 | static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }
    // Makes no check of its own: the range must already have passed has, because subspan beyond
    // the end is undefined.
    std::span<const uint8_t> slice(size_t offset, size_t length) const { return bytes_.subspan(offset, length); }

private:
    std::span<const uint8_t> bytes_;
};

struct Section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_size;
    uint32_t raw_offset;
};

class PeImage {
public:
    explicit PeImage(std::span<const uint8_t> bytes) : in_(bytes) {}

    bool open() {
        // A read past the end gives nullopt, which compares unequal to the number, so a file too
        // short for the signature is refused here too.
        if (in_.u16(0) != 0x5A4D) return false;  // "MZ"
        auto pe = in_.u32(0x3C);
        if (!pe || in_.u32(*pe) != 0x00004550) return false;  // "PE\0\0"
        const size_t coff = size_t{*pe} + 4;
        auto section_count = in_.u16(coff + 2);
        auto optional_size = in_.u16(coff + 16);
        if (!section_count || !optional_size) return false;
        const size_t optional = coff + 20;
        auto magic = in_.u16(optional);
        size_t directories;
        // The 32-bit (0x10B) and 64-bit (0x20B) headers differ in where the data directories
        // begin; the directory count is the four bytes just before them.
        if (magic == 0x10B) directories = optional + 96;
        else if (magic == 0x20B) directories = optional + 112;
        else return false;
        auto directory_count = in_.u32(directories - 4);
        // Resources are directory 2, counted from 0, so at least three must exist; the next check
        // keeps all three inside the optional header.
        if (!directory_count || *directory_count <= 2) return false;
        if (directories + 3 * 8 > optional + *optional_size) return false;
        auto resource_rva = in_.u32(directories + 2 * 8);
        if (!resource_rva || *resource_rva == 0) return false;
        // The section table starts where the optional header's declared size ends, not at a fixed
        // place, and has 40 bytes per section.
        const size_t table = optional + *optional_size;
        for (size_t i = 0; i < *section_count; ++i) {
            const size_t at = table + i * 40;
            auto va = in_.u32(at + 12), vsize = in_.u32(at + 8), rsize = in_.u32(at + 16), roff = in_.u32(at + 20);
            if (!va || !vsize || !rsize || !roff) return false;
            sections_.push_back({*va, *vsize, *rsize, *roff});
        }
        // Needs the sections gathered above: the root directory's 16-byte header must map to bytes
        // that are in the file.
        if (!offset_of(*resource_rva, 16)) return false;
        resource_rva_ = *resource_rva;
        return true;
    }

    // File offset of length bytes at rva, when the whole range lies in one section's raw data.
    std::optional<size_t> offset_of(uint32_t rva, size_t length) const {
        for (const auto& s : sections_) {
            if (rva < s.virtual_address) continue;
            // With a section at 0x3000 whose raw data starts at 0x800, rva 0x3010 gives delta 0x10
            // and file offset 0x810. The check against raw_size turns away addresses that exist
            // only in memory and have no bytes in the file.
            const size_t delta = rva - s.virtual_address;
            if (delta >= s.raw_size || length > s.raw_size - delta) continue;
            const size_t offset = size_t{s.raw_offset} + delta;
            if (in_.has(offset, length)) return offset;
        }
        return std::nullopt;
    }

    // Entry of a resource directory (relative offset dir) chosen by id, or the first entry
    // when id is empty. Returns the entry's data word.
    std::optional<uint32_t> entry(uint32_t dir, std::optional<uint32_t> id) const {
        auto at = resource_offset(dir, 16);
        if (!at) return std::nullopt;
        auto named = in_.u16(*at + 12), ids = in_.u16(*at + 14);
        if (!named || !ids) return std::nullopt;
        // Entries named by a string come first and numbered ones follow, both 8 bytes long, so one
        // loop covers the two kinds.
        const size_t count = size_t{*named} + *ids;
        for (size_t i = 0; i < count; ++i) {
            auto name = in_.u32(*at + 16 + i * 8), data = in_.u32(*at + 16 + i * 8 + 4);
            if (!name || !data) return std::nullopt;
            // A set top bit marks a string name, which can't match a numeric id; without an id the
            // first entry of either kind is taken.
            if (!id || (!(*name & 0x80000000u) && *name == *id)) return *data;
        }
        return std::nullopt;
    }

    // Bytes of the resource type / name: the first language's data.
    std::optional<std::span<const uint8_t>> resource(uint32_t type, std::optional<uint32_t> name) const {
        uint32_t word = 0x80000000u;  // the root directory
        std::optional<uint32_t> key = type;
        // The levels are type, name and language, with key set to type, then name, then empty for
        // the first language. The top bit of word says that it leads to another directory. The
        // fixed number of levels also ends the walk when a directory points back to itself.
        for (size_t level = 0; level < kMaxResourceDepth; ++level) {
            if (!(word & 0x80000000u)) return std::nullopt;
            auto next = entry(word & 0x7FFFFFFFu, key);
            if (!next) return std::nullopt;
            word = *next;
            key = level == 0 ? name : std::nullopt;
        }
        // After the language level the word must lead to data; a further directory here is
        // refused.
        if (word & 0x80000000u) return std::nullopt;
        auto data = resource_offset(word, 16);
        if (!data) return std::nullopt;
        // The data's address is relative to the image, unlike the directory words, which are
        // relative to the resource root, so it goes straight to offset_of.
        auto rva = in_.u32(*data), size = in_.u32(*data + 4);
        if (!rva || !size) return std::nullopt;
        auto offset = offset_of(*rva, *size);
        if (!offset) return std::nullopt;
        return in_.slice(*offset, *size);
    }

private:
    std::optional<size_t> resource_offset(uint32_t relative, size_t length) const {
        // Refuses a sum that would wrap round 32 bits and land on an unrelated low address.
        if (relative > 0xFFFFFFFFu - resource_rva_) return std::nullopt;
        return offset_of(resource_rva_ + relative, length);
    }

    Reader in_;
    std::vector<Section> sections_;
    uint32_t resource_rva_ = 0;
};

// PNG numbers are big-endian, unlike those Reader handles. The caller must make sure that four
// bytes exist at the position.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool fill_png(ExeIconImage& image) {
    const auto& d = image.data;
    // The last byte read below is 25, the colour type, after the signature, the chunk length,
    // IHDR, width, height and bit depth.
    if (d.size() < 26) return false;
    static const uint8_t kIhdr[4] = {'I', 'H', 'D', 'R'};
    if (!std::equal(kIhdr, kIhdr + 4, d.begin() + 12)) return false;
    image.png = true;
    image.width = be32(d, 16);
    image.height = be32(d, 20);
    // Samples per pixel by PNG colour type, with 0 for the undefined types 1 and 5. Type 6 at 8
    // bits per sample gives 8 * 4 = 32 bits per pixel.
    const uint32_t channels[] = {1, 0, 3, 1, 2, 0, 4};
    const uint8_t color_type = d[25];
    if (color_type > 6 || channels[color_type] == 0) return false;
    image.planes = 1;
    image.bit_count = static_cast<uint16_t>(d[24] * channels[color_type]);
    image.depth = image.bit_count;
    return true;
}

bool fill_bitmap(ExeIconImage& image) {
    Reader in(image.data);
    auto header_size = in.u32(0);
    auto width = in.u32(4), height = in.u32(8);
    auto planes = in.u16(12), bits = in.u16(14);
    auto used = in.u32(32);
    if (!header_size || *header_size < kBitmapHeaderBytes || !width || !height || !planes || !bits || !used)
        return false;
    // The height covers image and mask, hence twice the width's limit. A negative height reads as
    // a huge unsigned number and is refused too. These limits also keep the 64-bit products below
    // from overflowing.
    if (*width > 4096 || *height > 8192) return false;
    image.width = *width;
    image.height = *height / 2;
    image.planes = *planes;
    image.bit_count = *bits;
    image.depth = uint32_t{*planes} * *bits;
    uint64_t palette = *used;
    // A colour count of 0 means the full palette for the depth, and no palette above 8 bits.
    if (palette == 0) palette = image.depth == 1 ? 2 : image.depth == 4 ? 16 : image.depth == 8 ? 256 : 0;
    const uint64_t color = uint64_t{*header_size} + palette * 4;
    // Rows are padded to 4 bytes. A 32 x 32 image of 4 bits with a 40-byte header has 16 palette
    // colours, so color is 40 + 64 = 104, row is 16 and mask is 104 + 16 * 32 = 616.
    const uint64_t row = ((uint64_t{image.depth} * image.width + 31) / 32) * 4;
    const uint64_t mask = color + row * image.height;
    if (palette > 256 || color > image.data.size() || mask > image.data.size()) return false;
    image.color_offset = static_cast<size_t>(color);
    image.mask_offset = static_cast<size_t>(mask);
    return true;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::optional<ExeIconGroup> ParseExeIconGroup(std::span<const uint8_t> bytes) {
    PeImage pe(bytes);
    if (!pe.open()) return std::nullopt;
    auto directory = pe.resource(kRtGroupIcon, std::nullopt);
    if (!directory) return std::nullopt;
    Reader group(*directory);
    auto count = group.u16(4);
    // The group has a 6-byte header and 14 bytes per entry. A count of 0 passes and gives a group
    // without images, not nullopt.
    if (!count || *count > kMaxIconGroupEntries || !group.has(6, size_t{*count} * 14)) return std::nullopt;
    // Each look-up walks the resource directories, so every distinct image is looked up once.
    // Every entry may name the same image, and each entry gets its own copy: the copies are
    // added up before any is made.
    std::map<uint16_t, std::span<const uint8_t>> found;
    std::vector<std::span<const uint8_t>> named;
    named.reserve(*count);
    size_t total = 0;
    for (size_t i = 0; i < *count; ++i) {
        // The image's id is the last two bytes of the entry; the has check above covers them, so
        // the read holds a value.
        const uint16_t id = *group.u16(6 + i * 14 + 12);
        auto at = found.find(id);
        if (at == found.end()) {
            auto bytes_of_image = pe.resource(kRtIcon, id);
            if (!bytes_of_image) return std::nullopt;
            at = found.emplace(id, *bytes_of_image).first;
        }
        total += at->second.size();
        if (total > kMaxIconGroupBytes) return std::nullopt;
        named.push_back(at->second);
    }
    ExeIconGroup result;
    result.images.reserve(named.size());
    for (const auto& bytes_of_image : named) {
        ExeIconImage image;
        image.data.assign(bytes_of_image.begin(), bytes_of_image.end());
        // An icon image may be a whole PNG file or a bitmap without its file header; the first
        // four signature bytes tell them apart.
        const bool png = image.data.size() >= 8 && image.data[0] == 0x89 && image.data[1] == 'P' &&
                         image.data[2] == 'N' && image.data[3] == 'G';
        if (!(png ? fill_png(image) : fill_bitmap(image))) return std::nullopt;
        result.images.push_back(std::move(image));
    }
    return result;
}

std::optional<std::vector<uint8_t>> ExeFirstResource(std::span<const uint8_t> bytes, uint32_t type) {
    PeImage pe(bytes);
    if (!pe.open()) return std::nullopt;
    auto data = pe.resource(type, std::nullopt);
    if (!data) return std::nullopt;
    return std::vector<uint8_t>(data->begin(), data->end());
}

std::optional<ExeIconGroup> LoadExeIconGroup(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size > kMaxExecutableBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    auto group = ParseExeIconGroup(bytes);
    if (group) group->path = path;
    return group;
}

std::vector<uint8_t> EncodeIcoFile(const ExeIconGroup& group) {
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(group.images.size());
    put16(out, 0);
    put16(out, 1);
    put16(out, n);
    // Image data starts after the directory: with two images the first lies at 6 + 32 = 38, and
    // later ones follow without gaps.
    uint32_t offset = 6 + 16 * n;
    for (const auto& image : group.images) {
        // The field is one byte, so a width or height of 256 is stored as 0, which the format
        // reads as 256.
        out.push_back(static_cast<uint8_t>(image.width));
        out.push_back(static_cast<uint8_t>(image.height));
        // The palette size, such as 16 for 4 bits; 0 stands for 256 colours or more.
        out.push_back(image.depth < 8 ? static_cast<uint8_t>(1u << image.depth) : 0);
        out.push_back(0);
        put16(out, image.planes);
        put16(out, image.bit_count);
        put32(out, static_cast<uint32_t>(image.data.size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(image.data.size());
    }
    for (const auto& image : group.images) {
        const size_t start = out.size();
        out.insert(out.end(), image.data.begin(), image.data.end());
        if (!image.png && image.data.size() >= kBitmapHeaderBytes) {
            // Changes the copy in out; the group's own data stays as it was read.
            for (size_t k = 20; k < 24; ++k) out[start + k] = 0;  // biSizeImage
        }
    }
    return out;
}

bool WriteIconFile(const std::vector<uint8_t>& bytes, const std::string& path) {
    // Placed beside the target so that the rename stays within one directory.
    const std::string temp = path + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a late write error, such as a full disk, shows in
        // the stream's state before the rename.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

bool SaveExeIconToFile(const ExeIconGroup& group, const std::string& path) {
    return WriteIconFile(EncodeIcoFile(group), path);
}

}  // namespace lumisk::controls
