/*
 * Draws a button from a skin image with states as columns and variants as rows. A left press moves
 * on to the next variant, and the paint combines that row with the column from CurrentState. The
 * side edges keep their size while the middle is tiled to the button's width. Captions and
 * tooltips follow the variant only when there is exactly one for each.
 */
#include "controls/CSkinButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/GbkText.h"
#include "controls/MaskedBitmap.h"

namespace lumisk::controls {

namespace {
constexpr int kStates = 4;
}

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        // Sets one bit of the mark; CurrentState shows the fourth column for an enabled button
        // only once the mark is 3, so bit 1 must be set as well.
        m_nMark |= 2;
        hover_ = false;
        if (static_cast<int>(tooltips_.size()) == m_nVariants)
            setToolTip(gbk::toQString(tooltips_[static_cast<size_t>(variant_)]));
        update();
    });
}

bool CSkinButton::LoadImageFile(const QString& path) {
    // The qualified name is needed because this member hides the free function of the same name.
    QImage image = lumisk::controls::LoadImageFile(path);
    if (image.isNull()) return false;
    skin_ = image;
    updateGeometry();
    update();
    return true;
}

bool CSkinButton::EnableButton(bool enabled) {
    setEnabled(enabled);
    // repaint draws at once, where update would wait for the event loop.
    repaint();
    return true;
}

void CSkinButton::SetToolTipText(const std::vector<std::string>& tooltips) {
    if (tooltips.empty()) return;
    tooltips_ = tooltips;
    setToolTip(gbk::toQString(tooltips_.front()));
}

QSize CSkinButton::sizeHint() const {
    if (skin_.isNull()) return QSize(80, 24);
    // A 400 by 72 skin with three variants gives 100 by 24; narrow frames are widened to 80.
    return QSize(std::max(skin_.width() / kStates, 80), skin_.height() / std::max(1, m_nVariants));
}

int CSkinButton::CurrentState() const {
    if (!isEnabled()) return 3;
    if (hover_ && isDown()) return 2;
    if (hover_) return 1;
    if (m_nMark == 3) return 3;
    return 0;
}

QString CSkinButton::CurrentCaption() const {
    if (m_nVariants > 1 && static_cast<int>(m_astrCaptions.size()) == m_nVariants)
        return gbk::toQString(m_astrCaptions[static_cast<size_t>(variant_)]);
    return text();
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_nVariants > 0) {
        // Advances on the press, so click handlers already see the new variant; three variants run
        // 0, 1, 2, 0.
        variant_ = (variant_ + 1) % m_nVariants;
        // A click clears hover_ while the pointer may still be inside, so a second press without a
        // new enter event needs it set again to show as pressed.
        hover_ = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    QAbstractButton::enterEvent(event);
    update();
}

void CSkinButton::leaveEvent(QEvent* event) {
    hover_ = false;
    QAbstractButton::leaveEvent(event);
    update();
}

void CSkinButton::focusOutEvent(QFocusEvent* event) {
    hover_ = false;
    QAbstractButton::focusOutEvent(event);
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!skin_.isNull() && m_nVariants > 0) {
        const int frame_width = skin_.width() / kStates;
        const int frame_height = skin_.height() / m_nVariants;
        const QRect frame(CurrentState() * frame_width, variant_ * frame_height, frame_width, frame_height);
        const int step = frame_width - m_nLeftEdge - m_nRightEdge;
        // A step of zero or less would keep the loop from ever ending.
        if (step > 0) {
            for (int x = 0; x < width(); x += step)
                p.drawImage(QPoint(x, 0), skin_, QRect(frame.left() + m_nLeftEdge, frame.top(), step, frame_height));
        }
        // The edges go over the tiles. A 100-pixel frame with edges of 5 tiles every 90 pixels; on
        // a width of 200 the right edge then covers the last tile from 195.
        p.drawImage(QPoint(0, 0), skin_, QRect(frame.left(), frame.top(), m_nLeftEdge, frame_height));
        p.drawImage(QPoint(width() - m_nRightEdge, 0), skin_,
                    QRect(frame.right() + 1 - m_nRightEdge, frame.top(), m_nRightEdge, frame_height));
    } else {
        p.fillRect(rect(), palette().color(QPalette::Button));
    }
    if (!m_bShowCaption) return;
    const int state = CurrentState();
    // A marked button shows the fourth column but keeps the normal text colour, as only a disabled
    // one takes m_crDisabled.
    const ColorRef color = !isEnabled() ? m_crDisabled : state == 2 ? m_crPressed : state == 1 ? m_crHover : m_crNormal;
    p.setPen(toQColor(color));
    p.setFont(font());
    const QRect area = rect().translated(1, state == 2 ? 2 : 1);
    QString caption = CurrentCaption();
    if (!m_strOverlay.empty()) caption += gbk::toQString(m_strOverlay);
    p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, caption);
}

}  // namespace lumisk::controls
