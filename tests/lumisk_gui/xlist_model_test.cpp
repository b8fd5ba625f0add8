// The report list's rules that need no display, as tables.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "controls/XListModel.h"

using namespace lumisk::controls;

namespace {

// Adds the columns before the rows, because InsertColumn refuses once a row exists. The strings go
// to column 0; the other cells keep their defaults, so fill(list, 2, {"a"}) gives one row with "a"
// and an untouched cell.
void fill(XListModel& list, int columns, const std::vector<std::string>& first_column) {
    for (int c = 0; c < columns; ++c) list.InsertColumn(c, "col" + std::to_string(c));
    for (size_t r = 0; r < first_column.size(); ++r) list.InsertItem(static_cast<int>(r), first_column[r]);
}

}  // namespace

// Columns come before rows; rows keep the column count they were born with.
TEST(XListModel, columns_only_before_rows_and_defaults_of_new_rows) {
    XListModel list;
    fill(list, 3, {"a"});
    EXPECT_EQ(list.InsertColumn(3, "late"), -1);
    EXPECT_EQ(list.InsertItem(-1, "x"), -1);
    const XListCellData* first = list.cell(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->crText, list.windowText());
    EXPECT_EQ(first->crBackground, list.window());
    EXPECT_EQ(first->strText, "a");
    // Colours are packed with red in the lowest byte: RGBRef(255, 0, 0) is 0x0000FF and RGBRef(0,
    // 0, 255) is 0xFF0000. The two colours apply to the cell in column 0.
    const int row = list.InsertItem(1, "b", RGBRef(255, 0, 0), RGBRef(0, 0, 255));
    EXPECT_EQ(list.cell(row, 0)->crText, 0x0000FFu);
    EXPECT_EQ(list.cell(row, 0)->crBackground, 0xFF0000u);
    EXPECT_EQ(list.cell(row, 1)->crBackground, list.window());  // other cells keep the defaults
}

// Bad rows and columns fail and change nothing; getters give -1 or "".
TEST(XListModel, bad_rows_and_columns) {
    XListModel list;
    // One row and two columns make row 0 and columns 0..1 valid; the cases below lie one step
    // outside on each side.
    fill(list, 2, {"a"});
    struct Case {
        int row, column;
    } cases[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 2}};
    for (const auto& c : cases) {
        EXPECT_FALSE(list.SetItemText(c.row, c.column, "x"));
        EXPECT_EQ(list.GetItemText(c.row, c.column), "");
        EXPECT_EQ(list.GetCheckbox(c.row, c.column), -1);
        EXPECT_FALSE(list.SetCheckbox(c.row, c.column, 1));
        EXPECT_FALSE(list.SetProgress(c.row, c.column, 5));
    }
    EXPECT_EQ(list.GetHeaderCheckedState(5), -1);
    // A count has no failure value: a bad column gives 0, where the state getters give -1.
    EXPECT_EQ(list.CountCheckedItems(7), 0);
    EXPECT_FALSE(list.DeleteItem(3));
}

// Unchanged texts and percentages repaint nothing; pages rely on that for frequent refreshes.
TEST(XListModel, writes_only_on_change) {
    XListModel list;
    fill(list, 2, {"a"});
    // The setters return true for a repeated value as well, so the result says that the cell
    // exists, not that it changed. Six writes with three distinct changes (text, percentage,
    // image) give three signals.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(list.SetItemText(0, 1, "x"));
    EXPECT_TRUE(list.SetItemText(0, 1, "x"));
    EXPECT_TRUE(list.SetProgress(0, 1, 40));
    EXPECT_TRUE(list.SetProgress(0, 1, 40));
    EXPECT_TRUE(list.SetItemImage(0, 3));
    EXPECT_TRUE(list.SetItemImage(0, 3));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(list.GetItemText(0, 1), "40");  // a progress cell reads as its percentage
}

