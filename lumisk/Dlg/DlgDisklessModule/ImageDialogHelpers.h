#pragma once
// Small pieces the image dialogs share: the white background, a skinned button, and a red or
// coloured static text. UI thread only.
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <string>

#include "controls/CSkinButton.h"
#include "controls/GbkText.h"

namespace lumisk::diskless {

inline void PaintWhite(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette ground = widget->palette();
    ground.setColor(QPalette::Window, Qt::white);
    widget->setPalette(ground);
}

inline controls::CSkinButton* SkinButton(QWidget* parent, const std::string& images_dir, const char* picture,
                                         const char* caption, int width) {
    auto* button = new controls::CSkinButton(parent);
    button->LoadImageFile(QString::fromStdString(images_dir + "/" + picture));
    button->setText(controls::gbk::toQString(caption));
    button->setFixedSize(width, 26);
    return button;
}

inline void SetTextColor(QLabel* label, QColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace lumisk::diskless
