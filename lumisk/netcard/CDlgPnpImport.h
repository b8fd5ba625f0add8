#pragma once
// "手动导入网卡驱动": imports a driver INF for the card chosen on the network-card page. The
// import runs on a worker thread; its progress reaches the dialog as queued calls, and the
// dialog never goes away before the worker has ended. UI thread only.
#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "netcard/NetPnpPageHooks.h"
#include "netcard/PnpImport.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumisk::controls {
class CDropEdit;
}

namespace netcard {

class CDlgPnpImport : public QDialog {
    Q_OBJECT
public:
    CDlgPnpImport(PnpIndexStore* store, std::string hwid, NetPnpPageHooks hooks, QWidget* parent = nullptr);
    ~CDlgPnpImport() override;

    // Starts the import of one INF path (browse and drop end here); false when it did not start.
    bool StartImport(const std::string& path);
    bool Running() const { return running_; }
    // Waits until a running import has ended and its result has been shown.
    void WaitForImport();
    // The progress display as a message 0x6400 would set it.
    void OnProgress(int percent);
    QString StatusText() const;
    int ProgressValue() const;

    // NetworkCarName of the last successful import (GBK); the page takes and empties it.
    std::string TakeLastImportedCardName() { return std::exchange(last_card_name_, {}); }

signals:
    // An import succeeded.
    void importDone();
    // An import ended, with or without success: the store is the UI thread's again.
    void importEnded();

protected:
    void reject() override;

private:
    void Finish(bool ok, const PnpImportResult& result, const std::string& path);
    void SetBusy(bool busy);

    PnpIndexStore* store_;
    std::string hwid_;
    NetPnpPageHooks hooks_;
    lumisk::controls::CDropEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool running_ = false;
    std::string last_card_name_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> alive_;  // cleared on destruction: late queued calls are dropped
};

}  // namespace netcard
