/*
 * Shows one log in a three-column list. The constructor builds the list and then calls fill(),
 * which reads the store a single time and puts the number of shown rows into the title. From there
 * on the rows live in the list model alone; the store is touched again only by on_clear(), which
 * the context menu triggers.
 */
#include "app/PkgOptionLogInfoDlg.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <ctime>

#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"

namespace lumisk::app {

using controls::gbk::toQString;

PkgOptionLogInfoDlg::PkgOptionLogInfoDlg(ConsoleLogStore& store, Notify notify, uint32_t log_source,
                                         uint32_t server_key, bool errors_only, QWidget* parent)
    : QDialog(parent),
      store_(store),
      notify_(std::move(notify)),
      log_source_(log_source),
      server_key_(server_key),
      errors_only_(errors_only),
      list_(new controls::CXListCtrl(this)) {
    setWindowTitle(toQString("日志信息"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    list_->setShowGrid(true);
    list_->SetRowHeight(20);
    list_->InsertColumn(0, "序号", Qt::AlignLeft, 50);
    list_->InsertColumn(1, "时间", Qt::AlignLeft, 150);
    list_->InsertColumn(2, "信息", Qt::AlignLeft, 400);
    list_->items().SetColumnSortType(0, 2);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // popup() returns at once instead of waiting for a choice, so the menu has to outlive this
    // call; that is why it is kept in menu_.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { contextMenu()->popup(list_->viewport()->mapToGlobal(at)); });
    resize(620, 400);
    fill();
}

std::string PkgOptionLogInfoDlg::format_time_text(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[96];  // room for any int fields, so nothing is ever cut
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 arrives as 124 and 2 and prints as
    // "2024-03-05".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void PkgOptionLogInfoDlg::fill() {
    if (log_source_ != 0 && server_key_ == 0) return;  // no server: empty, title kept
    const auto entries = log_source_ == 0 ? store_.read_update_log() : store_.read_sync_log(server_key_);
    controls::XListModel& model = list_->items();
    unsigned n = 0;
    for (const auto& entry : entries) {
        // Skipped entries take no number, so n is both the next row's number and the count for the
        // title. With errors_only_ and error values 0, 5, 0, 7, the rows are 0 and 1 and the title
        // says 2.
        if (errors_only_ && entry.error == 0) continue;
        const int row = model.InsertItem(static_cast<int>(n), std::to_string(n));
        model.SetItemData(row, n);
        model.SetItemText(row, 1, format_time_text(entry.time));
        model.SetItemText(row, 2, entry.text);
        ++n;
    }
    char title[64];
    if (errors_only_) std::snprintf(title, sizeof title, "全部异常信息(%u)条", n);
    else std::snprintf(title, sizeof title, "全部日志信息(%u条)", n);
    setWindowTitle(toQString(title));
}

// Each call deletes the menu made before, so a pointer from an earlier call must not be used
// again. The menu is rebuilt because the enabled state of its entry depends on the rows at that
// moment.
QMenu* PkgOptionLogInfoDlg::contextMenu() {
    delete menu_;
    menu_ = new QMenu(this);
    QAction* clear = menu_->addAction(toQString("清空"));
    clear->setEnabled(list_->items().GetItemCount() > 0);
    connect(clear, &QAction::triggered, this, &PkgOptionLogInfoDlg::on_clear);
    return menu_;
}

void PkgOptionLogInfoDlg::on_clear() {
    list_->items().DeleteAllItems();
    if (log_source_ == 1) {
        store_.clear_sync_log(server_key_);
        // Announced after the store call, so a receiver that reads the log again does so after the
        // clear.
        if (notify_) notify_(kNotifySyncLogCleared, server_key_, 0);
    } else {
        store_.clear_update_log();
        if (notify_) notify_(kNotifyUpdateLogCleared, 0, 0);
    }
}

}  // namespace lumisk::app
