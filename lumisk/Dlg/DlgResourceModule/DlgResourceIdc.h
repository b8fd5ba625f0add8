#pragma once
// The resource centre list: the packages the main server knows from its package source, in
// four views (all, not downloaded or one class of them, construction tools, recently added),
// with their download state, narrowed by the search box on the page's own search worker. Its
// context menu and buttons run ResourceCommands. UI thread only; the worker only filters
// copies of the rows.
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "controls/KeyedMerge.h"
#include "msg/Observer.h"

class QMenu;
class QToolButton;

namespace lumisk::controls {
class CXListCtrl;
class CPromptEdit;
class CSkinButton;
class ListSearchWorker;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DlgResourceIdc : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColMode, kColStatus, kColGlobalDp, kColLocalDp, kColClass, kColTime, kColSize,
                  kColMainExe, kColSource, kColumns };

    DlgResourceIdc(const ResourceContext& context, QWidget* parent = nullptr);
    ~DlgResourceIdc() override;

    // The tree's callback: shows the list of the kind (0 to 4) and empties the search box.
    void OnTreeSelect(int kind, int class_id);

    // The list of the current kind; nullptr for other kinds.
    controls::CXListCtrl* visibleList() const;
    controls::CXListCtrl& list(int index) { return *lists_[static_cast<size_t>(index)]; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    ResourceCommands& commands() { return *commands_; }
    int currentKind() const { return kind_; }
    // The package ids of the visible list's selected rows, in row order.
    std::vector<uint32_t> selectedIds() const;
    // The context menu as it would open now for the selection, and a command of it.
    QMenu* contextMenu();
    void onCommand(int command);
    // Rebuilds the visible list (search text or not); the result of a search arrives later.
    void rebuild();
    // True while a search result is awaited.
    bool searching() const { return searching_; }

    // The row texts of a package (column order).
    std::vector<std::string> rowTexts(const pkt::bsbv::PkgInfoItem& pkg);

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static int listIndexOfKind(int kind);
    std::vector<pkt::bsbv::PkgInfoItem> viewSet();
    void mergeIntoVisible(const std::vector<controls::MergeRow>& rows);
    void decorateRow(controls::XListModel& model, int row, const controls::MergeRow& merged);
    void refreshRow(uint32_t pkg_id);
    void updateProgress();
    void postStatistics();
    void postSelection();
    void layoutChildren();

    ResourceContext context_;
    std::array<controls::CXListCtrl*, 4> lists_{};
    controls::CPromptEdit* search_;
    QToolButton* search_clear_;
    controls::CSkinButton* import_button_;
    controls::CSkinButton* download_button_;
    controls::CSkinButton* open_button_;
    std::unique_ptr<ResourceCommands> commands_;
    std::unique_ptr<controls::ListSearchWorker> worker_;
    std::vector<QPixmap> status_images_;
    std::map<uint32_t, uint32_t> progress_cache_;  // package id -> last shown progress state
    QMenu* menu_ = nullptr;
    int kind_ = -1;
    uint32_t class_id_ = 0;
    bool searching_ = false;
};

}  // namespace lumisk::resource
