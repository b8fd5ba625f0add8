#pragma once
// The search box above the list pages: a grey prompt while it is empty and has no focus, and
// an optional one-pixel border in its own colour. UI thread only.
#include "controls/GbkLineEdit.h"

namespace lumisk::controls {

class CPromptEdit : public GbkLineEdit {
    Q_OBJECT
public:
    explicit CPromptEdit(QWidget* parent = nullptr);

    void SetPromptText(const std::string& gbk);
    void SetBorderColor(ColorRef color);  // 0xFFFFFFFF = no border
    bool ShowsPrompt() const { return text().isEmpty() && !hasFocus(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString prompt_;
    ColorRef border_ = 0xFFFFFFFF;
};

}  // namespace lumisk::controls
