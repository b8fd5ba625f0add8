#pragma once
// Any text, cut to a limit in GBK bytes: what goes past the limit is cut off at a character
// boundary, so a two-byte character straddling the limit is dropped whole, never halved.
// UI thread only.
#include "controls/GbkLineEdit.h"

namespace lumisk::controls {

class CTextEdit : public GbkLineEdit {
    Q_OBJECT
public:
    explicit CTextEdit(QWidget* parent = nullptr);

    int m_nMaxBytes = 0;  // 0 = no limit

    // The longest prefix of text whose GBK form has at most max_bytes bytes.
    static QString CutToBytes(const QString& text, int max_bytes);

protected:
    void afterEdit(const QString& before, int cursor_before) override;
};

}  // namespace lumisk::controls
