/*
 * Holds the columns, rows and cell records of a report list and tells attached Qt views what
 * changed. Setters find their record through cell(), which gives null for a bad position, write it
 * and, where the display is affected, emit dataChanged through UpdateSubItem. Values that belong
 * to a whole row, such as its enabled flag, item data and tag, live in the cell of column 0.
 * Sorting takes two steps: NeedSort looks up and stores the rule of the sort column, and SortItems
 * then orders the rows by that stored rule, so NeedSort has to run first.
 */
#include "controls/XListModel.h"

#include <algorithm>
#include <numeric>

#include "controls/GbkText.h"
#include "controls/XListSort.h"

namespace lumisk::controls {

namespace {
// Zero-based, so ClearProgress refuses a list with fewer than nine columns.
constexpr int kClearProgressColumn = 8;
}

XListModel::XListModel(QObject* parent) : QAbstractTableModel(parent) {}

bool XListModel::valid(int row, int column) const {
    // The row is tested first because the last condition indexes rows_ with it. That condition
    // checks the row's own cell count, since a row keeps the number of cells it was created with.
    return row >= 0 && row < GetItemCount() && column >= 0 && column < GetColumns() &&
           column < static_cast<int>(rows_[static_cast<size_t>(row)].size());
}

// The pointer leads into rows_, so it must not be kept once its row is deleted.
XListCellData* XListModel::cell(int row, int column) {
    return valid(row, column) ? &rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] : nullptr;
}

const XListCellData* XListModel::cell(int row, int column) const {
    return valid(row, column) ? &rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] : nullptr;
}

void XListModel::UpdateSubItem(int row, int column) {
    if (!valid(row, column)) return;
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at);
}

int XListModel::InsertColumn(int column, const std::string& caption, Qt::Alignment align, int width) {
    // A row gets its cells when it is inserted and would have none for a later column, so columns
    // are refused once a row exists. A position past the end is pulled back: with 3 columns, 10
    // becomes 3 and the column is appended.
    if (!rows_.empty() || column < 0) return -1;
    column = std::min(column, GetColumns());
    beginInsertColumns(QModelIndex(), column, column);
    columns_.insert(columns_.begin() + column, Column{caption, align, width});
    endInsertColumns();
    return column;
}

std::string XListModel::GetColumnCaption(int column) const {
    return column >= 0 && column < GetColumns() ? columns_[static_cast<size_t>(column)].caption : std::string();
}

Qt::Alignment XListModel::GetColumnAlignment(int column) const {
    return column >= 0 && column < GetColumns() ? columns_[static_cast<size_t>(column)].align : Qt::AlignLeft;
}

int XListModel::GetColumnWidth(int column) const {
    return column >= 0 && column < GetColumns() ? columns_[static_cast<size_t>(column)].width : 0;
}

// Only the first cell takes the given text and colours; the others start empty in the window
// colours. A row past the end is clamped, so with 3 rows a request for 100 returns 3, and callers
// must go on with the returned index. The row is not sorted into place here; KeepSorted does that.
int XListModel::InsertItem(int row, const std::string& text, ColorRef text_color, ColorRef background) {
    if (row < 0) return -1;
    row = std::min(row, GetItemCount());
    std::vector<XListCellData> cells(static_cast<size_t>(GetColumns()));
    for (auto& c : cells) {
        c.crText = window_text_;
        c.crBackground = window_;
    }
    // Without columns the row has no cells, and cells[0] must not be touched.
    if (!cells.empty()) {
        cells[0].crText = text_color == kDefault ? window_text_ : text_color;
        cells[0].crBackground = background == kDefault ? window_ : background;
        cells[0].strText = text;
    }
    // Qt needs this call while rows_ still has its old content and endInsertRows after the change;
    // views and persistent indexes are adjusted by the pair.
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, std::move(cells));
    endInsertRows();
    return row;
}

