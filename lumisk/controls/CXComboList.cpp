/*
 * Shows a popup list and turns its key and mouse events into the signals moved, committed and
 * cancelled. The inner list widget receives the input, so eventFilter intercepts it there and on
 * its viewport; hideEvent covers the popup closing by itself. Both share finished_, which is set
 * before the final signal so that the hide that follows does not report a cancel as well.
 * showBelow has to run before paging makes sense, since it computes page_.
 */
#include "controls/CXComboList.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace lumisk::controls {

CXComboList::CXComboList(const QStringList& entries, int current, int visible_entries, QWidget* parent)
    : QFrame(parent, Qt::Popup), list_(new QListWidget(this)), visible_entries_(std::max(1, visible_entries)) {
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(list_);
    for (const QString& entry : entries) {
        // Skipped empty entries take no row, so current and the emitted indexes count only the
        // non-empty ones.
        if (!entry.isEmpty()) list_->addItem(entry);
    }
    list_->setMouseTracking(true);
    list_->setCurrentRow(current >= 0 && current < list_->count() ? current : 0);
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    // itemEntered needs the mouse tracking set above. Hovering changes only the highlight: it
    // bypasses moveTo, so moved is not emitted.
    connect(list_, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) { list_->setCurrentItem(item); });
}

void CXComboList::showBelow(const QRect& cell_global) {
    const int entry_height = std::max(1, list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fontMetrics().height());
    // The page never exceeds the number of entries. With 8 visible entries allowed, 3 present and
    // rows of 18 pixels, page_ is 3 and the height 3 * 18 + 4 = 58.
    page_ = std::min(visible_entries_, std::max(1, list_->count()));
    const int height = page_ * entry_height + 4;
    setGeometry(cell_global.left(), cell_global.bottom(), std::max(40, cell_global.width() - 1), height);
    show();
    list_->setFocus();
    list_->scrollToItem(list_->currentItem());
}

int CXComboList::currentIndex() const {
    return list_->currentRow();
}

QString CXComboList::currentText() const {
    return list_->currentItem() ? list_->currentItem()->text() : QString();
}

void CXComboList::moveTo(int index) {
    if (list_->count() == 0) return;
    index = std::clamp(index, 0, list_->count() - 1);
    list_->setCurrentRow(index);
    emit moved(index);
}

bool CXComboList::eventFilter(QObject* watched, QEvent* event) {
    // Mouse events of an item view arrive at its viewport, not at the list. The row committed is
    // the current one, which hovering has kept under the mouse.
    if (event->type() == QEvent::MouseButtonRelease && watched == list_->viewport()) {
        if (list_->currentRow() >= 0) {
            finished_ = true;
            emit committed(list_->currentRow());
        }
        return true;
    }
    if (event->type() != QEvent::KeyPress || watched != list_) return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int c = std::max(0, list_->currentRow());
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finished_ = true;
        emit committed(list_->currentRow());
        return true;
    case Qt::Key_Escape:
        finished_ = true;
        emit cancelled();
        return true;
    // A page step is page_ - 1 rows, so one row stays in common: with page_ 5, row 7 goes to 3 or
    // 11, and moveTo clamps to the ends.
    case Qt::Key_PageUp: moveTo(c - page_ + 1); return true;
    case Qt::Key_PageDown: moveTo(c + page_ - 1); return true;
    case Qt::Key_Home: moveTo(0); return true;
    case Qt::Key_End: moveTo(list_->count() - 1); return true;
    case Qt::Key_Up: moveTo(c - 1); return true;
    case Qt::Key_Down: moveTo(c + 1); return true;
    default: break;
    }
    if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
        const QChar letter(u'A' + (key->key() - Qt::Key_A));
        // The search starts after the current row, wraps round and ends on the current row itself:
        // with 5 entries and c = 3 it tries 4, 0, 1, 2, 3.
        for (int i = 1; i <= list_->count(); ++i) {
            const int at = (c + i) % list_->count();
            if (list_->item(at)->text().startsWith(letter, Qt::CaseInsensitive)) {
                moveTo(at);
                break;
            }
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void CXComboList::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Closed by a click outside (the popup closes itself): that is a cancel.
    if (!finished_) {
        finished_ = true;
        emit cancelled();
    }
}

}  // namespace lumisk::controls
