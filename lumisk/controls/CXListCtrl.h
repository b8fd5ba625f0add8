#pragma once
// The console's report list: a table view over an XListModel whose cells may be check boxes,
// combo choices, progress bars or link-like buttons. It tells its page what happened through
// signals: a check box clicked, a combo choice committed, Delete, Ctrl+A, Ctrl+F, a typed
// character (which the page may consume), a button cell clicked. Clicks on disabled rows and
// disabled cells are refused. UI thread only.
#include <QPixmap>
#include <QPointer>
#include <QTableView>

#include <vector>

#include "controls/CXComboList.h"
#include "controls/XListModel.h"

namespace lumisk::controls {


class CXHeaderCtrl;
class XListDelegate;

class CXListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CXListCtrl(QWidget* parent = nullptr);
    ~CXListCtrl() override;

    XListModel& items() { return *model_; }
    const XListModel& items() const { return *model_; }
    CXHeaderCtrl& header() { return *header_; }

    // The column gets at least the width that shows its caption whole (FitColumnWidth).
    int InsertColumn(int column, const std::string& caption, Qt::Alignment align = Qt::AlignLeft, int width = 80);
    // Sets a column's width, widened where the caption would be cut in the header's font; 0
    // keeps the column hidden.
    void FitColumnWidth(int column, int width);
    void SetRowHeight(int pixels);
    int GetCurSel() const;  // first selected row, -1 when none
    std::vector<int> GetSelectedRows() const;  // ascending

    // The small images of column 0, one per index (for example an icon strip cut in slices).
    void SetImageList(std::vector<QPixmap> images) { images_ = std::move(images); }
    const QPixmap* image(int index) const;

    bool m_bSelectAllEnabled = true;
    void SetColumnResizeEnabled(bool enabled);

    // The open drop-down, null when none (tests and pages that want to close it).
    CXComboList* comboList() const { return combo_; }

    // Cell rectangle in viewport coordinates (column 0 cut at column 1's left edge).
    QRect GetSubItemRect(int row, int column) const;

signals:
    void checkboxClicked(int row, int column);
    void comboSelection(int row, int column);
    void deletePressed();
    void selectAllPressed();
    void findPressed();
    // A typed character; set *consumed to keep it from the list's own key search.
    void characterTyped(QChar character, bool* consumed);
    void buttonCellClicked(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openDropDown(int row, int column);
    void closeDropDown();
    void releaseHeldButton();

    XListModel* model_;
    CXHeaderCtrl* header_;
    XListDelegate* delegate_;
    std::vector<QPixmap> images_;
    QPointer<CXComboList> combo_;
    int combo_row_ = -1;
    int combo_column_ = -1;
    std::string saved_text_;  // the cell text to restore when the drop-down is cancelled
    int pressed_button_row_ = -1;
    int pressed_button_column_ = -1;
};

}  // namespace lumisk::controls
