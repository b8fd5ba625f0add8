#pragma once
// "配置到副服务器": assigns packages to a game disk of one secondary server (option 3 with the
// path on that disk), lets the server choose ("自动配置", option 3 with an empty path), or takes
// the assignment back ("不配置", option 9). UI thread only.
#include "Dlg/DlgResourceModule/SyncPathDialog.h"

namespace lumisk::resource {

class DlgSecondServerPkgPathSet : public SyncPathDialog {
    Q_OBJECT
public:
    // address: the server's dotted text.
    DlgSecondServerPkgPathSet(ResourceContext context, std::vector<uint32_t> pkg_ids, std::string address,
                              QWidget* parent = nullptr);
    void OnOK() override;
    const std::string& titleText() const { return title_; }

private:
    void OnChoiceChanged() override;

    std::string address_;
    std::string title_;  // the title line; empty while the server has no game disk
};

}  // namespace lumisk::resource
