/*
 * Loads pictures and treats one colour as transparent, either by clearing its pixels or by leaving
 * them out of a region. LoadBitmapStrip chains the steps: load, clear the key colour, cut.
 */
#include "controls/MaskedBitmap.h"

namespace lumisk::controls {

QImage LoadImageFile(const QString& path) {
    QImage image;
    if (!image.load(path)) return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage KeyedImage(const QImage& image, ColorRef key) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key_rgb = toQColor(key).rgb();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // QColor::rgb() gives an opaque value, so the pixel's alpha is forced to 255 for the
            // comparison; a zero pixel is fully transparent.
            if ((line[x] | 0xFF000000u) == key_rgb) line[x] = 0;
        }
    }
    return out;
}

QRegion NonKeyRegion(const QImage& image, ColorRef key) {
    const QImage in = image.convertToFormat(QImage::Format_RGB32);
    const QRgb key_rgb = toQColor(key).rgb();
    QRegion region;
    for (int y = 0; y < in.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        int x = 0;
        while (x < in.width()) {
            while (x < in.width() && (line[x] | 0xFF000000u) == key_rgb) ++x;
            const int start = x;
            while (x < in.width() && (line[x] | 0xFF000000u) != key_rgb) ++x;
            // A row of key, key, A, B, key adds one rectangle at x = 2 with width 2. A run of key
            // pixels reaching the right edge leaves start at the width and adds nothing.
            if (x > start) region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

std::vector<QPixmap> LoadBitmapStrip(const QString& path, int slice_width) {
    std::vector<QPixmap> slices;
    const QImage image = LoadImageFile(path);
    if (image.isNull() || slice_width <= 0) return slices;
    const QImage keyed = KeyedImage(image);
    // A remainder narrower than a slice is dropped: a 40 pixel strip cut by 16 gives slices at 0
    // and 16.
    for (int x = 0; x + slice_width <= keyed.width(); x += slice_width)
        slices.push_back(QPixmap::fromImage(keyed.copy(x, 0, slice_width, keyed.height())));
    return slices;
}

}  // namespace lumisk::controls
