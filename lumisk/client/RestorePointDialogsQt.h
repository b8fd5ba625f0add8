#pragma once
// "设置超管" (DlgAdminSet) and "设置还原点" (DlgSetSnapshot), the two modal restore-point
// dialogs of the super-administrator commands, and RestorePointDialogs over them. DlgSetSnapshot
// hands its request to the client page's sender and stays open, the name kept, when it did not
// leave. UI thread.
#include <QDialog>

#include <functional>

#include "client/ClientCommands.h"
#include "client/ClientPrompt.h"

namespace cy::bv {
class ProgramViewerLauncher;
}
namespace lumisk::controls {
class CXListCtrl;
class GbkLineEdit;
}

namespace lumisk::client {

class DlgAdminSet : public QDialog {
    Q_OBJECT
public:
    DlgAdminSet(cy::bv::DataMgr& model, ClientPrompt& prompt, uint32_t key, QWidget* parent = nullptr);
    void accept() override;  // "开启"
    uint32_t key() const { return key_; }
    controls::CXListCtrl& list() { return *list_; }

private:
    ClientPrompt& prompt_;
    uint32_t key_;
    controls::CXListCtrl* list_;
};

class DlgSetSnapshot : public QDialog {
    Q_OBJECT
public:
    DlgSetSnapshot(cy::bv::DataMgr& model, ClientPrompt& prompt, uint32_t key, int64_t now_ms,
                   RestorePointDialogs::SendCancel send, QWidget* parent = nullptr);
    int exec() override;     // IDCANCEL at once when the restore point is missing
    void accept() override;  // "设置": sends; closes only once the request left
    const pkt::bsbv::CancelClientAdminInfor& result() const { return result_; }
    controls::GbkLineEdit& nameBox() { return *name_; }

private:
    cy::bv::DataMgr& model_;
    ClientPrompt& prompt_;
    uint32_t key_;
    bool found_ = false;
    RestorePointDialogs::SendCancel send_;
    pkt::bsbv::CancelClientAdminInfor result_;
    controls::GbkLineEdit* name_;
};

class QtRestorePointDialogs : public RestorePointDialogs {
public:
    QtRestorePointDialogs(cy::bv::DataMgr& model, ClientPrompt& prompt, QWidget* parent, std::function<int64_t()> now_ms)
        : model_(model), prompt_(prompt), parent_(parent), now_ms_(std::move(now_ms)) {}
    bool choose_restore_point(uint32_t offered, uint32_t& chosen) override;
    bool name_restore_point(uint32_t current, const SendCancel& send) override;

private:
    cy::bv::DataMgr& model_;
    ClientPrompt& prompt_;
    QWidget* parent_;
    std::function<int64_t()> now_ms_;
};

// The remote viewers as the connection's launcher tracks them (processes, by host and mode).
class LauncherRemoteViewers : public RemoteViewers {
public:
    explicit LauncherRemoteViewers(cy::bv::ProgramViewerLauncher& launcher) : launcher_(launcher) {}
    bool running(uint32_t client, uint32_t mode) override;
    void bring_to_front(uint32_t client, uint32_t mode) override;
    void close(uint32_t client, uint32_t mode) override;

private:
    cy::bv::ProgramViewerLauncher& launcher_;
};

}  // namespace lumisk::client
