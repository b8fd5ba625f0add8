#pragma once
// The refresh of every list page: the page's new rows are merged into the list by key. Kept
// rows are rewritten cell by cell (a cell repaints only when its text changed), vanished rows
// are removed from the highest down, new rows are appended, and the list is sorted again only
// when its order is broken. UI thread only (it changes the model); the rows themselves are
// built anywhere, typically by the page's search worker.
#include <functional>
#include <string>
#include <vector>

#include "controls/XListModel.h"

namespace lumisk::controls {

// A key column of kTagKey matches rows by their tag (XListModel::GetItemTag) instead of a
// cell text; appended rows get the key as their tag.
inline constexpr int kTagKey = -1;

struct MergeRow {
    std::string key;                 // matches a list row whose key column holds the same text
    std::vector<std::string> cells;  // one text per column (missing ones are left alone)
};

struct MergeCounts {
    int kept = 0;
    int removed = 0;
    int appended = 0;
    bool sorted = false;
};

// decorate, when given, runs for every kept or appended row after its texts were written (for
// images, colours, check boxes), with the row index in the list.
MergeCounts MergeRows(XListModel& list, int key_column, const std::vector<MergeRow>& rows,
                      const std::function<void(XListModel&, int, const MergeRow&)>& decorate = {});

}  // namespace lumisk::controls
