#pragma once
// The CRC-32 of frames, package blocks and index files: reflected IEEE 802.3 (0xEDB88320),
// register starting at 0xFFFFFFFF, final complement (zlib's crc32). Any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ustd {

// 0 for a length of 0 or less.
uint32_t crc32(const void* data, int length);

// The CRC-32 above and, from the same single read of the bytes, their sums taken as signed
// values (0xFF adds -1) in 32-bit wrapping arithmetic: of the bytes before `split` and of those
// from it on (a split past the end puts every byte before it). A package block is checked by
// all three; reading it once costs hardly more than its CRC alone.
struct Crc32Sums {
    uint32_t crc = 0;
    uint32_t sum_before = 0;
    uint32_t sum_after = 0;
};
Crc32Sums crc32_with_sums(const void* data, size_t length, size_t split);

// The ways the bytes can be folded: zlib's table alone, carry-less multiplication on 128-bit
// registers, and on 512-bit registers (AVX-512 with VPCLMULQDQ). The two above compute whatever
// the processor has, the widest; the rest of the bytes (and every byte of a short input) goes
// through the table.
enum class Crc32Fold { kTable, kClmul128, kClmul512 };
inline constexpr Crc32Fold kAllCrc32Folds[] = {Crc32Fold::kTable, Crc32Fold::kClmul128, Crc32Fold::kClmul512};
const char* crc32_fold_name(Crc32Fold fold);
// The folds this processor has, narrowest first (kTable always).
std::vector<Crc32Fold> crc32_folds();
// The two above through the given fold (tests and benches compare them); none when the processor
// lacks it.
std::optional<uint32_t> crc32_by(Crc32Fold fold, const void* data, int length);
std::optional<Crc32Sums> crc32_with_sums_by(Crc32Fold fold, const void* data, size_t length, size_t split);

}  // namespace ustd
