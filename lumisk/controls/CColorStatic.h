#pragma once
// Static text in its own colour over a picture or coloured ground: a changed text repaints
// the control and the parent beneath it, so no remains of the old text show; the same text
// again changes nothing. UI thread only.
#include <QWidget>

#include <string>

#include "controls/ColorRef.h"

namespace lumisk::controls {

class CColorStatic : public QWidget {
    Q_OBJECT
public:
    explicit CColorStatic(QWidget* parent = nullptr);

    // Returns whether the shown text changed.
    bool SetWindowText(const std::string& gbk);
    const std::string& GetWindowText() const { return text_; }
    void SetTextColor(ColorRef color);
    Qt::Alignment m_align = Qt::AlignLeft;
    bool m_bWordWrap = true;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    ColorRef color_ = 0x000000;
};

}  // namespace lumisk::controls