bool XListModel::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount()) return false;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void XListModel::DeleteAllItems() {
    // A reset makes views drop their selection and persistent indexes. Columns, header check boxes
    // and sort settings stay.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void XListModel::DeleteItems(std::vector<int> rows) {
    // Working from the highest row down keeps the remaining lower row numbers correct after each
    // removal, and sorting also brings duplicates together for unique. For example 2, 5, 4, 4
    // becomes 5, 4, 2: rows 4 to 5 go in one removal, then row 2 alone.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    size_t i = 0;
    while (i < rows.size()) {
        if (rows[i] < 0 || rows[i] >= GetItemCount()) {
            ++i;
            continue;
        }
        // A run of consecutive rows, highest first: last .. first.
        const int last = rows[i];
        int first = last;
        while (i + 1 < rows.size() && rows[i + 1] == first - 1) {
            --first;
            ++i;
        }
        ++i;
        beginRemoveRows(QModelIndex(), first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
    }
}

bool XListModel::SetItemText(int row, int column, const std::string& text) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    // Writing the same text again emits nothing, so a periodic refresh causes no needless repaint.
    if (c->strText != text) {
        c->strText = text;
        UpdateSubItem(row, column);
    }
    return true;
}

// Returns the text that data() displays and the sort compares, which need not be strText alone. A
// bad position gives an empty string, the same as an empty cell.
std::string XListModel::GetItemText(int row, int column) const {
    const XListCellData* c = cell(row, column);
    return c ? c->comparedText() : std::string();
}

bool XListModel::SetItemTextColor(int row, int column, const std::string* text, ColorRef text_color) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    c->crText = text_color == kDefault ? window_text_ : text_color;
    c->crBackground = window_;  // the background always returns to the window colour
    UpdateSubItem(row, column);
    // A null text changes the colours only. SetItemText sends a second signal only if the text
    // differs.
    if (text) SetItemText(row, column, *text);
    return true;
}

bool XListModel::SetItemImage(int row, int image) {
    XListCellData* c = cell(row, 0);
    if (!c) return false;
    if (c->nImage != image) {
        c->nImage = image;
        UpdateSubItem(row, 0);
    }
    return true;
}

bool XListModel::SetItemToolTipText(int row, int column, const std::string* text) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    // Null keeps the present tip and still counts as success. No signal is needed because Qt asks
    // data() for the tip when it is about to show it.
    if (text) c->strToolTip = *text;
    return true;
}

std::string XListModel::GetItemToolTipText(int row, int column) const {
    const XListCellData* c = cell(row, column);
    return c ? c->strToolTip : std::string();
}

bool XListModel::SetProgress(int row, int column, int percent) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    // Both conditions are needed: a cell that is not yet a progress bar must be written even if
    // its stored percentage already matches.
    if (c->bProgress && c->nProgressPercent == percent) return true;
    c->bProgress = true;
    c->nProgressPercent = percent;
    UpdateSubItem(row, column);
    return true;
}

bool XListModel::ClearProgress(int row) {
    if (GetColumns() <= kClearProgressColumn) return false;
    XListCellData* c = cell(row, kClearProgressColumn);
    if (!c) return false;
    // The cell is left as a progress bar at 0 percent without text, and becomes one if it was not
    // before.
    c->bProgress = true;
    c->nProgressPercent = 0;
    c->bShowProgressText = false;
    c->strProgressFormat.clear();
    UpdateSubItem(row, kClearProgressColumn);
    return true;
}

// Recomputes the header box after a cell's box changed; columns whose header has no box are left
// alone. The header counts 2 as checked while a cell counts 1. With 3 rows, two checked cells give
// header state 1 and the third makes it 2.
void XListModel::keep_header_check(int column) {
    const int header = GetHeaderCheckedState(column);
    if (header != 1 && header != 2) return;
    SetHeaderCheckedState(column, CountCheckedItems(column) == GetItemCount() ? 2 : 1);
}

bool XListModel::SetCheckbox(int row, int column, int state) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    c->nCheckedState = state;
    UpdateSubItem(row, column);
    keep_header_check(column);
    return true;
}

int XListModel::GetCheckbox(int row, int column) const {
    const XListCellData* c = cell(row, column);
    return c ? c->nCheckedState : -1;
}

int XListModel::ToggleCheckbox(int row, int column) {
    XListCellData* c = cell(row, column);
    // Two separate flags are tested: the row's, kept in column 0, and the clicked cell's own.
    if (!c || !IsRowEnabled(row) || !c->bCellEnabled || c->nCheckedState == -1) return -1;
    if (c->nCheckedState == 0 || c->nCheckedState == 2) c->nCheckedState = 1;
    else if (c->nCheckedState == 1) c->nCheckedState = 0;
    UpdateSubItem(row, column);
    keep_header_check(column);
    return c->nCheckedState;
}

