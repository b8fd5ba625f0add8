/*
 * Checks the whole text after an edit instead of filtering keys, so typing and pasting obey the
 * same rules; afterEdit puts the earlier text and caret back when Acceptable refuses.
 */
#include "controls/CNumEdit.h"

#include <QKeyEvent>

namespace lumisk::controls {

CNumEdit::CNumEdit(QWidget* parent) : GbkLineEdit(parent) {}

bool CNumEdit::Acceptable(const QString& text) const {
    int points = 0;
    for (QChar c : text) {
        if (c == u'.') {
            if (m_nMaxDecimals <= 0) return false;
            ++points;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    if (points > 1) return false;
    if (m_nMaxLength > 0 && text.size() > m_nMaxLength) return false;
    // With two decimals allowed, .5 is refused while 0.5 and the half-typed 5. pass; an empty text
    // passes too.
    if (text.startsWith(u'.')) return false;
    const qsizetype point = text.indexOf(u'.');
    if (point >= 0 && text.size() - point - 1 > m_nMaxDecimals) return false;
    return true;
}

void CNumEdit::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && text().size() == 1) {
        setText(QStringLiteral("0"));
        setCursorPosition(0);
    }
    GbkLineEdit::keyPressEvent(event);
}

void CNumEdit::afterEdit(const QString& before, int cursor_before) {
    if (Acceptable(text())) return;
    // The flag stays up for the whole rollback, since setText changes the text once more.
    restoring_ = true;
    setText(before);
    setCursorPosition(cursor_before);
    restoring_ = false;
}

}  // namespace lumisk::controls
