#pragma once
// "游戏同步配置": adds packages of the main server to the sync list of one of the café's
// servers (the target). The upper list maps each source disk of the main server to a disk of
// the target ("自动分配" lets the target choose); the lower list holds the candidates, which the
// operator ticks, may point at another target disk, and saves: one UpdatePkgSyncOptionInfo per
// ticked package (option 3, or 7 when the target is the main server itself). Free and needed
// sizes are shown for the operator only; nothing stops a save that does not fit.
// The search runs on the dialog's own worker, stopped and joined before the dialog goes.
// UI thread only.
#include <QDialog>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceContext.h"
#include "bsbv/bsbv_packet_io.h"

class QMenu;

namespace lumisk::controls {
class CColorStatic;
class CPromptEdit;
class CSkinButton;
class CXListCtrl;
class ListSearchWorker;
struct MergeRow;
}  // namespace lumisk::controls

namespace lumisk::resource {

class DiskPkgSyncCfgDlg : public QDialog {
    Q_OBJECT
public:
    enum DiskColumn { kDiskSource = 0, kDiskTotal, kDiskFree, kDiskTarget, kDiskTargetTotal, kDiskTargetFree,
                      kDiskNeeded, kDiskColumns };
    enum PkgColumn { kPkgId = 0, kPkgTick, kPkgName, kPkgGlobalDp, kPkgLocalDp, kPkgSize, kPkgSource, kPkgTarget,
                     kPkgColumns };
    // Context-menu commands of the package list: kCmdLetterBase + a drive letter's code.
    enum Command : int { kCmdLetterBase = 1780, kCmdAuto = 1981, kCmdClear = 1982 };

    DiskPkgSyncCfgDlg(ResourceContext context, uint32_t server, QWidget* parent = nullptr);
    ~DiskPkgSyncCfgDlg() override;

    controls::CXListCtrl& diskList() { return *disk_list_; }
    controls::CXListCtrl& pkgList() { return *pkg_list_; }
    controls::CPromptEdit& searchEdit() { return *search_; }
    const std::string& summary() const;
    bool localSync() const { return local_sync_; }
    const std::vector<std::string>& targetChoices() const { return target_choices_; }
    // True while a search result is awaited (tests wait for it).
    bool searching() const { return searching_; }

    // The operator's actions, also reached by tests.
    void OnComboSelection(int row, int column);
    void OnClickPackageList();
    void OnSelectAll();
    void OnInvertSelection();
    void OnSave();
    // The package list's context menu as it would show now.
    QMenu* packageMenu();
    void onCommand(int command);

private:
    std::string diskText(uint32_t server, const pkt::bsbv::DiskInfoItem& disk);
    bool mainServer(uint32_t& key);
    void BuildTargetChoices();
    void addSourceRow(uint32_t main_key, char letter, bool automatic_only);
    void FillSourceDisks();
    void FillUniversalSourceDisks();
    void BuildFreeSpaceMap();
    void FillPackages();
    bool IsCandidate(uint32_t pkg_id, pkt::bsbv::PkgInfoItem& out);
    void InsertPackageRow(int row, const pkt::bsbv::PkgInfoItem& pkg, bool ticked);
    std::string TargetForSourceLetter(char letter) const;
    void RetargetPackages(int disk_row);
    void UpdateSummary();
    void UpdateNeededColumn();
    std::vector<int> selectedRows() const;
    void SetTargetLetter(char letter);
    void SetTargetAuto();
    void RemoveSelectedRows();
    void startSearch();
    void RebuildPackageList(const std::vector<uint32_t>& shown);

    ResourceContext context_;
    uint32_t server_;
    bool local_sync_ = false;
    controls::CXListCtrl* disk_list_;
    controls::CXListCtrl* pkg_list_;
    controls::CPromptEdit* search_;
    controls::CColorStatic* summary_;
    std::vector<std::string> target_choices_;
    std::map<uint32_t, uint64_t> free_by_disk_;    // target drive letter -> free bytes
    std::map<uint32_t, uint64_t> needed_by_disk_;  // source drive letter -> KB of ticked packages
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> candidates_;
    uint64_t needed_kb_ = 0;
    QMenu* menu_ = nullptr;
    bool searching_ = false;
    std::unique_ptr<controls::ListSearchWorker> worker_;
};

}  // namespace lumisk::resource
