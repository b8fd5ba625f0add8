#pragma once
// Base of the console's edit boxes: the operator cannot type or paste a character that GBK
// cannot hold (the change is refused, the old text stays, and a box says so, naming this box
// and the character as the editors do), and the text is read and written as GBK bytes. UI
// thread only.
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

    // The box's name (GBK) in a refusal. Unset, it is the label the dialog shows beside the
    // box (a form row's label, the label to its left or whose buddy it is; a separator such as
    // "-" or "×" is no name), else the title of the group box holding it, else "输入框". A box
    // that shares its row's label with another, or has none of its own, is named by its dialog.
    void setBoxName(std::string gbk) { box_name_ = std::move(gbk); }
    std::string boxName() const;

    ColorRef textColor() const { return text_color_; }
    void setTextColor(ColorRef color);

protected:
    // Called after every accepted edit by the operator; subclasses may cut or undo it.
    virtual void afterEdit(const QString& before, int cursor_before) { (void)before, (void)cursor_before; }
    bool restoring_ = false;

private:
    // Tells the operator, once the refused edit has been undone, in a box of its own turn of the
    // event loop (never inside the key or paste handling); one box at a time.
    void tellRefusal(const QString& refused);

    std::string box_name_;
    bool refusal_shown_ = false;
    QString last_text_;
    int last_cursor_ = 0;
    ColorRef text_color_ = 0x000000;
};

}  // namespace lumisk::controls
