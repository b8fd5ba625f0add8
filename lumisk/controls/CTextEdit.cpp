/*
 * Keeps the edited text within a byte limit: after an edit, afterEdit measures the GBK form and,
 * when it is too long or cannot be encoded, replaces the text with the prefix found by CutToBytes.
 */
#include "controls/CTextEdit.h"

#include "controls/GbkText.h"

namespace lumisk::controls {

CTextEdit::CTextEdit(QWidget* parent) : GbkLineEdit(parent) {}

QString CTextEdit::CutToBytes(const QString& text, int max_bytes) {
    int bytes = 0;
    qsizetype kept = 0;
    while (kept < text.size()) {
        // One character: a surrogate pair counts as one (GBK holds none, so it ends the text).
        const qsizetype length = text[kept].isHighSurrogate() && kept + 1 < text.size() ? 2 : 1;
        const auto encoded = gbk::fromQString(text.mid(kept, length));
        // A character with no GBK form counts as max_bytes + 1, so the test below stops at it.
        // With max_bytes 5 and three two-byte characters the sum runs 2, 4, 6, and two are kept.
        const int size = encoded ? static_cast<int>(encoded->size()) : max_bytes + 1;
        if (bytes + size > max_bytes) break;
        bytes += size;
        kept += length;
    }
    return text.left(kept);
}

void CTextEdit::afterEdit(const QString&, int cursor_before) {
    if (m_nMaxBytes <= 0) return;
    const auto bytes = gbk::fromQString(text());
    if (bytes && static_cast<int>(bytes->size()) <= m_nMaxBytes) return;
    restoring_ = true;
    setText(CutToBytes(text(), m_nMaxBytes));
    // The cut text may be shorter than the old cursor position, hence the clamp.
    setCursorPosition(std::min<int>(cursor_before, static_cast<int>(text().size())));
    restoring_ = false;
}

}  // namespace lumisk::controls
