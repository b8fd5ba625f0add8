#include "controls/GbkLineEdit.h"

#include "controls/GbkText.h"

namespace lumisk::controls {

GbkLineEdit::GbkLineEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (!restoring_) last_cursor_ = now;
    });
    connect(this, &QLineEdit::textEdited, this, [this](const QString& now) {
        if (restoring_) return;
        if (!gbk::representable(now)) {
            restoring_ = true;
            setText(last_text_);
            setCursorPosition(last_cursor_);
            restoring_ = false;
            return;
        }
        const QString before = last_text_;
        const int cursor_before = last_cursor_;
        afterEdit(before, cursor_before);
        last_text_ = text();
        last_cursor_ = cursorPosition();
    });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) {
        if (!restoring_ && !isModified()) last_text_ = now;  // set by the program, not typed
    });
}

std::string GbkLineEdit::GetWindowText() const {
    return gbk::fromQString(text()).value_or(std::string());
}

void GbkLineEdit::SetWindowText(const std::string& gbk) {
    setText(gbk::toQString(gbk));
    last_text_ = text();
}

void GbkLineEdit::setTextColor(ColorRef color) {
    text_color_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Text, toQColor(color));
    setPalette(p);
}

}  // namespace lumisk::controls
