#pragma once
// A real .ico file for the shortcut tests: one 32 x 32, 32-bit image of one colour (with a
// white frame), as icon readers and icotool take it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumisk_test {

inline std::string solid_ico(uint8_t r, uint8_t g, uint8_t b) {
    std::string out;
    const auto u16 = [&out](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto u32 = [&u16](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    constexpr uint32_t kSide = 32;
    constexpr uint32_t kPixels = kSide * kSide * 4;
    constexpr uint32_t kMask = kSide * 4;  // one bit a pixel, rows of 4 bytes
    constexpr uint32_t kImage = 40 + kPixels + kMask;
    u16(0);
    u16(1);
    u16(1);  // icon, one image
    out.push_back(static_cast<char>(kSide));
    out.push_back(static_cast<char>(kSide));
    out.push_back(0);
    out.push_back(0);
    u16(1);
    u16(32);
    u32(kImage);
    u32(22);
    u32(40);
    u32(kSide);
    u32(kSide * 2);  // colour and mask
    u16(1);
    u16(32);
    for (int i = 0; i < 6; ++i) u32(0);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const bool frame = x < 2 || y < 2 || x >= kSide - 2 || y >= kSide - 2;
            out.push_back(static_cast<char>(frame ? 255 : b));
            out.push_back(static_cast<char>(frame ? 255 : g));
            out.push_back(static_cast<char>(frame ? 255 : r));
            out.push_back(static_cast<char>(255));
        }
    }
    out.append(kMask, '\0');
    return out;
}

inline void write_ico(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    std::ofstream(path, std::ios::binary) << solid_ico(r, g, b);
}

// The staged files beside a shortcut's own icon ("<own>.<pid>-<n>.staged").
inline std::vector<std::string> staged_beside(const std::string& own) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    const std::string prefix = fs::path(own).filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(fs::path(own).parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".staged") out.push_back(entry.path().string());
    }
    return out;
}

}  // namespace lumisk_test
