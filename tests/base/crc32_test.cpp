#include "base/crc32.h"

#include <gtest/gtest.h>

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

// A length of 0 or less gives 0.
TEST(Crc32, empty_or_negative_length_gives_zero) {
    EXPECT_EQ(ustd::crc32("123", 0), 0u);
    EXPECT_EQ(ustd::crc32("123", -5), 0u);
    EXPECT_EQ(ustd::crc32(nullptr, 0), 0u);
}

}  // namespace
