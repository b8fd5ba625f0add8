#pragma once
// "全部已同步的游戏信息": every package of one server's sync list with its state, DP counts,
// size, path and last operation time, kept current while open, with the size of the selected
// rows and the sync list's commands. The search runs on the dialog's own worker, stopped and
// joined before the dialog goes. UI thread only.
#include <QDialog>

#include <map>
#include <memory>

#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "Dlg/DlgResourceModule/SyncListCommands.h"
#include "datamgr/DataModelTypes.h"
#include "msg/Observer.h"

class QMenu;

namespace lumisk::controls {
class CColorStatic;
class CPromptEdit;
class CXListCtrl;
class ListSearchWorker;
struct MergeRow;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DlgViewAllSyncPkgInfo : public QDialog, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColState, kColGlobalDp, kColLocalDp, kColSize, kColPath, kColTime, kColMessage,
                  kColumns };

    DlgViewAllSyncPkgInfo(ResourceContext context, uint32_t server, QWidget* parent = nullptr);
    ~DlgViewAllSyncPkgInfo() override;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;
    QMenu* contextMenu();
    void onCommand(int command);
    void onSelectionChanged();
    std::vector<uint32_t> selectedIds() const;

    controls::CXListCtrl& list() { return *list_; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    controls::CColorStatic& summary() { return *summary_; }
    bool searching() const { return searching_; }

private:
    // The packages the view shows; returns the server's main-server word.
    uint32_t collect(std::map<uint32_t, pkt::bsbv::PkgInfoItem>& out);
    void applyRecords(std::map<uint32_t, pkt::bsbv::PkgInfoItem> records, bool main_server);
    // False when the row went.
    bool fillFromRecord(int row, const pkt::bsbv::PkgInfoItem& record);
    void fillFromProgress(int row, const cy::bv::PkgProgressInfo& record);
    void onSyncListChanged();
    void startSearch();
    int rowOf(uint32_t pkg_id) const;

    ResourceContext context_;
    uint32_t server_;
    SyncListCommands commands_;
    controls::CXListCtrl* list_;
    controls::CPromptEdit* search_;
    controls::CColorStatic* summary_;
    QMenu* menu_ = nullptr;
    bool searching_ = false;
    std::unique_ptr<controls::ListSearchWorker> worker_;
};

}  // namespace lumisk::resource