// Setting a text colour also puts the cell's background back to the window colour, so a custom
// background has to be set afterwards. The text is passed by pointer: nullptr keeps the present
// text, and kDefault as colour selects the window text colour.
TEST(XListModel, text_color_resets_the_background) {
    XListModel list;
    fill(list, 2, {"a"});
    list.cell(0, 1)->crBackground = RGBRef(1, 2, 3);
    const std::string text = "red";
    EXPECT_TRUE(list.SetItemTextColor(0, 1, &text, RGBRef(255, 0, 0)));
    EXPECT_EQ(list.cell(0, 1)->crText, RGBRef(255, 0, 0));
    EXPECT_EQ(list.cell(0, 1)->crBackground, list.window());
    EXPECT_EQ(list.GetItemText(0, 1), "red");
    EXPECT_TRUE(list.SetItemTextColor(0, 1, nullptr, XListModel::kDefault));
    EXPECT_EQ(list.GetItemText(0, 1), "red");
    EXPECT_EQ(list.cell(0, 1)->crText, list.windowText());
}

// ClearProgress works on the fixed column index 8, so a row needs at least nine columns. With
// eight it returns false and leaves the last cell alone; with nine it turns cell 8 into a progress
// cell at 0, hides its text and empties its format.
TEST(XListModel, clear_progress_needs_more_than_eight_columns) {
    XListModel narrow, wide;
    fill(narrow, 8, {"a"});
    fill(wide, 9, {"a"});
    EXPECT_FALSE(narrow.ClearProgress(0));
    EXPECT_FALSE(narrow.cell(0, 7)->bProgress);
    wide.cell(0, 8)->strProgressFormat = "%d pct";
    EXPECT_TRUE(wide.ClearProgress(0));
    const XListCellData* c = wide.cell(0, 8);
    EXPECT_TRUE(c->bProgress);
    EXPECT_EQ(c->nProgressPercent, 0);
    EXPECT_FALSE(c->bShowProgressText);
    EXPECT_TRUE(c->strProgressFormat.empty());
}

// An empty format falls back to the number and a percent sign. In the second format %d becomes 42,
// while %s and the single % at the end pass through unchanged.
TEST(XListModel, progress_label_formats) {
    XListCellData c;
    c.nProgressPercent = 42;
    EXPECT_EQ(c.progressLabel(), "42%");
    c.strProgressFormat = "%d / 100 %s%";
    EXPECT_EQ(c.progressLabel(), "42 / 100 %s%");  // only %d and %% are conversions
}

// The header check box follows its column; a header click toggles every box of the column.
TEST(XListModel, header_check_rule) {
    XListModel list;
    fill(list, 2, {"a", "b", "c"});
    // Header and cell values use different scales: a header at 1 has a box that is not checked and
    // 2 means checked, while a cell is checked at 1 and unchecked at 0. With two of three rows
    // checked the header stays at 1; the third takes it to 2.
    list.SetHeaderCheckedState(0, 1);
    list.SetCheckbox(0, 0, 1);
    list.SetCheckbox(1, 0, 1);
    EXPECT_EQ(list.GetHeaderCheckedState(0), 1);
    list.SetCheckbox(2, 0, 1);
    EXPECT_EQ(list.GetHeaderCheckedState(0), 2);
    EXPECT_EQ(list.ToggleCheckbox(1, 0), 0);
    EXPECT_EQ(list.GetHeaderCheckedState(0), 1);
    list.SetCheckbox(2, 0, -1);  // a row without a box
    list.m_bSortEnabled = false;  // a header click also sorts; keep the rows in place here
    // Before this click the rows hold 1, 0 and -1 and the header 1. The click checks both boxes
    // and sets the header to 2; the next one clears them and returns it to 1. The row at -1
    // neither gains a box nor keeps the header from reaching 2.
    list.OnColumnClick(0);
    EXPECT_EQ(list.GetHeaderCheckedState(0), 2);
    EXPECT_EQ(list.GetCheckbox(0, 0), 1);
    EXPECT_EQ(list.GetCheckbox(1, 0), 1);
    EXPECT_EQ(list.GetCheckbox(2, 0), -1);
    list.OnColumnClick(0);
    EXPECT_EQ(list.GetCheckbox(0, 0), 0);
    EXPECT_EQ(list.GetHeaderCheckedState(0), 1);
}