bool XListModel::SetEnabled(int row, bool enabled) {
    XListCellData* c = cell(row, 0);
    if (!c) return false;
    c->bEnabled = enabled;
    // The flag sits in column 0 but decides the state of the entire row, so the signal covers all
    // columns.
    emit dataChanged(index(row, 0), index(row, GetColumns() - 1));
    return true;
}

bool XListModel::IsRowEnabled(int row) const {
    // A bad row, or one without cells, counts as disabled.
    const XListCellData* c = cell(row, 0);
    return c && c->bEnabled;
}

bool XListModel::SetComboBox(int row, int column, std::vector<std::string> choices, int list_height, int selection) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    c->bCombo = true;
    // Must be worked out before choices is moved from, as its size can no longer be relied on
    // afterwards.
    const bool selection_valid = selection >= 0 && selection < static_cast<int>(choices.size());
    c->comboStrings = std::move(choices);
    c->nComboListHeight = list_height;
    c->nComboSel = selection_valid ? selection : 0;
    // An invalid selection falls back to index 0 but leaves the cell's text as it was.
    if (selection_valid) SetItemText(row, column, c->comboStrings[static_cast<size_t>(selection)]);
    // Still needed after SetItemText, which emits nothing when the text is unchanged.
    UpdateSubItem(row, column);
    return true;
}

bool XListModel::SetButtonCell(int row, int column, const std::string& caption, int align) {
    XListCellData* c = cell(row, column);
    if (!c) return false;
    c->bButton = true;
    c->nButtonAlign = align;
    // A button cell keeps its caption in the tool tip field, so it has no tip of its own and
    // data() returns none for it. Setting a tool tip on such a cell replaces the caption.
    c->strToolTip = caption;
    UpdateSubItem(row, column);
    return true;
}

// A bad row gives 0, which cannot be told apart from a stored 0.
uint32_t XListModel::GetItemData(int row) const {
    const XListCellData* c = cell(row, 0);
    return c ? c->dwItemData : 0;
}

bool XListModel::SetItemData(int row, uint32_t value) {
    XListCellData* c = cell(row, 0);
    if (!c) return false;
    c->dwItemData = value;
    return true;
}

std::string XListModel::GetItemTag(int row) const {
    const XListCellData* c = cell(row, 0);
    return c ? c->strItemTag : std::string();
}

bool XListModel::SetItemTag(int row, const std::string& tag) {
    XListCellData* c = cell(row, 0);
    if (!c) return false;
    c->strItemTag = tag;
    return true;
}

// Scans from the top, so the first row wins when several carry the same value.
int XListModel::FindItemByData(uint32_t value) const {
    for (int row = 0; row < GetItemCount(); ++row)
        if (const XListCellData* c = cell(row, 0); c && c->dwItemData == value) return row;
    return -1;
}

int XListModel::FindItemByTag(const std::string& tag) const {
    for (int row = 0; row < GetItemCount(); ++row)
        if (const XListCellData* c = cell(row, 0); c && c->strItemTag == tag) return row;
    return -1;
}

int XListModel::CountCheckedItems(int column) const {
    if (column < 0 || column >= GetColumns()) return 0;
    int count = 0;
    for (int row = 0; row < GetItemCount(); ++row) {
        const XListCellData* c = cell(row, column);
        // Only state 1 counts as checked; cells without a box (-1) and cells in state 2 do not.
        if (c && c->nCheckedState == 1) ++count;
    }
    return count;
}

int XListModel::GetHeaderCheckedState(int column) const {
    return column >= 0 && column < GetColumns() ? columns_[static_cast<size_t>(column)].header_check : -1;
}

bool XListModel::SetHeaderCheckedState(int column, int state) {
    if (column < 0 || column >= GetColumns()) return false;
    int& current = columns_[static_cast<size_t>(column)].header_check;
    if (current != state) {
        current = state;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }
    return true;
}

void XListModel::SetColumnSortType(int column, int type) {
    if (column < 0 || column >= GetColumns()) return;
    // The rule is stored under the caption, so the column must already exist, and columns with
    // equal captions share one rule.
    sort_types_[columns_[static_cast<size_t>(column)].caption] = type;
}

int XListModel::GetColumnSortType(const std::string& caption) const {
    auto it = sort_types_.find(caption);
    // A caption without a rule sorts byte-wise (type 0).
    return it == sort_types_.end() ? 0 : it->second;
}

