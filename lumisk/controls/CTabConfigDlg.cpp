/*
 * Builds the dialog around a tab widget and passes OK and Cancel on to the pages. AddPage records
 * each page in the tab widget and in pages_, and accept and reject walk pages_, so that order
 * decides who is asked first. ShowFirstTab, the tab click handler and currentTab share no_page_:
 * while it is set, the dialog reports no tab although the tab widget still has a current one.
 */
#include "controls/CTabConfigDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "controls/GbkText.h"

namespace lumisk::controls {

using gbk::toQString;

CTabConfigDlg::CTabConfigDlg(const QString& title, int width, int height, QWidget* parent,
                             std::function<bool()> confirm_leave)
    : QDialog(parent), tabs_(new QTabWidget(this)), confirm_leave_(std::move(confirm_leave)) {
    if (!confirm_leave_) {
        confirm_leave_ = [this]() {
            return QMessageBox::question(this, toQString("提示"), toQString("退出前请确认所有改动已保存。是否马上退出?"),
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
    }
    setWindowTitle(title);
    resize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok_button = new QPushButton(toQString("确定"), this);
    auto* cancel_button = new QPushButton(toQString("取消"), this);
    // Push buttons in a dialog are auto-default from the start, so Enter would click a focused
    // one; turning this off fits keyPressEvent, which swallows Enter.
    ok_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    connect(ok_button, &QPushButton::clicked, this, &CTabConfigDlg::accept);
    // Listens for the click, not for a change of tab: clicking the tab that is already current
    // changes nothing, yet ShowFirstTab may have hidden its page.
    connect(tabs_, &QTabWidget::tabBarClicked, this, [this](int index) {
        no_page_ = false;
        if (QWidget* page = tabs_->widget(index)) page->show();
    });
    connect(cancel_button, &QPushButton::clicked, this, &CTabConfigDlg::reject);
}

void CTabConfigDlg::AddPage(const QString& caption, TabPage* page) {
    tabs_->addTab(page, caption);
    pages_.push_back(page);
}

void CTabConfigDlg::ShowFirstTab(int index) {
    if (index >= 0 && index < static_cast<int>(pages_.size())) {
        no_page_ = false;
        tabs_->setCurrentIndex(index);
        tabs_->currentWidget()->show();
        return;
    }
    // No page until the operator picks a tab: the tab widget always has a current tab, so its
    // page is hidden instead.
    no_page_ = true;
    if (QWidget* page = tabs_->currentWidget()) page->hide();
}

int CTabConfigDlg::currentTab() const {
    return no_page_ ? -1 : tabs_->currentIndex();
}

void CTabConfigDlg::accept() {
    for (TabPage* page : pages_) {
        if (!page->check()) return;
    }
    // Reached only when every check passed. If the second of three pages refuses here, the first
    // has already applied and the third gets neither before_ok nor apply.
    for (TabPage* page : pages_) {
        page->before_ok();
        if (!page->apply()) return;
    }
    QDialog::accept();
}

void CTabConfigDlg::reject() {
    for (TabPage* page : pages_) page->cancel();
    QDialog::reject();
}

void CTabConfigDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // QDialog itself would reject on Escape at once, so the key is caught before it gets
        // there.
        if (confirm_leave_()) reject();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;  // Enter never closes it
    QDialog::keyPressEvent(event);
}

}  // namespace lumisk::controls
