#pragma once
// The push button of the console's dialogs: a skin picture of four state columns (normal,
// hover, pressed, disabled) and m_nVariants rows, stretched to the button width in three
// slices (left edge, tiled middle, right edge), with the caption on top. Each press moves to
// the next variant row; captions and tooltips may follow the variant. UI thread only.
#include <QAbstractButton>
#include <QImage>

#include <string>
#include <vector>

#include "controls/ColorRef.h"

namespace lumisk::controls {

class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CSkinButton(QWidget* parent = nullptr);

    bool LoadImageFile(const QString& path);  // false when the file cannot be read
    bool EnableButton(bool enabled);
    void SetToolTipText(const std::vector<std::string>& tooltips);  // GBK texts, one per variant

    int m_nVariants = 1;
    int m_nLeftEdge = 0;
    int m_nRightEdge = 0;
    int m_nMark = 0;
    std::string m_strOverlay;
    std::vector<std::string> m_astrCaptions;  // GBK, one per variant
    bool m_bShowCaption = true;
    ColorRef m_crNormal = 0x000000;
    ColorRef m_crPressed = kLinkGreen;
    ColorRef m_crHover = kLinkGreen;
    ColorRef m_crDisabled = RGBRef(128, 128, 128);

    int CurrentVariant() const { return variant_; }
    int CurrentState() const;  // column of the skin drawn now: 0 normal, 1 hover, 2 pressed, 3 disabled
    QString CurrentCaption() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage skin_;
    int variant_ = 0;
    bool hover_ = false;
    std::vector<std::string> tooltips_;
};

}  // namespace lumisk::controls
