/*
 * Paints either the grey prompt or the normal edit box, then an optional border on top. Focus
 * decides between the two, so gaining or losing it requests a repaint.
 */
#include "controls/CPromptEdit.h"

#include <QPainter>

#include "controls/GbkText.h"

namespace lumisk::controls {

CPromptEdit::CPromptEdit(QWidget* parent) : GbkLineEdit(parent) {
    setBoxName("搜索框");
}

void CPromptEdit::SetPromptText(const std::string& gbk) {
    prompt_ = gbk::toQString(gbk);
    update();
}

void CPromptEdit::SetBorderColor(ColorRef color) {
    border_ = color;
    update();
}

void CPromptEdit::focusInEvent(QFocusEvent* event) {
    GbkLineEdit::focusInEvent(event);
    update();
}

void CPromptEdit::focusOutEvent(QFocusEvent* event) {
    GbkLineEdit::focusOutEvent(event);
    update();
}

void CPromptEdit::paintEvent(QPaintEvent* event) {
    if (ShowsPrompt()) {
        // This painter ends with its block, before the border opens another one on the same
        // widget.
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QColor(192, 192, 192));
        p.drawText(rect().adjusted(4, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, prompt_);
    } else {
        GbkLineEdit::paintEvent(event);
    }
    if (border_ != 0xFFFFFFFF) {
        QPainter p(this);
        p.setPen(toQColor(border_));
        // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's size, so
        // it is shrunk to stay inside.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(Qt::white);
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

}  // namespace lumisk::controls
