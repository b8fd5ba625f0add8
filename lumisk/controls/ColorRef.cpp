/*
 * Converts between 0x00BBGGRR values and QColor one byte per channel; the top byte and the
 * QColor's alpha are dropped.
 */
#include "ColorRef.h"

namespace lumisk::controls {

QColor toQColor(ColorRef ref) {
    return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF), static_cast<int>((ref >> 16) & 0xFF));
}

ColorRef fromQColor(const QColor& color) {
    return RGBRef(static_cast<unsigned>(color.red()), static_cast<unsigned>(color.green()),
                  static_cast<unsigned>(color.blue()));
}

}  // namespace lumisk::controls
