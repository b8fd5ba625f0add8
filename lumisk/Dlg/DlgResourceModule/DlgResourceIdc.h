#pragma once
// The resource centre list: the packages the main server knows from its package source, in
// four views (all, not downloaded or one class of them, construction tools, recently added),
// with their download state. Its context menu and buttons ("游戏导入", "下载", "打开目录") run
// ResourceCommands. UI thread only.
#include "Dlg/DlgResourceModule/PackageListPage.h"

namespace lumisk::resource {

class DlgResourceIdc : public PackageListPage {
    Q_OBJECT
public:
    enum Column { kColId = 0, kColName, kColMode, kColStatus, kColGlobalDp, kColLocalDp, kColClass, kColTime, kColSize,
                  kColMainExe, kColSource, kColumns };
    enum Button { kButtonImport = 0, kButtonDownload = 1, kButtonOpen = 2 };

    DlgResourceIdc(const ResourceContext& context, QWidget* parent = nullptr);

    QMenu* contextMenu() override;
    void onCommand(int command) override;
    std::vector<std::string> rowTexts(const pkt::bsbv::PkgInfoItem& pkg) override;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    int listIndexOfKind(int kind) const override;
    bool inView(const pkt::bsbv::PkgInfoItem& pkg) override;
    StatusCell rowStatus(const pkt::bsbv::PkgInfoItem& pkg) override;
    void onButton(int index) override;
    void onDoubleClick() override { onCommand(kCmdDownloadChosen); }
    void onSelectionChanged() override;
    void postSelection() override;
    void postStatistics() override;

private:
    void refreshRow(uint32_t pkg_id);
    void updateProgress();
};

}  // namespace lumisk::resource
