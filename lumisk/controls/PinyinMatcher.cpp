/*
 * Decides whether a row fits a search text. The constructor prepares the forms of the typed text
 * once; matches tries plain containment first and turns to pinyin only if that fails and the typed
 * text has Latin letters.
 */
#include "PinyinMatcher.h"

#include "pinyin_helpers.h"

namespace lumisk::controls {

PinyinMatcher::PinyinMatcher(std::string_view search_text) {
    if (search_text.empty()) return;
    FullWidthToHalfWidth(search_text, half_);
    typed_ = MbUpper(search_text);
    latin_ = !IsNoLatinLetter(half_);
    initials_ = MbUpper(ToPinyinInitials(half_));
}

bool PinyinMatcher::matches(std::string_view name, std::string_view second, std::string_view third,
                            bool has_third) const {
    if (typed_.empty()) return true;
    const std::string a = MbUpper(name);
    const std::string b = MbUpper(second);
    if (MbContains(a, typed_) || MbContains(b, typed_) || (has_third && MbContains(MbUpper(third), typed_))) return true;
    if (!latin_) return MbContains(a, half_);
    if (MbContains(MbUpper(ToPinyinInitials(a)), initials_)) return true;
    // Rows with a third text also have the initials of their second text searched.
    if (has_third && MbContains(MbUpper(ToPinyinInitials(b)), typed_)) return true;
    return MbContains(MbUpper(ToPinyinFull(a)), initials_);
}

}  // namespace lumisk::controls
