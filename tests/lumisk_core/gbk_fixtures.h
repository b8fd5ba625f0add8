#pragma once
// GBK texts whose trail bytes are '\\' (0x5C), ASCII letters (0x61..0x7A) or '|' (0x7C): a
// helper that treats them as single bytes folds, splits or cuts them.
#include <string>
#include <vector>

namespace lumisk_test {

inline std::vector<std::string> gbk_trail_fixtures() {
    std::vector<std::string> texts = {"\x81\x5C", "\x81\x7C", "ab\x81\x5C" "cd", "x\x81\x7Cy"};
    std::string letters;
    for (int trail = 0x61; trail <= 0x7A; ++trail) {
        letters += '\x81';
        letters += static_cast<char>(trail);
    }
    texts.push_back(letters);
    return texts;
}

}  // namespace lumisk_test
