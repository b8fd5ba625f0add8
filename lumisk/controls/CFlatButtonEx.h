#pragma once
// The main window's navigation buttons: a picture of five state frames side by side (normal,
// hover, pressed, checked, disabled) with an optional caption below, in exclusive groups:
// checking one button of a group unchecks the others and tells the parent once, queued.
// Without a picture the button draws a symbol and its caption instead. UI thread only.
#include <QAbstractButton>
#include <QImage>

#include <string>

#include "controls/ColorRef.h"

namespace lumisk::controls {

class FlatButtonGroupMap;

class CFlatButtonEx : public QAbstractButton {
    Q_OBJECT
public:
    explicit CFlatButtonEx(QWidget* parent = nullptr);

    bool SetImageFile(const QString& path);  // false leaves the picture unloaded
    void SetCheck(bool checked);
    bool GetCheck() const { return checked_; }
    // The frame the button shows now: 4 disabled, 3 checked, 2 hover and pressed, 1 hover, 0.
    int CurrentFrame() const;

    bool m_bShowCaption = false;
    bool m_bUnderlineOnHover = false;
    bool m_bAutoCheck = false;
    std::string m_strGroup;
    FlatButtonGroupMap* m_pGroupMap = nullptr;
    ColorRef m_crCaption = 0x000000;
    ColorRef m_crDisabledCaption = RGBRef(128, 128, 128);

    QSize sizeHint() const override;

signals:
    // Posted to the parent (queued) when the button became checked inside its group.
    void checkedInGroup(CFlatButtonEx* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QImage picture_;
    bool checked_ = false;
    bool hover_ = false;
};

}  // namespace lumisk::controls
