#pragma once
// The log viewer "日志信息": the console's update log or the sync log of one secondary
// server, every entry or only the failed ones, read once when it opens; "清空" in its context
// menu empties the list and the log and announces it (25672 for the update log, 25673 with the
// server key for a sync log). UI thread only.
#include <QDialog>

#include <functional>

#include "app/ConsoleLogStore.h"

class QMenu;

namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::app {

class PkgOptionLogInfoDlg : public QDialog {
    Q_OBJECT
public:
    using Notify = std::function<void(int id, uint32_t wparam, uint32_t lparam)>;
    static constexpr int kNotifyUpdateLogCleared = 25672;
    static constexpr int kNotifySyncLogCleared = 25673;

    // log_source 0: the update log; 1: the sync log of server_key.
    PkgOptionLogInfoDlg(ConsoleLogStore& store, Notify notify, uint32_t log_source, uint32_t server_key,
                        bool errors_only, QWidget* parent = nullptr);

    controls::CXListCtrl& list() { return *list_; }
    // The context menu as it would show now ("清空", greyed on an empty list).
    QMenu* contextMenu();
    void on_clear();

    // "%04d-%02d-%02d %02d:%02d:%02d" in local time.
    static std::string format_time_text(int64_t time);

private:
    void fill();

    ConsoleLogStore& store_;
    Notify notify_;
    uint32_t log_source_;
    uint32_t server_key_;
    bool errors_only_;
    controls::CXListCtrl* list_;
    QMenu* menu_ = nullptr;
};

}  // namespace lumisk::app
