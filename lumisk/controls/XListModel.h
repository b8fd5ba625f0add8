#pragma once
// The rows and cells behind a CXListCtrl, with the list's rules that need no display: text
// written only when it changes, header check boxes kept in step, sort rules per caption,
// NeedSort as one linear pass. Rows keep exactly as many cells as there were columns when they
// were inserted; columns are added before the first row.
// UI thread only: a page's worker filters copies and hands its result to the UI thread.
#include <QAbstractTableModel>

#include <map>
#include <string>
#include <vector>

#include "controls/XListCellData.h"

namespace lumisk::controls {

class XListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr ColorRef kDefault = 0xFFFFFFFF;  // "-1": the snapshot's colour

    explicit XListModel(QObject* parent = nullptr);

    // Columns: only while the list has no rows; the new index, -1 when refused.
    int InsertColumn(int column, const std::string& caption, Qt::Alignment align = Qt::AlignLeft, int width = 80);
    int GetColumns() const { return static_cast<int>(columns_.size()); }
    std::string GetColumnCaption(int column) const;
    Qt::Alignment GetColumnAlignment(int column) const;
    int GetColumnWidth(int column) const;

    // Rows.
    int InsertItem(int row, const std::string& text, ColorRef text_color = kDefault, ColorRef background = kDefault);
    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    bool DeleteItem(int row);
    void DeleteAllItems();
    // Removes the given rows (any order, duplicates ignored), highest first, in contiguous runs.
    void DeleteItems(std::vector<int> rows);

    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    bool SetItemTextColor(int row, int column, const std::string* text, ColorRef text_color);
    bool SetItemImage(int row, int image);
    bool SetItemToolTipText(int row, int column, const std::string* text);
    std::string GetItemToolTipText(int row, int column) const;
    bool SetProgress(int row, int column, int percent);
    bool ClearProgress(int row);
    bool SetCheckbox(int row, int column, int state);
    int GetCheckbox(int row, int column) const;
    bool SetEnabled(int row, bool enabled);
    bool IsRowEnabled(int row) const;
    bool SetComboBox(int row, int column, std::vector<std::string> choices, int list_height, int selection);
    bool SetButtonCell(int row, int column, const std::string& caption, int align);
    uint32_t GetItemData(int row) const;
    bool SetItemData(int row, uint32_t value);
    std::string GetItemTag(int row) const;
    bool SetItemTag(int row, const std::string& tag);
    // The row whose own key (item data or tag) is the given one; -1 when none. Pages reach a
    // row's record through these, never through its position, which a header click changes.
    int FindItemByData(uint32_t value) const;
    int FindItemByTag(const std::string& tag) const;
    int CountCheckedItems(int column) const;

    // Header check box of a column: 0 none, 1 unchecked, 2 checked; -1 for a bad column.
    int GetHeaderCheckedState(int column) const;
    bool SetHeaderCheckedState(int column, int state);

    // A mouse toggle of a check-box cell: 0 or 2 become 1, 1 becomes 0; returns the new state,
    // -1 when the cell has no box or the row or cell is disabled.
    int ToggleCheckbox(int row, int column);

    // Sorting.
    void SetColumnSortType(int column, int type);
    int GetColumnSortType(const std::string& caption) const;
    bool NeedSort();  // true when a neighbouring pair is out of order (one linear pass)
    void SortItems();  // stable sort by the sort column under the type NeedSort stored
    void KeepSorted();  // after rows were added or rewritten: sorts again when the order broke
    // A click on a column header: header check box, direction, and a sort when needed.
    void OnColumnClick(int column);
    int m_nSortColumn = -1;
    bool m_bSortAscending = true;
    bool m_bSortEnabled = true;

    // Direct access to a cell record for pages; call UpdateSubItem after writing it.
    XListCellData* cell(int row, int column);
    const XListCellData* cell(int row, int column) const;
    void UpdateSubItem(int row, int column);

    // Colours of new rows (window text, window) and disabled text.
    ColorRef windowText() const { return window_text_; }
    ColorRef window() const { return window_; }
    ColorRef grayText() const { return gray_text_; }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Column {
        std::string caption;
        Qt::Alignment align;
        int width;
        int header_check = 0;
    };
    bool valid(int row, int column) const;
    void keep_header_check(int column);

    std::vector<Column> columns_;
    std::vector<std::vector<XListCellData>> rows_;
    std::map<std::string, int> sort_types_;
    int current_sort_type_ = 0;
    ColorRef window_text_ = 0x000000;
    ColorRef window_ = 0xFFFFFF;
    ColorRef gray_text_ = RGBRef(109, 109, 109);
};

}  // namespace lumisk::controls
