#pragma once
// The client section of the main window over the console's process-wide core: the client
// page wired to the data model, the notification bus, the connection's senders, the status
// counters and the remote viewers, and the openers of the client dialogs the main window's
// menu runs (group manager, batch add). Created once by the program. UI thread.
#include <QPointer>
#include <QString>

#include <memory>

#include "client/ClientEditors.h"
#include "client/QtClientPrompt.h"
#include "client/RestorePointDialogsQt.h"
#include "client/DlgClientmgr.h"
#include "client/TcppktmgrClientRequests.h"

class QWidget;

namespace lumisk::client {

class ClientSection {
public:
    // window: the parent of the page and of the dialogs.
    ClientSection(QWidget* window, QString images_dir);
    ~ClientSection();

    // The page, parented to the window (the main window keeps it for the console's life).
    DlgClientmgr* page() const { return page_; }
    void OpenGroupManager();
    void OpenBatchAdd();

private:
    EditorServices editor_services();

    QWidget* window_;
    TcppktmgrClientRequests requests_;
    QtClientPrompt prompt_;
    std::unique_ptr<QtRestorePointDialogs> restore_points_;
    std::unique_ptr<LauncherRemoteViewers> viewers_;
    QPointer<DlgClientmgr> page_;  // deleted with the section when the window has not yet
};

}  // namespace lumisk::client
