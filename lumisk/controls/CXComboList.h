#pragma once
// The drop-down list under a combo cell. It reports to its list: Enter commits, Escape (or a
// click outside) cancels, the arrow, page, Home and End keys move the selection and write it
// live, a letter selects the next entry after the current one that starts with it (nothing
// when none does), a mouse release on an entry commits it; the entry under the mouse is
// highlighted. UI thread only.
#include <QFrame>
#include <QStringList>

class QListWidget;

namespace lumisk::controls {

class CXComboList : public QFrame {
    Q_OBJECT
public:
    CXComboList(const QStringList& entries, int current, int visible_entries, QWidget* parent);

    // Places the drop-down below cell (global coordinates) showing whole entries only.
    void showBelow(const QRect& cell_global);
    int currentIndex() const;
    QString currentText() const;
    int pageSize() const { return page_; }

signals:
    void committed(int index);
    void cancelled();
    void moved(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void moveTo(int index);
    QListWidget* list_;
    int visible_entries_;
    int page_ = 1;
    bool finished_ = false;
};

}  // namespace lumisk::controls
