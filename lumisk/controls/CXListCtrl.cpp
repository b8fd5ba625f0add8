/*
 * Connects the table view to its model, header and delegate, and turns mouse and key input into
 * cell changes and signals. A press is sorted by the kind of cell: check boxes toggle at once,
 * button cells wait for the release, and combo cells open a CXComboList. While that list is open,
 * combo_row_, combo_column_ and saved_text_ tie it to its cell: moves write the text live, a
 * commit keeps it and a cancel puts the saved text back. A drop-down ends through closeDropDown,
 * which cuts its signals before hiding it.
 */
#include "controls/CXListCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

#include "controls/CXComboList.h"
#include "controls/CXHeaderCtrl.h"
#include "controls/GbkText.h"
#include "controls/XListDelegate.h"

namespace lumisk::controls {

CXListCtrl::CXListCtrl(QWidget* parent)
    : QTableView(parent), model_(new XListModel(this)), header_(new CXHeaderCtrl(this)), delegate_(new XListDelegate(this)) {
    setModel(model_);
    setHorizontalHeader(header_);
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    SetRowHeight(18);
    setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    connect(header_, &QHeaderView::sectionClicked, this, [this](int column) {
        // The model settles the sort column and direction first; the header's fields are only
        // copies of that result.
        model_->OnColumnClick(column);
        header_->m_nSortColumn = model_->m_nSortColumn;
        header_->m_bSortAscending = model_->m_bSortAscending;
        header_->viewport()->update();
    });
}

CXListCtrl::~CXListCtrl() {
    // Deleted here because the drop-down is a child widget: the base destructor would otherwise
    // destroy it after this class's members are gone, and its signal handlers use them.
    if (combo_) delete combo_.data();
}

int CXListCtrl::InsertColumn(int column, const std::string& caption, Qt::Alignment align, int width) {
    const int at = model_->InsertColumn(column, caption, align, width);
    // A negative index from the model means there is no column to size, and it is returned to the
    // caller as it is.
    if (at >= 0) FitColumnWidth(at, width);
    return at;
}

void CXListCtrl::FitColumnWidth(int column, int width) {
    // The header's own font is larger than the rows'; a width chosen for the rows may cut it.
    constexpr int kCaptionMargin = 24;
    if (width > 0) {
        const QString caption = model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // A caption 70 pixels wide with a requested width of 80 gives max(80, 70 + 24) = 94. A
        // width of 0 skips this step, so a hidden column stays hidden.
        width = std::max(width, header_->fontMetrics().horizontalAdvance(caption) + kCaptionMargin);
    }
    setColumnWidth(column, width);
}

void CXListCtrl::SetRowHeight(int pixels) {
    if (pixels > 0) verticalHeader()->setDefaultSectionSize(pixels);
}

void CXListCtrl::SetColumnResizeEnabled(bool enabled) {
    header_->m_bColumnResizeEnabled = enabled;
}

int CXListCtrl::GetCurSel() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    int first = -1;
    // The selection model does not promise its rows in order, so the smallest is searched for.
    for (const QModelIndex& at : rows) {
        if (first < 0 || at.row() < first) first = at.row();
    }
    return first;
}

