#pragma once
// Paints the cells of a CXListCtrl by kind, in this order: button cell (text, then a link-like
// caption), progress bar, combo (with its drop button on selected rows only), check box,
// image and text. Disabled rows and cells draw grey text. UI thread only.
#include <QStyledItemDelegate>

namespace lumisk::controls {

class CXListCtrl;
struct XListCellData;

class XListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit XListDelegate(CXListCtrl* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Geometry shared with the list's mouse handling.
    static QRect dropButtonRect(const QRect& cell);
    static QRect checkBoxRect(const QRect& cell, bool has_text);
    QRect buttonCaptionRect(const QRect& cell, const XListCellData& data) const;

private:
    void drawText(QPainter* p, QRect rect, const XListCellData& data, const QString& text, QColor color,
                  int column) const;
    CXListCtrl* list_;
};

}  // namespace lumisk::controls
