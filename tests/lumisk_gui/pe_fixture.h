#pragma once
// Builds small PE32 files with icon resources, written from the PE and resource-directory
// layouts, for the icon reader's tests and fuzz seeds.
#include <cstdint>
#include <string>
#include <vector>

namespace lumisk_test {

struct IconImageFixture {
    std::vector<uint8_t> data;  // RT_ICON bytes
    uint8_t width, height, colors;
    uint16_t planes, bit_count;
};

// A bitmap icon image: header (image-size field 0), palette, colour bits, mask bits.
std::vector<uint8_t> BitmapIconImage(int size, int bits, uint8_t seed);
// A size x size RGBA PNG.
std::vector<uint8_t> PngIconImage(int size);
IconImageFixture BitmapFixture(int size, int bits, uint8_t seed);
IconImageFixture PngFixture(int size);

// A PE32 image with one group (id 1) of the given images (RT_ICON ids 1..n); with no images,
// a PE without any resource of icon type, whose RT_VERSION resource is version_block (filler
// bytes when empty).
std::vector<uint8_t> BuildPe(const std::vector<IconImageFixture>& images, const std::vector<uint8_t>& version_block = {});
// The same with a group of `entries` entries that all name the first image.
std::vector<uint8_t> BuildPeRepeatingGroup(const IconImageFixture& image, size_t entries);
// `images` copies of one image (RT_ICON ids 1..images) and a group of `entries` entries that
// all name the last of them.
std::vector<uint8_t> BuildPeGroupNamingTheLast(const IconImageFixture& image, size_t images, size_t entries);

}  // namespace lumisk_test
