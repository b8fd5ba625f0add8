#pragma once
// Base of the console's edit boxes: the operator cannot type or paste a character that GBK
// cannot hold (the change is refused and the old text stays), and the text is read and
// written as GBK bytes. UI thread only.
#include <QLineEdit>

#include <string>

#include "controls/ColorRef.h"

namespace lumisk::controls {

class GbkLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit GbkLineEdit(QWidget* parent = nullptr);

    std::string GetWindowText() const;  // always valid GBK: input outside GBK never gets in
    void SetWindowText(const std::string& gbk);

    ColorRef textColor() const { return text_color_; }
    void setTextColor(ColorRef color);

protected:
    // Called after every accepted edit by the operator; subclasses may cut or undo it.
    virtual void afterEdit(const QString& before, int cursor_before) { (void)before, (void)cursor_before; }
    bool restoring_ = false;

private:
    QString last_text_;
    int last_cursor_ = 0;
    ColorRef text_color_ = 0x000000;
};

}  // namespace lumisk::controls
