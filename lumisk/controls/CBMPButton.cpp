/*
 * Loads a picture once per path, cuts its key-coloured pixels out of the widget's mask and uses
 * that same mask to decide which clicks count.
 */
#include "controls/CBMPButton.h"

#include <QPainter>

#include "controls/MaskedBitmap.h"

namespace lumisk::controls {

CBMPButton::CBMPButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

bool CBMPButton::SetBitmap(const QString& path) {
    // A path already loaded is not read from disk again.
    if (path == path_ && !picture_.isNull()) return true;
    QImage image = LoadImageFile(path);
    if (image.isNull()) return false;
    // Members change only after a successful load, so a failure keeps the old picture, path and
    // shape.
    path_ = path;
    picture_ = KeyedImage(image);
    setFixedSize(picture_.size());
    const QRegion shape = NonKeyRegion(image);
    if (!shape.isEmpty()) setMask(shape);
    update();
    return true;
}

QSize CBMPButton::sizeHint() const {
    return picture_.isNull() ? QSize(16, 16) : picture_.size();
}

bool CBMPButton::hitButton(const QPoint& pos) const {
    return mask().isEmpty() ? rect().contains(pos) : mask().contains(pos);
}

void CBMPButton::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.drawImage(QPoint(0, 0), picture_);
}

}  // namespace lumisk::controls
