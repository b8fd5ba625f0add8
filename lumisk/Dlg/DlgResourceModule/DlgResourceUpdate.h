#pragma once
// The update queue: every package the bar server downloads, waits to download or holds
// paused, with progress, amounts, speed and time left; running tasks gather in the first
// `down_task_count` rows, other rows keep their places between reports. Two views: the whole
// queue (5) and the paused tasks (6). Its actions send UpdatePkgDownLoadOptionInfo options
// 2 to 8 (and the removals) to the server; the lists change only with the server's next
// report. UI thread only; the search worker filters copies of the rows.
#include <QWidget>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "datamgr/DataModelTypes.h"
#include "msg/Observer.h"

class QMenu;

namespace lumisk::controls {
class CXListCtrl;
class CPromptEdit;
class CSkinButton;
class ListSearchWorker;
struct MergeRow;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DlgResourceUpdate : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColGlobalDp, kColLocalDp, kColProgress, kColState, kColTotal, kColLeft,
                  kColSpeed, kColTimeLeft, kColumns };
    enum Command {
        kCmdPause = 1284, kCmdStart = 1285, kCmdRepair = 1286, kCmdTop = 1287, kCmdBottom = 1288, kCmdRefresh = 1289,
        kCmdNow = 1290, kCmdRemove = 1295, kCmdRemoveFiles = 1296,
    };

    DlgResourceUpdate(const ResourceContext& context, QWidget* parent = nullptr);
    ~DlgResourceUpdate() override;

    void OnTreeSelect(int kind, int id);
    int currentKind() const { return kind_; }
    controls::CXListCtrl* visibleList() const;
    controls::CXListCtrl& queueList() { return *queue_; }
    controls::CXListCtrl& pausedList() { return *paused_; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    QWidget& startButton();
    QWidget& pauseButton();
    std::vector<uint32_t> selectedIds() const;
    QMenu* contextMenu();
    void onCommand(int command);
    // A double click on the queue list: a paused task starts, any other pauses.
    void onQueueDoubleClick();
    void OnPkgProgress();
    bool searching() const { return searching_; }
    controls::ListSearchWorker& searchWorker() { return *worker_; }

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillRow(controls::CXListCtrl& list, int row, const cy::bv::PkgProgressInfo& record);
    void syncQueue(std::map<uint32_t, cy::bv::PkgProgressInfo> set);
    void syncPaused(std::map<uint32_t, cy::bv::PkgProgressInfo> set);
    void applySearchResult(const std::vector<controls::MergeRow>& kept);
    void postStatistics();
    void postSelection();
    std::string statusOf(uint32_t pkg_id) const;  // the "状态" cell of the package's row
    void forgetMoves(uint32_t pkg_id);
    // "任务置顶" (below the running slots) and "任务置底" of the queue rows of these packages.
    void moveRows(const std::vector<uint32_t>& ids, bool top);
    void updateButtons();

    ResourceContext context_;
    controls::CXListCtrl* queue_;
    controls::CXListCtrl* paused_;
    controls::CPromptEdit* search_;
    controls::CSkinButton* start_button_;
    controls::CSkinButton* pause_button_;
    std::unique_ptr<controls::ListSearchWorker> worker_;
    std::set<uint32_t> top_, bottom_;  // packages the operator moved to the top or the bottom
    QMenu* menu_ = nullptr;
    int kind_ = -1;
    bool searching_ = false;
};

}  // namespace lumisk::resource