// Mouse toggles: 2 and 0 become 1, 1 becomes 0; disabled rows and cells refuse.
TEST(XListModel, toggle_rules) {
    XListModel list;
    fill(list, 2, {"a", "b"});
    struct Case {
        int start, after;
    } cases[] = {{0, 1}, {1, 0}, {2, 1}};
    for (const auto& c : cases) {
        list.SetCheckbox(0, 1, c.start);
        EXPECT_EQ(list.ToggleCheckbox(0, 1), c.after);
    }
    list.SetCheckbox(1, 1, 0);
    list.SetEnabled(1, false);
    EXPECT_EQ(list.ToggleCheckbox(1, 1), -1);
    // The row is enabled again before the cell is disabled, so the second refusal comes from the
    // cell's flag alone. The -1 is just the return value; the stored state remains 0.
    list.SetEnabled(1, true);
    list.cell(1, 1)->bCellEnabled = false;
    EXPECT_EQ(list.ToggleCheckbox(1, 1), -1);
    EXPECT_EQ(list.GetCheckbox(1, 1), 0);
}

TEST(XListModel, combo_selection_clamped) {
    XListModel list;
    fill(list, 2, {"a"});
    EXPECT_TRUE(list.SetComboBox(0, 1, {"x", "y"}, 5, 1));
    EXPECT_EQ(list.GetItemText(0, 1), "y");
    // Index 7 is outside the two entries, so the selection falls back to 0 but the text is not
    // rewritten. The cell then reads "y" although entry 0 is "p": index and text can disagree
    // after such a call.
    EXPECT_TRUE(list.SetComboBox(0, 1, {"p", "q"}, 5, 7));
    EXPECT_EQ(list.cell(0, 1)->nComboSel, 0);
    EXPECT_EQ(list.GetItemText(0, 1), "y");  // an invalid selection leaves the text
}

// Column clicks: ascending, then descending; another column resets; sort types per caption.
TEST(XListModel, sorting_by_column_click) {
    XListModel list;
    list.InsertColumn(0, "名称");
    list.InsertColumn(1, "大小");
    const std::vector<std::pair<std::string, std::string>> rows = {{"b", "10"}, {"a", "9"}, {"c", "100"}};
    for (const auto& [name, size] : rows) {
        const int r = list.InsertItem(list.GetItemCount(), name);
        list.SetItemText(r, 1, size);
    }
    // Type 1 compares as numbers, giving 9, 10, 100; compared as text, "9" would come last. The
    // type is set by column index but read back by caption, and an unknown caption gives 0.
    list.SetColumnSortType(1, 1);
    EXPECT_EQ(list.GetColumnSortType("大小"), 1);
    EXPECT_EQ(list.GetColumnSortType("none"), 0);
    list.OnColumnClick(1);
    EXPECT_TRUE(list.m_bSortAscending);
    EXPECT_EQ(list.GetItemText(0, 1), "9");
    EXPECT_EQ(list.GetItemText(2, 1), "100");
    // The click has already sorted the rows, so nothing is pending. At the end of the test the
    // direction changes while sorting is off, and NeedSort then reports true.
    EXPECT_FALSE(list.NeedSort());
    list.OnColumnClick(1);
    EXPECT_FALSE(list.m_bSortAscending);
    EXPECT_EQ(list.GetItemText(0, 1), "100");
    // The last click on column 1 left the direction descending; moving to column 0 starts at
    // ascending again instead of carrying that over.
    list.OnColumnClick(0);
    EXPECT_TRUE(list.m_bSortAscending);
    EXPECT_EQ(list.GetItemText(0, 0), "a");
    // With sorting off the direction still toggles but rows stay.
    list.m_bSortEnabled = false;
    list.OnColumnClick(0);
    EXPECT_FALSE(list.m_bSortAscending);
    EXPECT_EQ(list.GetItemText(0, 0), "a");
    EXPECT_TRUE(list.NeedSort());
}

// Indexes refer to the list as it was before the call. Removing 4, then 2, then 1 keeps the lower
// ones valid, and the duplicate 2 must count once, or the row "3" that moved into its place would
// go too. The out-of-range 9 and -1 are ignored, leaving 0, 3 and 5.
TEST(XListModel, delete_items_from_the_highest_down) {
    XListModel list;
    fill(list, 1, {"0", "1", "2", "3", "4", "5"});
    list.DeleteItems({1, 4, 2, 2, 9, -1});
    ASSERT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(0, 0), "0");
    EXPECT_EQ(list.GetItemText(1, 0), "3");
    EXPECT_EQ(list.GetItemText(2, 0), "5");
}