// Also stores the sort type for SortItems, even when the answer is false. Comparing neighbours is
// enough to find a break: for 1, 3, 2 under the integer rule, the pair 3 and 2 compares above 0
// and the answer is true. Equal neighbours count as in order.
bool XListModel::NeedSort() {
    if (m_nSortColumn < 0 || m_nSortColumn >= GetColumns()) return false;
    current_sort_type_ = GetColumnSortType(GetColumnCaption(m_nSortColumn));
    for (int row = 1; row < GetItemCount(); ++row) {
        if (CompareText(current_sort_type_, GetItemText(row - 1, m_nSortColumn), GetItemText(row, m_nSortColumn),
                        m_bSortAscending) > 0)
            return true;
    }
    return false;
}

void XListModel::KeepSorted() {
    // Until a sort column is chosen m_nSortColumn is -1 and NeedSort returns false, so rows stay
    // in insertion order.
    if (m_bSortEnabled && NeedSort()) SortItems();
}

void XListModel::SortItems() {
    if (m_nSortColumn < 0 || m_nSortColumn >= GetColumns()) return;
    const int column = m_nSortColumn;
    // Each key is fetched once, before the rows are moved, so the comparator does not build
    // strings again and again.
    std::vector<std::string> keys(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) keys[i] = GetItemText(static_cast<int>(i), column);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts row numbers instead of rows. Stability keeps rows with equal keys in their previous
    // order, in both directions.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return CompareText(current_sort_type_, keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)],
                           m_bSortAscending) < 0;
    });
    // Must come before rows_ changes and before persistentIndexList is read, because views may
    // create persistent indexes, for the selection for instance, in answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> new_row_of(rows_.size());
    std::vector<std::vector<XListCellData>> sorted;
    sorted.reserve(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // order maps new to old positions, and this builds the inverse. Keys c, a, b give order 1,
        // 2, 0, so old row 0 moves to 2, old row 1 to 0 and old row 2 to 1.
        new_row_of[static_cast<size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[static_cast<size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& old : persistent)
        moved.append(index(new_row_of[static_cast<size_t>(old.row())], old.column()));
    // Without this remapping, selection and current item would stay at the old positions and point
    // at other rows.
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void XListModel::OnColumnClick(int column) {
    if (column < 0 || column >= GetColumns()) return;
    const int header = GetHeaderCheckedState(column);
    if (header == 1 || header == 2) {
        const int flipped = header == 1 ? 2 : 1;
        SetHeaderCheckedState(column, flipped);
        for (int row = 0; row < GetItemCount(); ++row) {
            XListCellData* c = cell(row, column);
            if (c && c->nCheckedState != -1) {
                // Translates between the two codings: header 2 (checked) becomes cell state 1,
                // header 1 becomes 0. The header is already set, so keep_header_check is not
                // called.
                c->nCheckedState = flipped == 2 ? 1 : 0;
                UpdateSubItem(row, column);
            }
        }
    }
    // Compares with the previous sort column, so it has to run before m_nSortColumn is
    // overwritten. A first click on a column sorts ascending, the next click on it descending.
    m_bSortAscending = column == m_nSortColumn ? !m_bSortAscending : true;
    m_nSortColumn = column;
    if (m_bSortEnabled && NeedSort()) SortItems();
}

int XListModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for the children of cells too; a table has none, so a valid parent gives 0.
    return parent.isValid() ? 0 : GetItemCount();
}

int XListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : GetColumns();
}

QVariant XListModel::data(const QModelIndex& at, int role) const {
    const XListCellData* c = cell(at.row(), at.column());
    if (!c) return {};
    switch (role) {
    case Qt::DisplayRole:
        return gbk::toQString(c->comparedText());
    case Qt::ToolTipRole:
        return c->bButton || c->strToolTip.empty() ? QVariant() : QVariant(gbk::toQString(c->strToolTip));
    default:
        return {};
    }
}

QVariant XListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= GetColumns()) return {};
    if (role == Qt::DisplayRole) return gbk::toQString(columns_[static_cast<size_t>(section)].caption);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(columns_[static_cast<size_t>(section)].align);
    return {};
}

Qt::ItemFlags XListModel::flags(const QModelIndex& at) const {
    const XListCellData* c = cell(at.row(), at.column());
    if (!c) return Qt::NoItemFlags;
    // Without flags, the cells of a disabled row can be neither selected nor dragged.
    if (!IsRowEnabled(at.row())) return Qt::NoItemFlags;
    // Rows can be dragged only where the view enables dragging (the client page's clients).
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

}  // namespace lumisk::controls
