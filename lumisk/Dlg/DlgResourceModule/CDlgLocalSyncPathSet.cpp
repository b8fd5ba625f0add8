/*
 * Offers the roots of the main server's game disks as targets, leaving out roots on a universal
 * disk, and sends one option request for each package whose path would change. The constructor
 * builds the choices and then fills the rows; a new choice rewrites the path column, and OK works
 * the paths out again from the choice, not from the cells. Sending stops at the first request that
 * does not leave.
 */
#include "Dlg/DlgResourceModule/CDlgLocalSyncPathSet.h"

#include <cctype>

#include "Dlg/DlgResourceModule/LocalPkgRules.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "controls/CXListCtrl.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

namespace {

constexpr const char* kNoConfig = "不配置";
constexpr uint32_t kOptionPlace = 7;
constexpr uint32_t kOptionTakeBack = 8;

// toupper is undefined for negative char values, hence the cast to unsigned char first.
char upper(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

CDlgLocalSyncPathSet::CDlgLocalSyncPathSet(ResourceContext context, std::vector<uint32_t> pkg_ids, QWidget* parent)
    : SyncPathDialog(std::move(context), std::move(pkg_ids), "万能盘游戏配置(*只能配置到本地除万能盘以外的游戏盘)",
                     "配置到：", "游戏存放路径", parent) {
    cy::bv::DataMgr::ServerItem main;
    if (context_.model->get_main_diskless_server(main) && !main.game_path.empty()) {
        std::vector<std::string> entries;
        if (main.game_path.find(';') == std::string::npos) {
            if (main.game_path.size() > 1) entries.push_back(main.game_path);
        } else {
            base::split_string(main.game_path, ";", entries);
        }
        // The universal disks are named by the entries of their text ("F:\;G:\;"); a root on one
        // of them is no choice.
        const pkt::bsbv::BarParamInfoAck params = context_.model->get_bar_param_info();
        std::vector<std::string> universal;
        if (params.universal_disk_enable != 0 && !params.universal_disk_path.empty())
            base::split_string(params.universal_disk_path, ";", universal);
        // The "not configured" entry comes first, so it is present even when every root is
        // filtered out.
        std::vector<std::string> choices = {kNoConfig};
        for (const std::string& entry : entries) {
            if (entry.empty()) continue;
            bool on_universal = false;
            for (const std::string& disk : universal) on_universal |= !disk.empty() && upper(disk[0]) == upper(entry[0]);
            // One entry is reduced to its root: "D:\games" becomes "D:\". An entry whose first
            // letter, in either case, is that of a universal disk is left out.
            if (!on_universal) choices.push_back(std::string(1, entry[0]) + ":\\");
        }
        setChoices(std::move(choices), 0);
    }
    fillRows();
}

bool CDlgLocalSyncPathSet::mainServerKey(uint32_t& key) {
    cy::bv::DataMgr::ServerItem main;
    if (!context_.model->get_main_diskless_server(main)) return false;
    // An address that does not parse still returns true, with the key 0xFFFFFFFF; false means that
    // there is no main server.
    if (!base::parse_ipv4(main.server_ip, &key)) key = 0xFFFFFFFF;
    return true;
}

void CDlgLocalSyncPathSet::OnChoiceChanged() {
    const std::string choice = choiceText();
    auto& rows = list_->items();
    for (int row = 0; row < rows.GetItemCount(); ++row) {
        pkt::bsbv::PkgInfoItem pkg;
        // A row whose package the model no longer has keeps its old path text.
        if (context_.model->get_pkg_info(rows.GetItemData(row), pkg))
            rows.SetItemText(row, kColPath, joinedPath(choice, pkg));
    }
}

void CDlgLocalSyncPathSet::OnOK() {
    const std::string choice = choiceText();
    uint32_t key = 0;
    // Without a disk to choose from there is no path to give: nothing is sent.
    if (!choice.empty() && mainServerKey(key)) {
        const uint32_t option = choice == kNoConfig ? kOptionTakeBack : kOptionPlace;
        const auto& rows = list_->items();
        for (int row = 0; row < rows.GetItemCount(); ++row) {
            pkt::bsbv::PkgInfoItem pkg;
            if (!context_.model->get_pkg_info(rows.GetItemData(row), pkg)) continue;
            const std::string path = joinedPath(choice, pkg);
            // Both sides are lowered, so a path that differs in case alone counts as unchanged.
            if (gbk_lower(path) == gbk_lower(pkg.pkg_down_path)) continue;  // already kept there
            pkt::bsbv::UpdatePkgSyncOptionInfo request;
            request.server_ip = key;
            request.pkg_id = pkg.pkg_id;
            request.value = pkg.pkg_idc_version;
            request.operation = option;
            request.path = path;
            // Requests for earlier rows have already gone at this point; the next OK starts again
            // from the first row.
            if (!context_.requests->sync_option(request)) return;  // not sent (no link): the dialog stays
        }
    }
    // Also reached when nothing had to be sent, so OK then simply closes the dialog.
    accept();
}

}  // namespace lumisk::resource
