#pragma once
// The report list's column header: a gradient band, captions centred in "Sevenet 7" (or what
// the font mapping gives for it) and elided when too wide. It records the sort column and
// direction but does not draw them; header check boxes are state of the list's model.
// Dividers cannot be dragged when resizing is switched off or the column has no width, and a
// divider double-click never auto-sizes a column. UI thread only.
#include <QHeaderView>

namespace lumisk::controls {

class CXHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CXHeaderCtrl(QWidget* parent = nullptr);

    static constexpr int kHeight = 25;
    static constexpr int kImageGap = 6;  // pixels between a cell's left edge and its image

    bool m_bColumnResizeEnabled = true;
    int m_nSortColumn = 0;
    bool m_bSortAscending = true;
    bool tracking() const { return tracking_; }

    // Logical index of the column whose right divider lies under x (viewport coordinates), -1.
    int dividerAt(int x) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    bool tracking_ = false;
    bool refused_press_ = false;
};

}  // namespace lumisk::controls
