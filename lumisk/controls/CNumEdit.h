#pragma once
// Digits only, with a length limit and an optional number of decimals: a typed or pasted
// change that breaks a rule is undone and the caret stays where it was. Enter in a box holding
// one character sets it to "0". UI thread only.
#include "controls/GbkLineEdit.h"

namespace lumisk::controls {

class CNumEdit : public GbkLineEdit {
    Q_OBJECT
public:
    explicit CNumEdit(QWidget* parent = nullptr);

    int m_nMaxLength = 0;    // characters, 0 = no limit
    int m_nMaxDecimals = 0;  // 0 = no decimal point

    // The rule: does text satisfy the limits?
    bool Acceptable(const QString& text) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void afterEdit(const QString& before, int cursor_before) override;
};

}  // namespace lumisk::controls
