/*
 * Draws a text link whose look is worked out afresh in each paint from the public settings and the
 * pointer state. The enter and leave handlers only request a repaint. The settings are plain
 * fields, so code that changes one directly must call update itself.
 */
#include "controls/CColorButton.h"

#include <QPainter>

#include "controls/GbkText.h"

namespace lumisk::controls {

CColorButton::CColorButton(QWidget* parent) : QAbstractButton(parent) {
    // Read from the palette once; later palette changes do not reach this field.
    m_crBackground = fromQColor(palette().color(QPalette::Button));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void CColorButton::SetWindowText(const std::string& gbk) {
    setText(gbk::toQString(gbk));
    update();
}

QSize CColorButton::sizeHint() const {
    return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(6, 6);
}

void CColorButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void CColorButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void CColorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toQColor(m_crBackground));
    if (!m_bShowCaption) return;
    const bool hover = underMouse();
    QFont font = this->font();
    const bool underline = m_bAlwaysUnderline || hover;
    font.setUnderline(underline);
    p.setFont(font);
    p.setPen(underline || isEnabled() ? toQColor(m_crText) : palette().color(QPalette::Disabled, QPalette::Text));
    // The caption rests one pixel off and moves to two only while pressed with the pointer over
    // it.
    const int shift = (hover && isDown()) ? 2 : 1;
    p.drawText(rect().translated(shift, shift), m_align | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

}  // namespace lumisk::controls
