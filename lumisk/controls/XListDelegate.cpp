/*
 * Paints the cells of the report list and computes the rectangles of their check box, drop-down
 * button and button caption. paint picks one look per cell in a fixed order: button, progress bar,
 * combo box, check box, then plain text with an optional image. The rectangle helpers hold the
 * geometry, and paint draws from their results, so a changed offset there moves what is drawn.
 * Fonts, palette, images and the model are all read from the list at paint time.
 */
#include "controls/XListDelegate.h"

#include <QPainter>

#include "controls/CXHeaderCtrl.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"

namespace lumisk::controls {

namespace {
constexpr int kCheckBoxSize = 13;
constexpr int kButtonHeight = 14;
const QColor kTrack(224, 224, 224);
}

// The list is also the Qt parent, so it deletes the delegate and outlives the use of list_.
XListDelegate::XListDelegate(CXListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

QRect XListDelegate::dropButtonRect(const QRect& cell) {
    // QRect::right() is the last pixel inside the cell, hence the + 1. The square is as wide as
    // the cell is high and then shrinks by 2 on each side: a cell at 0,0 of 100 x 20 gives a
    // button at 82,2 of 16 x 16.
    return QRect(cell.right() + 1 - cell.height(), cell.top(), cell.height(), cell.height()).adjusted(2, 2, -2, -2);
}

QRect XListDelegate::checkBoxRect(const QRect& cell, bool has_text) {
    const int top = cell.top() + (cell.height() - kCheckBoxSize) / 2;
    // With text the box sits 2 pixels from the left edge. Without text it is centred: in a cell 40
    // wide starting at 0 it begins at 20 - 7 = 13 and covers 13 to 25.
    const int left = has_text ? cell.left() + 2 : cell.left() + cell.width() / 2 - 6 - 1;
    return QRect(left, top, kCheckBoxSize, kCheckBoxSize);
}

// Places text and caption side by side as one block, aligned by nButtonAlign, and returns the
// caption's part. Centred in a cell 100 wide at 0, with a text width of 30 and a caption width of
// 30, the block starts at -1 + 20 = 19 and the caption at 49. An unknown alignment returns the
// whole cell.
QRect XListDelegate::buttonCaptionRect(const QRect& cell, const XListCellData& data) const {
    const QFontMetrics metrics(list_->font());
    // The 9 pixels must match paint, which draws the text in a rectangle 8 wider than the text and
    // leaves 1 pixel before the caption.
    const int text_width = data.strText.empty() ? 0 : metrics.horizontalAdvance(gbk::toQString(data.strText)) + 9;
    const int caption_width = metrics.horizontalAdvance(gbk::toQString(data.strToolTip)) + 2;
    const int h = std::max(kButtonHeight, metrics.height());
    const int top = cell.top() + (cell.height() - h) / 2;
    int left = cell.left();
    switch (data.nButtonAlign) {
    case 0: left = cell.left() + 5; break;
    case 1: left = cell.left() - 1 + (cell.width() - text_width - caption_width) / 2; break;
    case 2: left = cell.left() + cell.width() - text_width - caption_width; break;
    default: return cell;
    }
    return QRect(left + text_width, top, caption_width, h);
}

void XListDelegate::drawText(QPainter* p, QRect rect, const XListCellData& data, const QString& text, QColor color,
                             int column) const {
    if (text.isEmpty()) return;
    QFont font = list_->font();
    if (data.bBold) font.setWeight(QFont::Bold);
    // The font is set before the text is shortened below, because fontMetrics() measures with the
    // painter's current font, bold included.
    p->setFont(font);
    p->setPen(color);
    const Qt::Alignment align = list_->items().GetColumnAlignment(column);
    rect.adjust(4, 0, -4, 0);
    const QString shown = p->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    p->drawText(rect, (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void XListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const XListModel& model = list_->items();
    const XListCellData* data = model.cell(index.row(), index.column());
    if (!data) return;
    const QRect cell = option.rect;
    // Both early returns come before save(), so save and restore stay paired.
    if (cell.width() <= 0) return;
    const bool enabled = model.IsRowEnabled(index.row()) && data->bCellEnabled;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    QColor text = toQColor(enabled ? data->crText : model.grayText());
    QColor ground = toQColor(data->crBackground);
    const QPalette& palette = list_->palette();
    // Selection colours apply to text, image, check-box and button cells (the whole row is selected).
    QColor sel_text = text, sel_ground = ground;
    if (selected) {
        sel_text = palette.color(QPalette::HighlightedText);
        sel_ground = palette.color(QPalette::Highlight);
    }
    p->save();
    p->setClipRect(cell);
    const QString cell_text = gbk::toQString(data->comparedText());

    if (data->bButton) {
        p->fillRect(cell.adjusted(1, 1, -1, -1), sel_ground);
        const QRect button = buttonCaptionRect(cell, *data);
        if (!data->strText.empty()) {
            // The 8 extra pixels are the two insets of 4 that drawText takes off, so text in the
            // normal weight has its full width left.
            const int width = QFontMetrics(list_->font()).horizontalAdvance(cell_text) + 8;
            drawText(p, QRect(button.left() - width - 1, cell.top(), width, cell.height()), *data, cell_text,
                     selected ? sel_text : text, index.column());
        }
        // The caption: text colour on the first selected row, otherwise link green; underlined.
        const QColor caption_color = index.row() == list_->GetCurSel() ? text : toQColor(kLinkGreen);
        QFont font = list_->font();
        font.setUnderline(true);
        p->setFont(font);
        p->setPen(caption_color);
        p->drawText(button, Qt::AlignCenter | Qt::TextSingleLine, gbk::toQString(data->strToolTip));
    } else if (data->bProgress) {
        p->fillRect(cell, ground);
        QRect frame = cell.adjusted(2, 1, -2, -1);
        p->setPen(palette.color(QPalette::Mid));
        // A one pixel pen draws an outline one pixel wider and higher than the rectangle, so the
        // size is reduced by 1 to stay inside the frame.
        p->drawRect(frame.adjusted(0, 0, -1, -1));
        const QRect track = frame.adjusted(1, 1, -1, -1);
        p->fillRect(track, kTrack);
        p->setPen(Qt::black);
        p->drawLine(track.topLeft(), track.topRight());
        p->drawLine(track.topLeft(), track.bottomLeft());
        if (data->nProgressPercent >= 0) {
            // The bar starts one pixel in from the top and left so that it does not cover the
            // black lines just drawn.
            const QRect inner = track.adjusted(1, 1, 0, 0);
            // Only the bar is capped: at 130 percent it fills the track while the default label
            // reads "130%".
            const int percent = std::min(data->nProgressPercent, 100);
            const QRect bar(inner.left(), inner.top(), inner.width() * percent / 100, inner.height());
            p->fillRect(bar, palette.color(QPalette::Highlight));
            if (data->bShowProgressText) {
                const QString label = gbk::toQString(data->progressLabel());
                p->setFont(list_->font());
                // The label is drawn twice at the same place, first clipped to the bar in the
                // ground colour, then clipped to the rest in the text colour, so its letters
                // change colour at the bar's end. With a bar covering 1 to 40 in a track that ends
                // at 90, the second clip covers 41 to 90.
                p->save();
                p->setClipRect(bar);
                p->setPen(ground);
                p->drawText(track, Qt::AlignCenter | Qt::TextSingleLine, label);
                p->restore();
                p->setClipRect(QRect(bar.right() + 1, track.top(), track.right() - bar.right(), track.height()));
                p->setPen(text);
                p->drawText(track, Qt::AlignCenter | Qt::TextSingleLine, label);
            }
        }
    } else if (data->bCombo && selected) {
        // Only a selected row shows the combo box; in other rows the cell falls through to the
        // check box or plain text look.
        p->fillRect(cell, palette.color(QPalette::Highlight));
        const QRect box = cell.adjusted(1, 0, -2, 0);
        p->setPen(palette.color(QPalette::Mid));
        p->drawRect(box.adjusted(0, 0, -1, -1));
        p->fillRect(box.adjusted(2, 2, -2, -2), Qt::white);
        const QRect button = dropButtonRect(cell);
        p->setPen(enabled ? Qt::black : toQColor(model.grayText()));
        p->setFont(list_->font());
        p->drawText(QRect(box.left() + 3, box.top(), button.left() - box.left() - 4, box.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cell_text);
        const bool held = data->bComboPressed;
        p->fillRect(button, palette.color(QPalette::Button));
        p->setPen(held ? palette.color(QPalette::Mid) : palette.color(QPalette::Light));
        p->drawLine(button.topLeft(), button.topRight());
        p->drawLine(button.topLeft(), button.bottomLeft());
        p->setPen(palette.color(QPalette::Mid));
        p->drawLine(button.bottomLeft(), button.bottomRight());
        p->drawLine(button.topRight(), button.bottomRight());
        // A held button shifts its arrow by one pixel right and down, to look pressed.
        const int shift = held ? 1 : 0;
        const QPoint arrow(button.center().x() - 2 + shift, button.center().y() - 1 + shift);
        p->setPen(Qt::black);
        // Three lines, 5, 3 and 1 pixels wide, form a triangle pointing down.
        for (int stroke = 0; stroke < 3; ++stroke)
            p->drawLine(arrow.x() + stroke, arrow.y() + stroke, arrow.x() + 4 - stroke, arrow.y() + stroke);
    } else if (data->nCheckedState != -1) {
        p->fillRect(cell, sel_ground);
        // A check box in the first column is centred and its text is not drawn.
        const bool has_text = index.column() != 0 && !data->strText.empty();
        const QRect box = checkBoxRect(cell, has_text);
        p->fillRect(box, Qt::white);
        p->setPen(palette.color(QPalette::Mid));
        p->drawRect(box.adjusted(0, 0, -1, -1));
        // State 0 leaves the box empty. State 2 and disabled cells use the same grey tick.
        if (data->nCheckedState == 1 || data->nCheckedState == 2) {
            const bool grey = data->nCheckedState == 2 || !enabled;
            p->setPen(grey ? toQColor(model.grayText()) : QColor(Qt::black));
            const int x = box.left() + 10, y = box.top() + 3;
            const int dx[7] = {0, -1, -2, -3, -4, -5, -6};
            const int dy[7] = {0, 1, 2, 3, 4, 3, 2};
            // The tick is seven vertical strokes of 3 pixels, drawn from right to left; the lowest
            // stands 6 pixels from the box's left edge and covers its rows 7 to 9.
            for (int i = 0; i < 7; ++i) p->drawLine(x + dx[i], y + dy[i], x + dx[i], y + dy[i] + 2);
        }
        if (has_text) {
            p->setPen(sel_text);
            p->setFont(list_->font());
            p->drawText(cell.adjusted(box.right() + 4 - cell.left(), 0, 0, 0),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cell_text);
        }
    } else {
        p->fillRect(cell, sel_ground);
        QRect rest = cell;
        if (index.column() == 0 && data->nImage >= 0) {
            const QPixmap* image = list_->image(data->nImage);
            const int room = cell.width() - CXHeaderCtrl::kImageGap;
            if (image && room > 0) {
                // An image too large for the cell is cropped at its right and bottom, not scaled.
                const int w = std::min(image->width(), room);
                const int h = std::min(image->height(), cell.height());
                p->drawPixmap(cell.left() + CXHeaderCtrl::kImageGap, cell.top() + (cell.height() - h) / 2, *image, 0, 0,
                              w, h);
                // Only the left edge moves, so right-aligned text still ends at the cell's right
                // side.
                rest.setLeft(cell.left() + CXHeaderCtrl::kImageGap + image->width() + 5);
            }
        }
        drawText(p, rest, *data, cell_text, selected ? sel_text : text, index.column());
    }
    p->restore();
}

}  // namespace lumisk::controls
