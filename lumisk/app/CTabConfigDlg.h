#pragma once
// Base of the console's multi-page settings dialogs: one tab per page; OK asks every page in
// order to apply, and a page that refuses (the download settings page checks its values)
// keeps the dialog open; Cancel tells every page; Escape first asks whether to leave.
// UI thread only.
#include <QDialog>

#include <functional>
#include <vector>

class QTabWidget;

namespace lumisk::app {

class TabPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void before_ok() {}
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
    void ok();
    void cancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTabWidget* tabs_;
    std::vector<TabPage*> pages_;
    std::function<bool()> confirm_leave_;
    bool no_page_ = false;
};

}  // namespace lumisk::app