std::vector<int> CXListCtrl::GetSelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& at : selectionModel()->selectedRows()) rows.push_back(at.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

const QPixmap* CXListCtrl::image(int index) const {
    // The pointer leads into images_, so it is valid only until the next SetImageList.
    return index >= 0 && index < static_cast<int>(images_.size()) ? &images_[static_cast<size_t>(index)] : nullptr;
}

QRect CXListCtrl::GetSubItemRect(int row, int column) const {
    if (row < 0 || row >= model_->GetItemCount() || column < 0 || column >= model_->GetColumns()) return {};
    return visualRect(model_->index(row, column));
}

void CXListCtrl::closeDropDown() {
    if (combo_) {
        CXComboList* combo = combo_.data();
        // The order matters. Clearing combo_ first marks the list as closed, and disconnecting
        // before hide() keeps the cancelled signal from hideEvent away from the handler that would
        // restore the old text. deleteLater is needed because this can run inside a signal of the
        // very drop-down being closed.
        combo_ = nullptr;
        combo->disconnect(this);
        combo->hide();
        combo->deleteLater();
    }
}

void CXListCtrl::releaseHeldButton() {
    // The cell is looked up again by position and may be null; it is repainted only when its
    // button was drawn as pressed.
    if (XListCellData* c = model_->cell(combo_row_, combo_column_); c && c->bComboPressed) {
        c->bComboPressed = false;
        model_->UpdateSubItem(combo_row_, combo_column_);
    }
}

void CXListCtrl::openDropDown(int row, int column) {
    XListCellData* c = model_->cell(row, column);
    if (!c) return;
    QStringList entries;
    int current = -1;
    for (const std::string& choice : c->comboStrings) {
        if (choice.empty()) continue;
        // Counts positions in entries, not in comboStrings, because the drop-down has no empty
        // rows. The first match wins when a choice occurs twice.
        if (choice == c->strText && current < 0) current = static_cast<int>(entries.size());
        entries << gbk::toQString(choice);
    }
    // An empty cell takes the first choice as soon as the list opens. saved_text_ is read after
    // this, so a cancel goes back to that choice and not to the empty text.
    if (c->strText.empty() && !entries.isEmpty()) {
        model_->SetItemText(row, column, *gbk::fromQString(entries.front()));
        current = 0;
    }
    if (current < 0) current = 0;
    saved_text_ = c->strText;
    combo_row_ = row;
    combo_column_ = column;
    auto* combo = new CXComboList(entries, current, c->nComboListHeight, this);
    combo_ = combo;
    // Reads the text from the open drop-down, so it must be called before closeDropDown clears
    // combo_. It gives no value for index -1, as when Enter is pressed in an empty list, or when
    // the text has no GBK form.
    auto entry_text = [this](int index) -> std::optional<std::string> {
        if (!combo_ || index < 0) return std::nullopt;
        return gbk::fromQString(combo_->currentText());
    };
    connect(combo, &CXComboList::moved, this, [this, entry_text](int index) {
        if (auto text = entry_text(index)) model_->SetItemText(combo_row_, combo_column_, *text);
    });
    connect(combo, &CXComboList::committed, this, [this, entry_text](int index) {
        const int row = combo_row_, column = combo_column_;
        auto text = entry_text(index);
        releaseHeldButton();
        closeDropDown();
        XListCellData* cell = model_->cell(row, column);
        if (!text || !cell) return;
        // The committed entry's index among the cell's choices.
        for (size_t i = 0; i < cell->comboStrings.size(); ++i) {
            // The index from the signal is not used, since it leaves out empty choices: with the
            // choices "", "A", "B", the row of "B" in the list is 1 but nComboSel becomes 2.
            if (cell->comboStrings[i] == *text) {
                cell->nComboSel = static_cast<int>(i);
                break;
            }
        }
        model_->SetItemText(row, column, *text);
        // Emitted last, when the list is closed and the cell already holds its new text and index,
        // so a page can read or change the cell in its slot.
        emit comboSelection(row, column);
    });
    connect(combo, &CXComboList::cancelled, this, [this]() {
        releaseHeldButton();
        // Needed because each move has already written its text into the cell.
        model_->SetItemText(combo_row_, combo_column_, saved_text_);
        closeDropDown();
    });
    const QRect cell_rect = GetSubItemRect(row, column);
    combo->showBelow(QRect(viewport()->mapToGlobal(cell_rect.topLeft()), cell_rect.size()));
}

void CXListCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    pressed_button_row_ = pressed_button_column_ = -1;
    if (!index.isValid()) {
        // Emitting the drop-down's own signal runs the same handler as Escape does, so the text is
        // restored and the list closed.
        if (combo_) emit combo_->cancelled();
        QTableView::mousePressEvent(event);
        return;
    }
    const int row = index.row(), column = index.column();
    XListCellData* c = model_->cell(row, column);
    // Returning before the base call also keeps the selection as it was.
    if (!c || !model_->IsRowEnabled(row) || !c->bCellEnabled) return;  // refused entirely
    // A state of -1 means the cell has no check box. The whole cell is the target, not just the
    // box, and a negative result from ToggleCheckbox suppresses the signal.
    if (event->button() == Qt::LeftButton && c->nCheckedState != -1) {
        if (model_->ToggleCheckbox(row, column) >= 0) emit checkboxClicked(row, column);
    } else if (event->button() == Qt::LeftButton && c->bCombo) {
        closeDropDown();
        const QRect cell = GetSubItemRect(row, column);
        // The button is about a square as wide as the cell is high, at the right end. For a cell
        // with left edge 100, width 80 and height 18, right() is 179, so presses from x = 161 on
        // open the list; further left they only select.
        if (at.x() >= cell.right() - cell.height()) {
            c->bComboPressed = true;
            combo_row_ = row;
            combo_column_ = column;
            model_->UpdateSubItem(row, column);
            QTableView::mousePressEvent(event);  // selects the row: the cell now shows its button
            openDropDown(row, column);
            return;
        }
    } else if (event->button() == Qt::LeftButton && c->bButton) {
        // Only remembers the cell; mouseReleaseEvent emits the click if the button is let go over
        // the same caption, so dragging away abandons it.
        if (delegate_->buttonCaptionRect(GetSubItemRect(row, column), *c).contains(at)) {
            pressed_button_row_ = row;
            pressed_button_column_ = column;
        }
    } else if (combo_) {
        emit combo_->cancelled();
    }
    QTableView::mousePressEvent(event);
}

void CXListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    const int row = pressed_button_row_, column = pressed_button_column_;
    // Cleared before the base call and the signal, so one press can give at most one click even if
    // a slot leads to further mouse handling.
    pressed_button_row_ = pressed_button_column_ = -1;
    QTableView::mouseReleaseEvent(event);
    const XListCellData* c = model_->cell(row, column);
    if (c && delegate_->buttonCaptionRect(GetSubItemRect(row, column), *c).contains(event->position().toPoint()))
        emit buttonCellClicked(row, column);
}

void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click acts as a click on check boxes and button cells; the
    // page still gets doubleClicked (it opens its editor there). Disabled rows and cells refuse.
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (index.isValid()) {
        const int row = index.row(), column = index.column();
        XListCellData* c = model_->cell(row, column);
        // Without the base call, doubleClicked is not emitted, so a page cannot open an editor on
        // a disabled cell.
        if (!c || !model_->IsRowEnabled(row) || !c->bCellEnabled) return;
        if (event->button() == Qt::LeftButton && c->nCheckedState != -1) {
            if (model_->ToggleCheckbox(row, column) >= 0) emit checkboxClicked(row, column);
        } else if (event->button() == Qt::LeftButton && c->bButton &&
                   delegate_->buttonCaptionRect(GetSubItemRect(row, column), *c).contains(at)) {
            // Qt sends the second press as a double click instead of a press, so the cell has to
            // be remembered here for the release that follows.
            pressed_button_row_ = row;
            pressed_button_column_ = column;
        }
    }
    QTableView::mouseDoubleClickEvent(event);
}

void CXListCtrl::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Delete) {
        emit deletePressed();
        return;
    }
    if (control && event->key() == Qt::Key_A) {
        // The flag governs only the selecting; selectAllPressed goes out either way.
        if (m_bSelectAllEnabled) QTableView::selectAll();
        emit selectAllPressed();
        return;
    }
    if (control && event->key() == Qt::Key_F) {
        emit findPressed();
        return;
    }
    if (event->key() == Qt::Key_Shift) return;
    if (!control && !event->text().isEmpty() && event->text().front().isPrint()) {
        bool consumed = false;
        // The slot answers through a pointer to a local variable, so it must run before emit
        // returns, as a direct connection does. If nobody sets the flag, the key goes on to the
        // table's own search.
        emit characterTyped(event->text().front(), &consumed);
        if (consumed) return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace lumisk::controls
