/*
 * Prepares and searches GBK text, where a character takes one or two bytes. The scans look at a
 * lead byte to decide how far to step, so that a trail byte is not taken for a character of its
 * own. Both pinyin conversions share one scan, initials, and differ only in the lookup passed to
 * it.
 */
#include "pinyin_helpers.h"

#include "CPYChar.h"

namespace lumisk::controls {
namespace {

unsigned char byte_at(std::string_view text, size_t pos) {
    // Past the end it gives 0, which fails the trail byte test, so a final lead byte forms no
    // pair.
    return pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
}

template <typename InitialOf>
std::string initials(std::string_view text, InitialOf initial_of) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byte_at(text, i);
        const unsigned char next = byte_at(text, i + 1);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0xA1 && next >= 0xA1) {
            out += initial_of(c, next);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

bool IsNoLatinLetter(std::string_view text) {
    for (char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return false;
    }
    return true;
}

void FullWidthToHalfWidth(std::string_view src, std::string& dst) {
    dst.clear();
    for (size_t i = 0; i < src.size();) {
        const unsigned char c = byte_at(src, i);
        const bool has_next = i + 1 < src.size();
        const unsigned char next = byte_at(src, i + 1);
        if (c == 0xA3 && has_next) {
            // Full-width A is A3 C1, and C1 less 80 is 41, ASCII A.
            dst += static_cast<char>(next - 0x80);
            i += 2;
        } else if (c > 0xA3 && has_next) {
            dst += static_cast<char>(c);
            dst += static_cast<char>(next);
            i += 2;
        } else if (c == 0xA1 && next == 0xA1) {
            dst += ' ';
            i += 2;
        } else {
            dst += static_cast<char>(c);
            ++i;
        }
    }
}

std::string ToPinyinInitials(std::string_view text) {
    const CPYChar& table = CPYChar::instance();
    return initials(text, [&](unsigned char lead, unsigned char trail) { return table.GetInitial(lead, trail); });
}

std::string ToPinyinFull(std::string_view text) {
    return initials(text, [](unsigned char lead, unsigned char trail) {
        // Builds the decimal row and cell key: bytes B0 A1 give 16 * 100 + 1 = 1601.
        return GetPinyinSyllableInitial((lead - 0xA0) * 100 + (trail - 0xA0));
    });
}

std::string MbUpper(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // A lead byte in the last position also comes here, which keeps out[i + 1] below within
        // the string.
        if (c < 0x81 || i + 1 >= out.size()) {
            if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 0x20);
            ++i;
            continue;
        }
        unsigned char& t = reinterpret_cast<unsigned char&>(out[i + 1]);
        if (c == 0xA3 && t >= 0xE1 && t <= 0xFA) t -= 0x20;       // full-width a..z
        else if (c == 0xA6 && t >= 0xC1 && t <= 0xD8) t -= 0x20;  // Greek
        else if (c == 0xA7 && t >= 0xD1 && t <= 0xF1) t -= 0x30;  // Cyrillic
        i += 2;
    }
    return out;
}

bool MbContains(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    for (size_t i = 0; i + needle.size() <= hay.size();) {
        if (hay.compare(i, needle.size(), needle) == 0) return true;
        // Stepping over whole characters prevents matches that straddle two: in B0 A1 B2 A3, the
        // needle A1 B2 is not found.
        i += (static_cast<unsigned char>(hay[i]) >= 0x81 && i + 1 < hay.size()) ? 2 : 1;
    }
    return false;
}

}  // namespace lumisk::controls
