/*
 * Turns a text that GBK cannot hold into a message for the operator. first_unencodable_refusal
 * asks unencodable_refusal box by box, and that asks first_unencodable for the offending
 * character. At each level an empty string means no objection, and the first refusal ends the
 * search.
 */
#include "controls/GbkRefusal.h"

#include <cstdio>

#include "controls/GbkText.h"

namespace lumisk::controls::gbk {

std::string first_unencodable(const QString& text) {
    // The whole text is tried first, so an acceptable one costs a single conversion and is never
    // walked character by character.
    if (representable(text)) return {};
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair is one character; a lone surrogate is named by itself.
        const qsizetype length = text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(at, length);
        if (!representable(character)) {
            const char32_t code = length == 2 ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode();
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            return name;
        }
        at += length;
    }
    return "U+FFFD";  // the text as a whole has no form though each character has one
}

std::string unencodable_refusal(std::string_view box, const QString& text) {
    const std::string character = first_unencodable(text);
    if (character.empty()) return {};
    for (const std::string_view colon : {std::string_view("："), std::string_view(":")}) {
        if (box.ends_with(colon)) box.remove_suffix(colon.size());
    }
    return std::string(box) + "含有无法保存的字符（" + character + "），请修改！";
}

std::string first_unencodable_refusal(std::initializer_list<BoxText> boxes, size_t* which) {
    size_t index = 0;
    for (const BoxText& box : boxes) {
        std::string refusal = unencodable_refusal(box.box, box.text);
        if (!refusal.empty()) {
            // which is written only on a refusal; when every box passes, the caller's variable
            // keeps its old value.
            if (which) *which = index;
            return refusal;
        }
        ++index;
    }
    return {};
}

}  // namespace lumisk::controls::gbk
