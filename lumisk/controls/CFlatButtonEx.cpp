/*
 * Shows one frame of a picture strip, chosen by CurrentFrame from the enabled, checked, hover and
 * pressed states, or a drawn symbol when no picture is loaded. A click clears the hover state and,
 * with m_bAutoCheck set, checks the button; SetCheck then unchecks the rest of its group through
 * the group map. The group name and map must both be set for this to happen.
 */
#include "controls/CFlatButtonEx.h"

#include <QPainter>

#include <algorithm>

#include "controls/FlatButtonGroupMap.h"
#include "controls/MaskedBitmap.h"

namespace lumisk::controls {

namespace {
// A strip must hold this many frames of equal width; paintEvent and sizeHint both divide by it.
constexpr int kFrames = 5;
constexpr int kSymbolSize = 40;  // the drawn stand-in of a missing picture

// The stand-in's colour for a frame (normal, hover, pressed, checked, disabled).
QColor symbol_color(int frame) {
    static const QColor colors[kFrames] = {QColor(60, 140, 90), QColor(106, 166, 48), QColor(40, 100, 30),
                                           QColor(30, 120, 200), QColor(160, 160, 160)};
    return colors[frame];
}
}  // namespace

CFlatButtonEx::CFlatButtonEx(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Connected in the constructor, so it runs before slots connected later, and those already see
    // the new check state.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        hover_ = false;
        if (m_bAutoCheck) SetCheck(true);
    });
}

bool CFlatButtonEx::SetImageFile(const QString& path) {
    QImage image = LoadImageFile(path);
    if (image.isNull()) return false;
    picture_ = KeyedImage(image, 0x000000);  // black is transparent in these strips
    updateGeometry();
    update();
    return true;
}

QSize CFlatButtonEx::sizeHint() const {
    // The height matches paintEvent: the symbol with 4 pixels above it, 8 pixels of gap, then one
    // line of caption.
    if (picture_.isNull()) return QSize(std::max(60, fontMetrics().horizontalAdvance(text()) + 8),
                                        kSymbolSize + fontMetrics().height() + 12);
    const int caption = m_bShowCaption ? fontMetrics().height() + 8 : 0;
    // A 400 by 60 strip gives a button 80 wide and 60 high, plus the caption's line and its
    // 8-pixel gap.
    return QSize(picture_.width() / kFrames, picture_.height() + caption);
}

int CFlatButtonEx::CurrentFrame() const {
    // The order of the tests is the precedence: a checked button that is disabled shows frame 4,
    // and a checked one ignores hover and press.
    if (!isEnabled()) return 4;
    if (checked_) return 3;
    if (hover_ && isDown()) return 2;
    if (hover_) return 1;
    return 0;
}

void CFlatButtonEx::SetCheck(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    if (!m_strGroup.empty() && m_pGroupMap) {
        if (checked) {
            for (CFlatButtonEx* other : m_pGroupMap->GetGroup(m_strGroup)) {
                // The nested call goes no deeper, because unchecking does not walk the group.
                if (other != this) other->SetCheck(false);
            }
            // Queued so that the signal goes out from the event loop, after the whole group has
            // settled. With the button as context, the call is dropped if the button is destroyed
            // first.
            QMetaObject::invokeMethod(this, [this]() { emit checkedInGroup(this); }, Qt::QueuedConnection);
        }
        update();
    }
}

void CFlatButtonEx::enterEvent(QEnterEvent* event) {
    hover_ = true;
    QAbstractButton::enterEvent(event);
    update();
}

void CFlatButtonEx::leaveEvent(QEvent* event) {
    hover_ = false;
    QAbstractButton::leaveEvent(event);
    update();
}

void CFlatButtonEx::focusOutEvent(QFocusEvent* event) {
    hover_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void CFlatButtonEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toQColor(kWindowGround));
    int frame_height = 0;
    if (!picture_.isNull()) {
        const int frame_width = picture_.width() / kFrames;
        frame_height = picture_.height();
        // A fifth of the free width to the left, as the navigation bar lays them out.
        const int left = (width() - frame_width) / 5;
        // In a width of 180 an 80-pixel frame starts at 20; for frame 3 the source begins at
        // column 240.
        p.drawImage(QPoint(left, 0), picture_, QRect(CurrentFrame() * frame_width, 0, frame_width, frame_height));
    } else if (!text().isEmpty()) {
        // No picture (none shipped, or unreadable): a drawn symbol, the caption's first
        // character on a rounded square in the frame's colour, and the caption below it, so
        // the button can still be found and read.
        frame_height = kSymbolSize + 4;
        const QRect symbol((width() - kSymbolSize) / 2, 4, kSymbolSize, kSymbolSize);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(symbol_color(CurrentFrame()));
        p.drawRoundedRect(symbol, 8, 8);
        QFont big = font();
        big.setPixelSize(kSymbolSize / 2);
        big.setBold(true);
        p.setFont(big);
        p.setPen(Qt::white);
        p.drawText(symbol, Qt::AlignCenter, text().left(1));
        p.setFont(font());
    } else {
        return;
    }
    // With a picture the caption is optional; with the drawn symbol it is always painted.
    if (!m_bShowCaption && !picture_.isNull()) return;
    QFont font = this->font();
    font.setUnderline(m_bUnderlineOnHover && (hover_ || isDown()));
    p.setFont(font);
    const QRect caption = rect().adjusted(0, frame_height + 8, 0, 0);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine;
    if (isEnabled()) {
        p.setPen(toQColor(m_crCaption));
        p.drawText(caption, flags, text());
    } else {
        p.setPen(Qt::white);
        // A white copy one pixel down and right, painted first, gives the disabled caption its
        // embossed look.
        p.drawText(caption.translated(1, 1), flags, text());
        p.setPen(toQColor(m_crDisabledCaption));
        p.drawText(caption, flags, text());
    }
}

}  // namespace lumisk::controls
