// The keyed merge of 20,000 rows with 1% changed, against a model reset that rebuilds every
// row (the anchor: refreshing a page without the merge).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "controls/KeyedMerge.h"

using namespace lumisk::controls;

namespace {

constexpr int kRows = 20000;
constexpr int kColumns = 6;

// A prefix and a number, appended to a string that holds the prefix: GCC 12 sees a false overlap
// (-Wrestrict) in the inlined char_traits copy of `"c" + std::to_string(n)`.
std::string text(const char* prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

std::vector<MergeRow> make_rows(int generation) {
    std::vector<MergeRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        MergeRow row;
        row.key = std::to_string(100000 + i);
        row.cells.push_back(row.key);
        for (int c = 1; c < kColumns; ++c) {
            const bool changed = generation > 0 && i % 100 == 0;
            std::string cell = text("cell", c);
            if (changed) cell += text("x", generation);
            row.cells.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void make_columns(XListModel& list) {
    for (int c = 0; c < kColumns; ++c) list.InsertColumn(c, text("c", c));
}

}  // namespace

int main() {
    XListModel merged;
    make_columns(merged);
    MergeRows(merged, 0, make_rows(0));
    std::vector<std::vector<MergeRow>> generations;
    for (int g = 1; g <= 5; ++g) generations.push_back(make_rows(g));
    int next = 0;
    const double merge = best_micros(5, [&] { MergeRows(merged, 0, generations[static_cast<size_t>(next++)]); });

    XListModel reset;
    make_columns(reset);
    const auto& rows = generations.back();
    const double rebuild = best_micros(5, [&] {
        reset.DeleteAllItems();
        for (const auto& row : rows) {
            const int r = reset.InsertItem(reset.GetItemCount(), row.cells[0]);
            for (int c = 1; c < kColumns; ++c) reset.SetItemText(r, c, row.cells[static_cast<size_t>(c)]);
        }
    });
    std::printf("keyed merge, %d rows, 1%% changed: %.0f us\n", kRows, merge);
    std::printf("model reset (anchor):              %.0f us\n", rebuild);
    std::printf("ratio: %.2f\n", merge / rebuild);
    return 0;
}
