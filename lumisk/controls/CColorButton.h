#pragma once
// A text link: coloured, underlined caption on a flat ground; the caption moves one pixel
// while pressed. Used on the main, about and log-in windows. A click is a press and a release
// inside; a double click clicks twice; a release outside clicks nothing. UI thread only.
#include <QAbstractButton>

#include "controls/ColorRef.h"

namespace lumisk::controls {

class CColorButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CColorButton(QWidget* parent = nullptr);

    ColorRef m_crText = kLinkBlue;
    ColorRef m_crBackground;
    bool m_bAlwaysUnderline = true;
    bool m_bShowCaption = true;
    Qt::Alignment m_align = Qt::AlignHCenter;

    // The caption as GBK bytes (through the one decoder).
    void SetWindowText(const std::string& gbk);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace lumisk::controls
