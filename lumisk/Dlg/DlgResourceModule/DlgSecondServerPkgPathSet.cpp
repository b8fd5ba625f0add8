/*
 * Assigns a set of packages to one secondary server's game disk. The constructor offers the
 * server's drives between an automatic choice and a choice of none, a new choice rewrites the path
 * column, and OK sends one request per row with whatever that column then holds. The column is
 * thus the hand-over between choosing and sending.
 */
#include "Dlg/DlgResourceModule/DlgSecondServerPkgPathSet.h"

#include <QLabel>

#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "ustd/log.h"

namespace lumisk::resource {

namespace {

// Both texts are shown as choices and also compared with choiceText() to tell the cases apart, so
// display and comparison must keep using the same constants.
constexpr const char* kNoConfig = "不配置";
constexpr const char* kAutoConfig = "自动配置";
constexpr uint32_t kOptionSync = 3;
constexpr uint32_t kOptionDrop = 9;

}  // namespace

DlgSecondServerPkgPathSet::DlgSecondServerPkgPathSet(ResourceContext context, std::vector<uint32_t> pkg_ids,
                                                     std::string address, QWidget* parent)
    : SyncPathDialog(std::move(context), std::move(pkg_ids), "配置到副服务器", "游戏盘:", "副服务器游戏盘", parent),
      address_(std::move(address)) {
    fillRows();
    cy::bv::DataMgr::ServerItem server;
    // For an unknown server or one without a game path the rows stay filled, but title_ stays
    // empty and no choices are set here.
    if (!context_.model->get_diskless_server(address_, server) || server.game_path.empty()) return;
    title_ = base::format_to_string("配置副服务器:%s<%s>", server.host_name.c_str(), address_.c_str());
    title_line_->setText(controls::gbk::toQString(title_));
    title_line_->show();
    uint32_t key = 0xFFFFFFFF;
    if (!base::parse_ipv4(address_, &key)) key = 0xFFFFFFFF;
    std::vector<cy::bv::GameDiskPair> pairs;
    context_.model->get_server_pkg_disks(key, pairs);
    std::vector<std::string> choices = {kAutoConfig};
    // A pair whose server_drive begins with 'E' becomes the choice "E:\".
    for (const auto& pair : pairs) choices.push_back(std::string(1, pair.server_drive[0]) + ":\\");
    choices.push_back(kNoConfig);
    setChoices(std::move(choices), 0);
}

void DlgSecondServerPkgPathSet::OnChoiceChanged() {
    const std::string choice = choiceText();
    auto& rows = list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        // Neither choice names a disk, so a path left by an earlier disk choice is wiped;
        // otherwise OK would still send it.
        if (choice == kNoConfig || choice == kAutoConfig) {
            rows.SetItemText(row, kColPath, "");
            continue;
        }
        pkt::bsbv::PkgInfoItem pkg;
        context_.model->get_pkg_info(rows.GetItemData(row), pkg);
        rows.SetItemText(row, kColPath, joinedPath(choice, pkg));
    }
}

void DlgSecondServerPkgPathSet::OnOK() {
    uint32_t key = 0;
    if (!base::parse_ipv4(address_, &key)) {
        USTD_LOG(ustd::log::kError, "sync path dialog: server address %s does not parse; nothing sent", address_.c_str());
        accept();
        return;
    }
    // The automatic choice and a chosen disk share option 3; only the path tells them apart.
    const uint32_t option = choiceText() == kNoConfig ? kOptionDrop : kOptionSync;
    const auto& rows = list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        pkt::bsbv::UpdatePkgSyncOptionInfo request;
        request.server_ip = key;
        request.pkg_id = rows.GetItemData(row);
        request.value = 0;
        request.operation = option;
        // A path never computed (the choice untouched) is empty: the server chooses the disk.
        request.path = rows.GetItemText(row, kColPath);
        if (!context_.requests->sync_option(request)) return;  // not sent (no link): the dialog stays
    }
    accept();
}

}  // namespace lumisk::resource
