#pragma once
// "万能盘游戏配置": places packages of the main server on one of its own game disks other than
// the universal disk (option 7 with the package's new path), or takes that placement back
// ("不配置", option 8). A package already kept at the chosen path is not sent. UI thread only.
#include "Dlg/DlgResourceModule/SyncPathDialog.h"

namespace lumisk::resource {

class CDlgLocalSyncPathSet : public SyncPathDialog {
    Q_OBJECT
public:
    CDlgLocalSyncPathSet(ResourceContext context, std::vector<uint32_t> pkg_ids, QWidget* parent = nullptr);
    void OnOK() override;

private:
    void OnChoiceChanged() override;
    bool mainServerKey(uint32_t& key);
};

}  // namespace lumisk::resource
