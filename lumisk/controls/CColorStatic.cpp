/*
 * Paints GBK text on a translucent widget, decoding it at each paint, and keeps the raw bytes so
 * that a new text can be compared cheaply with the shown one.
 */
#include "controls/CColorStatic.h"

#include <QPainter>

#include "controls/GbkText.h"

namespace lumisk::controls {

CColorStatic::CColorStatic(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

bool CColorStatic::SetWindowText(const std::string& gbk) {
    if (gbk == text_) return false;
    text_ = gbk;
    update();
    // geometry() is in the parent's coordinates, which is what the parent's update expects.
    if (parentWidget()) parentWidget()->update(geometry());
    return true;
}

void CColorStatic::SetTextColor(ColorRef color) {
    color_ = color;
    update();
}

void CColorStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(toQColor(color_));
    p.setFont(font());
    const int wrap = m_bWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    p.drawText(rect(), static_cast<int>(m_align) | Qt::AlignTop | wrap, gbk::toQString(text_));
}

}  // namespace lumisk::controls
