// The list pages' search rule over 20,000 GBK names, against a plain byte-substring scan of
// the same names (the anchor: what a search without pinyin would cost).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "controls/PinyinMatcher.h"

namespace {

std::vector<std::string> make_names(size_t count) {
    std::mt19937 random(7);
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        const int hanzi = 2 + static_cast<int>(random() % 5);
        for (int k = 0; k < hanzi; ++k) {
            name += static_cast<char>(0xB0 + random() % 0x48);  // level-1 and level-2 rows
            name += static_cast<char>(0xA1 + random() % 0x5E);
        }
        // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in the inlined
        // char_traits copy of `"V" + std::to_string(...)`.
        name += 'V';
        name += std::to_string(random() % 100);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

int main() {
    const auto names = make_names(20000);
    const std::string typed = "zg";
    size_t kept_rule = 0, kept_plain = 0;
    const double rule = best_micros(5, [&] {
        lumisk::controls::PinyinMatcher matcher(typed);
        kept_rule = 0;
        for (const auto& name : names) kept_rule += matcher.matches(name, "192.168.0.1", "10001", true);
    });
    const double plain = best_micros(5, [&] {
        kept_plain = 0;
        for (const auto& name : names) kept_plain += name.find(typed) != std::string::npos;
    });
    std::printf("search rule over %zu names: %.0f us (%zu kept)\n", names.size(), rule, kept_rule);
    std::printf("plain byte scan (anchor):   %.0f us (%zu kept)\n", plain, kept_plain);
    std::printf("ratio: %.1f\n", rule / plain);
    return 0;
}
