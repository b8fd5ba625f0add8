#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Known check values of the reflected IEEE CRC-32.
TEST(Crc32, matches_known_vectors) {
    struct Case {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ustd::crc32(c.data.data(), static_cast<int>(c.data.size())), c.crc) << c.data;
    }
}

// Every length from 0 to 300 and block sizes, at every alignment of the start, equal zlib's
// CRC-32 of the same bytes (the folding path takes 64 bytes and more).
TEST(Crc32, equals_zlib_at_every_length_and_alignment) {
    std::mt19937 rng(11);
    std::vector<unsigned char> bytes(32768 + 10922 + 64);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1000u, 4096u, 10921u, 32768u, 32768u + 10921u}) lengths.push_back(n);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n : lengths) {
            const unsigned char* p = bytes.data() + offset;
            const uint32_t expected = n == 0 ? 0u : static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
            ASSERT_EQ(ustd::crc32(p, static_cast<int>(n)), expected) << "length " << n << ", offset " << offset;
        }
    }
    const std::vector<unsigned char> ones(4096, 0xFF);
    EXPECT_EQ(ustd::crc32(ones.data(), 4096), static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), ones.data(), 4096)));
}

// A length of 0 or less gives 0.
TEST(Crc32, empty_or_negative_length_gives_zero) {
    EXPECT_EQ(ustd::crc32("123", 0), 0u);
    EXPECT_EQ(ustd::crc32("123", -5), 0u);
    EXPECT_EQ(ustd::crc32(nullptr, 0), 0u);
}

}  // namespace
