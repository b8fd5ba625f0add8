#pragma once
// Pinyin initials of GB2312 hanzi. Level-1 hanzi (rows 16 to 55) are stored in pinyin order,
// so a table of 23 ranges gives their initial; level-2 hanzi (rows 56 to 87) are in radical
// order and need one letter per cell. The tables are constant; any thread.
#include <string>

namespace lumisk::controls {

class CPYChar {
public:
    virtual ~CPYChar() = default;

    // The one process-wide instance.
    static const CPYChar& instance();

    // Initial letter of the GBK character lead, trail, or '?' when it has none.
    char GetInitial(unsigned char lead, unsigned char trail) const;

    // The letter string of level-2 lead byte 0xD8 + k (94 letters, trail 0xA1 + p at p).
    static const char* Level2Row(int k);
};

// Upper-case pinyin syllable of a row-cell number (row * 100 + cell, 1601 is 0xB0A1), "?" when
// the tables have no reading for it.
std::string GetPinyinSyllable(int row_cell);

// The first letter of GetPinyinSyllable, without building the string ('?' when none).
char GetPinyinSyllableInitial(int row_cell);

}  // namespace lumisk::controls
