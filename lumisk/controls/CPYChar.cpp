/*
 * Looks up pinyin initials and syllables of hanzi in constant tables. GetInitial takes GBK bytes,
 * using ranges for level 1 and a letter per cell for level 2, while the syllable functions take a
 * row-cell number and share syllable_of.
 */
#include "CPYChar.h"

#include <array>

namespace lumisk::controls {
namespace {

#include "pinyin_tables.inc"

constexpr int kFirstRow = 16;
constexpr int kLastRow = 87;
constexpr unsigned kLastLevel1Code = 0xD7F9;

struct InitialRange {
    unsigned first_code;
    char letter;
};
// Level-1 hanzi: each range runs up to the next range's first code; Z ends at 0xD7F9.
constexpr std::array<InitialRange, 23> kLevel1Ranges{{
    {0xB0A1, 'A'}, {0xB0C5, 'B'}, {0xB2C1, 'C'}, {0xB4EE, 'D'}, {0xB6EA, 'E'}, {0xB7A2, 'F'},
    {0xB8C1, 'G'}, {0xB9FE, 'H'}, {0xBBF7, 'J'}, {0xBFA6, 'K'}, {0xC0AC, 'L'}, {0xC2E8, 'M'},
    {0xC4C3, 'N'}, {0xC5B6, 'O'}, {0xC5BE, 'P'}, {0xC6DA, 'Q'}, {0xC8BB, 'R'}, {0xC8F6, 'S'},
    {0xCBFA, 'T'}, {0xCDDA, 'W'}, {0xCEF4, 'X'}, {0xD1B9, 'Y'}, {0xD4D1, 'Z'},
}};

}  // namespace

const CPYChar& CPYChar::instance() {
    static const CPYChar the_instance;
    return the_instance;
}

const char* CPYChar::Level2Row(int k) {
    return (k >= 0 && k < 32) ? kLevel2Initials[k] : "";
}

char CPYChar::GetInitial(unsigned char lead, unsigned char trail) const {
    const unsigned code = lead * 256u + trail;
    if (code <= kLastLevel1Code) {
        char letter = '?';
        for (const auto& range : kLevel1Ranges) {
            // Relies on the ranges being in ascending order: 0xB0C4 stops at the second range and
            // keeps A, 0xB0C5 moves on to B.
            if (code < range.first_code) break;
            letter = range.letter;
        }
        return letter;
    }
    // Lead bytes 0xD8 to 0xF7 give rows 0 to 31, trail bytes 0xA1 to 0xFE give cells 0 to 93.
    if (lead >= 0xD8 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE) return kLevel2Initials[lead - 0xD8][trail - 0xA1];
    return '?';
}

namespace {

// The syllable of a row-cell number, "" when the tables have none.
const char* syllable_of(int row_cell) {
    const int row = row_cell / 100;
    const int cell = row_cell % 100;
    if (row < kFirstRow || row > kLastRow || cell < 1 || cell > 94) return "";
    // Two lookups: the cell gives a syllable number, the number gives the text. 1601 is index 0,
    // and 8794 is 71 * 94 + 93 = 6767.
    return kSyllables[kCellSyllable[(row - kFirstRow) * 94 + (cell - 1)]];
}

}  // namespace

std::string GetPinyinSyllable(int row_cell) {
    const char* syllable = syllable_of(row_cell);
    return *syllable ? std::string(syllable) : std::string("?");
}

char GetPinyinSyllableInitial(int row_cell) {
    const char* syllable = syllable_of(row_cell);
    return *syllable ? *syllable : '?';
}

}  // namespace lumisk::controls
