#pragma once
// The local package list: the packages the bar server holds (on its disks, up to date, per
// game class, construction tools, the café's own), with their state, kept current from the
// data model and the download progress. Its menus, buttons and double-click start the update,
// repair, removal, update-mode, folder and refresh commands. UI thread only.
#include "Dlg/DlgResourceModule/PackageListPage.h"

namespace lumisk::resource {

class DlgResourceLocal : public PackageListPage {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColMode, kColStatus, kColGlobalDp, kColLocalDp, kColClass, kColTime, kColSize,
                  kColMainExe, kColPath, kColSource, kColumns };
    enum Button { kButtonAdd = 0, kButtonUpdate = 1, kButtonOpen = 2 };

    DlgResourceLocal(const ResourceContext& context, QWidget* parent = nullptr);

    QMenu* contextMenu() override;
    void onCommand(int command) override;
    std::vector<std::string> rowTexts(const pkt::bsbv::PkgInfoItem& pkg) override;
    // The two sync path dialogs on the selected packages: the main server's own game disks
    // beside the universal disk, and the game disks of the secondary server at `address`.
    void OpenLocalSyncPathSet();
    void OpenSecondServerPkgPathSet(const std::string& address);
    // Refills, adds or removes the row of one package after its record changed.
    void RefreshPkg(uint32_t pkg_id);

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    int listIndexOfKind(int kind) const override;
    bool inView(const pkt::bsbv::PkgInfoItem& pkg) override;
    StatusCell rowStatus(const pkt::bsbv::PkgInfoItem& pkg) override;
    void onButton(int index) override;
    void onDoubleClick() override;
    void onSelectionChanged() override;
    void postSelection() override;
    void postStatistics() override;

private:
    bool matchesView(const pkt::bsbv::PkgInfoItem& pkg);
};

}  // namespace lumisk::resource
