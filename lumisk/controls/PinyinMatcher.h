#pragma once
// The search rule of the list pages: a row is kept when its texts contain the typed text, or,
// when the typed text holds Latin letters, when the pinyin initials of its name do. Built once
// per search, then asked per row; immutable after construction, so any thread may share it.
#include <string>
#include <string_view>

namespace lumisk::controls {

class PinyinMatcher {
public:
    explicit PinyinMatcher(std::string_view search_text);

    // True when the search text is empty: the page shows its whole list.
    bool matches_all() const { return typed_.empty(); }

    // name, second text, optional third text (has_third false on pages that have none).
    bool matches(std::string_view name, std::string_view second, std::string_view third = {},
                 bool has_third = false) const;

private:
    std::string typed_;     // the search text, upper-cased
    std::string half_;      // its half-width form (not upper-cased)
    std::string initials_;  // pinyin initials of the half-width form, upper-cased
    bool latin_ = false;
};

}  // namespace lumisk::controls
