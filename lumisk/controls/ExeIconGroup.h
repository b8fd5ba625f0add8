#pragma once
// The first icon group of a Windows executable (.exe or .dll) and the .ico file made from it,
// for package icons. The reader checks every offset and size against the file before it reads
// or allocates, so a damaged or hostile file gives "no icon", never a crash. Pure functions
// over bytes plus two file wrappers; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumisk::controls {

struct ExeIconImage {
    uint32_t width = 0;   // pixels; a PNG image's from its IHDR
    uint32_t height = 0;  // half the bitmap header's height (image and mask are stacked)
    uint32_t depth = 0;   // planes x bits per pixel
    uint16_t planes = 0;
    uint16_t bit_count = 0;
    bool png = false;               // stored as a PNG: copied to the .ico unaltered
    size_t color_offset = 0;        // bitmap images: colour bits after header and palette
    size_t mask_offset = 0;         // bitmap images: AND mask after the colour bits
    std::vector<uint8_t> data;      // the RT_ICON resource bytes
};

struct ExeIconGroup {
    std::string name;  // left empty
    std::string path;
    std::vector<ExeIconImage> images;
};

// Files above this size are not read.
inline constexpr size_t kMaxExecutableBytes = 256u << 20;
// The images of one group together, counted once per entry that names them (a group may name
// one image up to 65,535 times): a larger group is refused.
inline constexpr size_t kMaxIconGroupBytes = 16u << 20;
// Entries of one group: real icons hold a few dozen images at most; a group with more is
// refused before any of its images is looked up.
inline constexpr size_t kMaxIconGroupEntries = 256;

// The first RT_GROUP_ICON of the PE image in bytes with every image it names; nullopt when the
// file is not a PE image, has no icon group, the group has more than kMaxIconGroupEntries
// entries, any named image is missing or malformed, or the images together exceed
// kMaxIconGroupBytes.
std::optional<ExeIconGroup> ParseExeIconGroup(std::span<const uint8_t> bytes);

// The bytes of the first resource of a type (first name, first language) of the PE image;
// nullopt when the file is not a PE image or has none. Version readers use it with type 16.
std::optional<std::vector<uint8_t>> ExeFirstResource(std::span<const uint8_t> bytes, uint32_t type);

// Reads the file (at most kMaxExecutableBytes) and parses it; the path is stored in the result.
std::optional<ExeIconGroup> LoadExeIconGroup(const std::string& path);

// The .ico bytes: header, one 16-byte entry per image, then the images in order; a bitmap
// image is written with its image-size field set to 0, a PNG image unaltered.
std::vector<uint8_t> EncodeIcoFile(const ExeIconGroup& group);

// Writes icon file bytes to path through a temporary file and a rename; false on any failure
// (the old file then stays as it was, and no temporary file is left).
bool WriteIconFile(const std::vector<uint8_t>& bytes, const std::string& path);

// WriteIconFile of EncodeIcoFile.
bool SaveExeIconToFile(const ExeIconGroup& group, const std::string& path);

}  // namespace lumisk::controls
