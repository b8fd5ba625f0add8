#pragma once
// Pictures of the console: image files from the "images" folder, magenta (255, 0, 255) as the
// transparent key, strips cut into equal slices, and window shapes made of the non-key pixels.
// UI thread only (QPixmap).
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QString>

#include <vector>

#include "controls/ColorRef.h"

namespace lumisk::controls {

// The picture of an image file (BMP, PNG, JPEG, GIF); a null image when it cannot be read.
QImage LoadImageFile(const QString& path);

// The picture with every pixel of key made transparent.
QImage KeyedImage(const QImage& image, ColorRef key = kMagenta);

// Region of the pixels that are not key, as one rectangle per run and row.
QRegion NonKeyRegion(const QImage& image, ColorRef key = kMagenta);

// An image strip cut into slices of slice_width pixels with magenta transparent; an empty list
// when the file cannot be loaded.
std::vector<QPixmap> LoadBitmapStrip(const QString& path, int slice_width = 16);

}  // namespace lumisk::controls
