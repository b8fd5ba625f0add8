#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// `count` bytes drawn from a generator seeded with `seed`.
std::vector<unsigned char> random_bytes(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

// Every length from 0 to 300 (the fold's 16-, 64- and 256-byte steps and what they leave), then `more`.
std::vector<size_t> every_length_to_300_and(std::initializer_list<size_t> more) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), more.begin(), more.end());
    return lengths;
}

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
    const std::vector<unsigned char> bytes = random_bytes(11, 32768 + 10922 + 64);
    const std::vector<size_t> lengths =
        every_length_to_300_and({1000u, 4096u, 10921u, 32768u, 32768u + 10921u});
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

// Signed byte sums (0xFF adds -1), wrapped to 32 bits, one byte at a time.
uint32_t plain_sum(const unsigned char* p, size_t n) {
    uint32_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
    return total;
}

// The CRC and the two sums read in one pass equal zlib's CRC and sums taken byte by byte, for
// lengths around the fold's 16-, 64- and 256-byte steps and block sizes, splits inside a 16-byte
// piece, on its edges, at 0, at the end and past it, and every start alignment.
TEST(Crc32, with_sums_equals_crc_and_sums_taken_apart) {
    std::mt19937 rng(23);
    std::vector<unsigned char> bytes(32768 + 10921 + 64);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    const size_t lengths[] = {0,   1,    15,    16,    17,    63,    64,           65,  79,
                              80,  127,  128,   200,   255,   256,   257,          272, 511,
                              512, 1040, 16383, 16384, 16385, 32768, 32768 + 10921};
    for (size_t offset : {0u, 1u, 7u, 15u}) {
        const unsigned char* p = bytes.data() + offset;
        for (size_t n : lengths) {
            for (size_t split : {size_t{0}, size_t{1}, size_t{16}, size_t{40}, size_t{64}, size_t{100},
                                 size_t{256}, size_t{300}, size_t{1000}, size_t{16384}, n / 2, n, n + 5}) {
                const ustd::Crc32Sums got = ustd::crc32_with_sums(p, n, split);
                const size_t cut = std::min(split, n);
                const uint32_t crc = n == 0 ? 0u : static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
                ASSERT_EQ(got.crc, crc) << "length " << n << ", split " << split << ", offset " << offset;
                ASSERT_EQ(got.sum_before, plain_sum(p, cut)) << "length " << n << ", split " << split << ", offset " << offset;
                ASSERT_EQ(got.sum_after, plain_sum(p + cut, n - cut)) << "length " << n << ", split " << split << ", offset " << offset;
            }
        }
    }
    // All 0xFF and all 0x80: the largest negative sums, wrapping.
    for (unsigned char fill : {0xFFu, 0x80u, 0x7Fu}) {
        const std::vector<unsigned char> same(32768, fill);
        const ustd::Crc32Sums got = ustd::crc32_with_sums(same.data(), same.size(), 16384);
        EXPECT_EQ(got.sum_before, plain_sum(same.data(), 16384)) << int{fill};
        EXPECT_EQ(got.sum_after, plain_sum(same.data() + 16384, 16384)) << int{fill};
    }
    EXPECT_EQ(ustd::crc32_with_sums(nullptr, 0, 0).crc, 0u);
}

// Each fold this processor has, against zlib's CRC and the sums taken byte by byte: lengths
// around the 16-, 64- and 256-byte steps and block sizes, splits inside, on the edges of and past
// the pieces, every start alignment. The folds that ran and those the processor lacks are
// recorded (the test's properties and a line of its output).
TEST(Crc32, every_fold_the_processor_has_equals_the_table) {
    const std::vector<unsigned char> bytes = random_bytes(41, 32768 + 10921 + 64);
    const std::vector<size_t> lengths = every_length_to_300_and(
        {511u, 512u, 513u, 1040u, 4096u, 16383u, 16384u, 16385u, 32768u, 32768u + 10921u});
    const std::vector<ustd::Crc32Fold> available = ustd::crc32_folds();
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front(), ustd::Crc32Fold::kTable);
    std::string ran, skipped;
    for (ustd::Crc32Fold fold : ustd::kAllCrc32Folds) {
        const char* name = ustd::crc32_fold_name(fold);
        if (std::find(available.begin(), available.end(), fold) == available.end()) {
            EXPECT_FALSE(ustd::crc32_by(fold, bytes.data(), 64).has_value()) << name;
            EXPECT_FALSE(ustd::crc32_with_sums_by(fold, bytes.data(), 64, 32).has_value()) << name;
            skipped += (skipped.empty() ? "" : ", ") + std::string(name);
            continue;
        }
        SCOPED_TRACE(name);
        for (size_t offset : {0u, 1u, 7u, 15u}) {
            const unsigned char* p = bytes.data() + offset;
            for (size_t n : lengths) {
                const uint32_t crc =
                    n == 0 ? 0u
                           : static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
                ASSERT_EQ(ustd::crc32_by(fold, p, static_cast<int>(n)), crc)
                    << "length " << n << ", offset " << offset;
                for (size_t split :
                     {size_t{0}, size_t{16}, size_t{40}, size_t{256}, size_t{300}, n / 2, n, n + 5}) {
                    const std::optional<ustd::Crc32Sums> got = ustd::crc32_with_sums_by(fold, p, n, split);
                    ASSERT_TRUE(got.has_value());
                    const size_t cut = std::min(split, n);
                    ASSERT_EQ(got->crc, crc)
                        << "length " << n << ", split " << split << ", offset " << offset;
                    ASSERT_EQ(got->sum_before, plain_sum(p, cut))
                        << "length " << n << ", split " << split << ", offset " << offset;
                    ASSERT_EQ(got->sum_after, plain_sum(p + cut, n - cut))
                        << "length " << n << ", split " << split << ", offset " << offset;
                }
            }
        }
        ran += (ran.empty() ? "" : ", ") + std::string(name);
    }
    ::testing::Test::RecordProperty("crc32_folds_ran", ran);
    ::testing::Test::RecordProperty("crc32_folds_skipped", skipped.empty() ? "none" : skipped);
    std::printf("[crc32 folds] ran: %s; skipped, the processor lacks them: %s\n", ran.c_str(),
                skipped.empty() ? "none" : skipped.c_str());
}

// A length of 0 or less gives 0.
TEST(Crc32, empty_or_negative_length_gives_zero) {
    EXPECT_EQ(ustd::crc32("123", 0), 0u);
    EXPECT_EQ(ustd::crc32("123", -5), 0u);
    EXPECT_EQ(ustd::crc32(nullptr, 0), 0u);
}

}  // namespace
