/*
 * Paints the column captions itself and filters mouse input before QHeaderView sees it. The mouse
 * handlers rest on dividerAt, which tells whether a point is on a column's right border. A press
 * there either starts a tracked drag or is refused, and refused_press_ carries that refusal over
 * to the matching release, so that the base class sees both events or neither.
 */
#include "controls/CXHeaderCtrl.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace lumisk::controls {

namespace {
// Pixels on either side of a divider that still count as hitting it.
constexpr int kDividerSlack = 4;
}

CXHeaderCtrl::CXHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setDefaultAlignment(Qt::AlignCenter);
    // Without this the style's minimum width would apply, and columns of width 0 could not exist.
    setMinimumSectionSize(0);
    QFont caption("Sevenet 7");
    caption.setPixelSize(15);
    setFont(caption);
}

QSize CXHeaderCtrl::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(kHeight);
    return size;
}

int CXHeaderCtrl::dividerAt(int x) const {
    // From the right, so that a zero-width column wins over its left neighbour's divider.
    for (int visual = count() - 1; visual >= 0; --visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical)) continue;
        const int right = sectionViewportPosition(logical) + sectionSize(logical);
        if (std::abs(x - right) <= kDividerSlack) return logical;
    }
    return -1;
}

void CXHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    face.setColorAt(0.0, QColor(0xF7, 0xF7, 0xF7));
    face.setColorAt(0.45, QColor(0xF0, 0xF2, 0xF1));
    face.setColorAt(1.0, QColor(0xE2, 0xE4, 0xE3));
    painter->fillRect(rect, face);
    // A column without width gets neither edge nor caption, since the two-pixel edge would spill
    // over its neighbour.
    if (rect.width() > 0) {
        QLinearGradient edge(rect.topLeft(), rect.bottomLeft());
        edge.setColorAt(0.0, QColor(0x9E, 0xB8, 0xCD));
        edge.setColorAt(1.0, QColor(0xC7, 0xD4, 0xDE));
        // QRect::right() is the last pixel inside the rectangle, so starting at right() - 1 with
        // width 2 covers exactly the last two pixel columns.
        painter->fillRect(QRect(rect.right() - 1, rect.top(), 2, rect.height()), edge);
        const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
        const QRect text_rect = rect.adjusted(2, 0, -2, 0);
        painter->setFont(font());
        painter->setPen(Qt::black);
        const QString shown = painter->fontMetrics().elidedText(caption, Qt::ElideRight, text_rect.width());
        // Plain text: an ampersand shows as itself.
        painter->drawText(text_rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

void CXHeaderCtrl::mousePressEvent(QMouseEvent* event) {
    const int divider = dividerAt(event->position().toPoint().x());
    if (divider >= 0) {
        if (!m_bColumnResizeEnabled || sectionSize(divider) == 0) {
            refused_press_ = true;  // the drag is refused; the press goes nowhere
            return;
        }
        // Set only for a drag that is allowed; the next release clears it, whatever that release
        // hits.
        tracking_ = true;
    }
    QHeaderView::mousePressEvent(event);
}

void CXHeaderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    tracking_ = false;
    if (refused_press_) {
        refused_press_ = false;
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void CXHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class would report a double click on the divider, to which a table view responds by
    // fitting the column to its contents.
    if (dividerAt(event->position().toPoint().x()) >= 0) return;  // never auto-size
    QHeaderView::mouseDoubleClickEvent(event);
}

}  // namespace lumisk::controls
