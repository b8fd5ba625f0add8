/*
 * Brings a list in line with a new set of rows without rebuilding it. One pass over the list
 * matches rows to keys, and deletion comes before any writing because the collected row numbers
 * are valid only while the list is unchanged. Sorting comes last, since the write and append steps
 * address rows by number.
 */
#include "controls/KeyedMerge.h"

#include <unordered_map>

namespace lumisk::controls {

MergeCounts MergeRows(XListModel& list, int key_column, const std::vector<MergeRow>& rows,
                      const std::function<void(XListModel&, int, const MergeRow&)>& decorate) {
    MergeCounts counts;
    std::unordered_map<std::string, size_t> wanted;
    wanted.reserve(rows.size());
    // emplace keeps the first index of a repeated key: for the keys A, B, A it stores A=0 and B=1,
    // so the third row is never used.
    for (size_t i = 0; i < rows.size(); ++i) wanted.emplace(rows[i].key, i);

    auto key_of = [&](int row) -> const std::string* {
        const XListCellData* c = list.cell(row, key_column == kTagKey ? 0 : key_column);
        if (!c) return nullptr;
        return key_column == kTagKey ? &c->strItemTag : &c->strText;
    };
    std::vector<bool> present(rows.size(), false);
    std::vector<int> vanished;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        const std::string* key = key_of(row);
        auto it = key ? wanted.find(*key) : wanted.end();
        if (it == wanted.end() || present[it->second]) {  // a duplicate key counts as vanished
            vanished.push_back(row);
            continue;
        }
        present[it->second] = true;
    }
    counts.removed = static_cast<int>(vanished.size());
    list.DeleteItems(vanished);

    auto write = [&](int row, const MergeRow& source) {
        // Cells beyond the list's last column are ignored.
        const int columns = std::min<int>(list.GetColumns(), static_cast<int>(source.cells.size()));
        for (int column = 0; column < columns; ++column)
            list.SetItemText(row, column, source.cells[static_cast<size_t>(column)]);
        if (decorate) decorate(list, row, source);
    };
    for (int row = 0; row < list.GetItemCount(); ++row) {
        // key_of cannot return null here: rows without a cell or a known key were deleted above.
        // The key is looked up before write changes the row's texts.
        auto it = wanted.find(*key_of(row));
        write(row, rows[it->second]);
        ++counts.kept;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (present[i] || wanted[rows[i].key] != i) continue;  // a key given twice is appended once
        const int row = list.InsertItem(list.GetItemCount(), rows[i].cells.empty() ? std::string() : rows[i].cells[0]);
        if (key_column == kTagKey) list.SetItemTag(row, rows[i].key);
        write(row, rows[i]);
        ++counts.appended;
    }
    if (list.m_bSortEnabled && list.NeedSort()) {
        list.SortItems();
        counts.sorted = true;
    }
    return counts;
}

}  // namespace lumisk::controls
