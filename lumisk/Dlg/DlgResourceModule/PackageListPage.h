#pragma once
// What the two package list pages share (the resource centre and the local package list):
// four report lists of which the current view's one is visible, the search box whose text
// narrows the view on the page's own search worker, command buttons, rows keyed by package
// id and merged into the list (kept rows rewritten, vanished ones removed, new ones
// appended), and the last download state shown per package. A page says which packages a
// view holds, how a row reads and what its commands do. UI thread only; the worker only
// filters copies of the rows and is stopped and joined before the page goes.
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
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

class PackageListPage : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    struct ColumnDef {
        const char* caption;
        int width;
        Qt::Alignment align;
        int sort_type;
    };

    ~PackageListPage() override;

    // The tree's callback: shows the list of the view and empties the search box.
    void OnTreeSelect(int kind, int id);

    controls::CXListCtrl* visibleList() const;
    controls::CXListCtrl& list(int index) { return *lists_[static_cast<size_t>(index)]; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    controls::CSkinButton& button(int index) { return *buttons_[static_cast<size_t>(index)]; }
    ResourceCommands& commands() { return *commands_; }
    int currentKind() const { return kind_; }
    std::vector<uint32_t> selectedIds() const;
    // Rebuilds the visible list; with search text the result arrives later from the worker.
    void rebuild();
    bool searching() const { return searching_; }
    controls::ListSearchWorker& searchWorker() { return *worker_; }
    // The context menu as it would open now, and a command of it or of a button.
    virtual QMenu* contextMenu() = 0;
    virtual void onCommand(int command) = 0;

protected:
    PackageListPage(const ResourceContext& context, QWidget* parent);
    // Builds the controls: the lists with their columns, the buttons; then the first rebuild
    // and the subscriptions. Called once by the page's constructor.
    void init(const std::vector<std::vector<ColumnDef>>& columns, const std::vector<const char*>& buttons,
              const std::vector<uint32_t>& subscriptions);

    // The list (0 to 3) of a view kind; -1 for a kind the page does not show.
    virtual int listIndexOfKind(int kind) const = 0;
    virtual bool inView(const pkt::bsbv::PkgInfoItem& pkg) = 0;
    virtual std::vector<std::string> rowTexts(const pkt::bsbv::PkgInfoItem& pkg) = 0;
    virtual StatusCell rowStatus(const pkt::bsbv::PkgInfoItem& pkg) = 0;
    virtual void onButton(int index) = 0;
    virtual void onDoubleClick() = 0;
    virtual void onSelectionChanged() {}
    virtual void postSelection() = 0;
    virtual void postStatistics() = 0;

    std::optional<uint32_t> progressOf(uint32_t pkg_id);
    // The row of a package in the visible list, -1 when none.
    int rowOf(uint32_t pkg_id) const;
    void fillRow(int row, const pkt::bsbv::PkgInfoItem& pkg);
    void appendRow(const pkt::bsbv::PkgInfoItem& pkg);
    // The packages whose download state changed since last shown (and remembers them).
    std::vector<uint32_t> changedProgress();
    void forgetProgress(uint32_t pkg_id) { progress_cache_.erase(pkg_id); }
    QMenu* menu(const std::vector<std::pair<const char*, int>>& entries);
    void enable(QMenu* menu, int command, bool enabled);

    ResourceContext context_;
    std::unique_ptr<ResourceCommands> commands_;
    int kind_ = -1;
    uint32_t class_id_ = 0;

    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void mergeIntoVisible(const std::vector<controls::MergeRow>& rows);
    void decorateRow(controls::XListModel& model, int row, const controls::MergeRow& merged);
    void layoutChildren();

    std::array<controls::CXListCtrl*, 4> lists_{};
    controls::CPromptEdit* search_ = nullptr;
    QToolButton* search_clear_ = nullptr;
    std::vector<controls::CSkinButton*> buttons_;
    std::vector<uint32_t> subscriptions_;
    std::unique_ptr<controls::ListSearchWorker> worker_;
    std::vector<QPixmap> status_images_;
    std::map<uint32_t, uint32_t> progress_cache_;  // package id -> last shown progress state
    QMenu* menu_ = nullptr;
    bool searching_ = false;
};

std::string pkg_id_text(uint32_t id);

}  // namespace lumisk::resource
