#pragma once
// Base of the console's multi-page settings dialogs: one tab per page; OK asks every page in
// order to apply, and a page that refuses (the download settings page checks its values)
// keeps the dialog open; Cancel tells every page; Escape first asks whether to leave.
// UI thread only.
#include <QDialog>

#include <functional>
#include <vector>

class QTabWidget;

namespace lumisk::controls {

class TabPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void before_ok() {}
    // Asked of every page before any applies: false keeps the container open with nothing applied.
    virtual bool check() { return true; }
    // false keeps the container open; pages after this one are not asked.
    virtual bool apply() { return true; }
    virtual void cancel() {}
};

class CTabConfigDlg : public QDialog {
    Q_OBJECT
public:
    // confirm_leave: the question before Escape closes the dialog (a message box by default).
    CTabConfigDlg(const QString& title, int width, int height, QWidget* parent = nullptr,
                  std::function<bool()> confirm_leave = {});

    void AddPage(const QString& caption, TabPage* page);
    void ShowFirstTab(int index);  // an index outside the pages shows none
    int currentTab() const;
    QTabWidget& tabs() { return *tabs_; }

public slots:
    // "确定": the pages in order, then the dialog closes unless one refused.
    void accept() override;
    // "取消" (and closing the window): every page is told, then the dialog closes.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTabWidget* tabs_;
    std::vector<TabPage*> pages_;
    std::function<bool()> confirm_leave_;
    bool no_page_ = false;
};

}  // namespace lumisk::controls
