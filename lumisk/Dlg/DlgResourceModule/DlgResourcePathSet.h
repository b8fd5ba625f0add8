#pragma once
// "路径配置": where packages about to be downloaded are stored, on a game disk of the main
// server and of each secondary server. The opener reads the choices after OK and sends the
// requests itself; the dialog sends nothing. UI thread only.
#include <QDialog>

#include <map>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"

class QComboBox;

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::resource {

class DlgResourcePathSet : public QDialog {
    Q_OBJECT
public:
    DlgResourcePathSet(cy::bv::DataMgr& model, std::vector<uint32_t> pkg_ids, QWidget* parent = nullptr);

    // The path choice as it stood at OK ("不配置", "自动配置" or a disk's text); "自动配置" is
    // empty while the universal disk is off.
    const std::string& GetPathChoice() const { return main_choice_; }
    // The choice for the main server's universal disk; empty when none is to be made.
    std::string GetUniversalPathChoice() const;
    // {server, "D:" or "" for the server's own choice} per configured secondary server.
    const std::vector<std::pair<uint32_t, std::string>>& GetServerChoices() const { return server_choices_; }
    // The three as the download command takes them.
    PathChoice choice() const { return {main_choice_, GetUniversalPathChoice(), server_choices_}; }

    // The text of a disk entry: "D:\(SSD|1.00 TB|500.00 GB)".
    static std::string DiskChoiceText(cy::bv::DataMgr& model, uint32_t server, char letter);

    // Controls, for the opener's tests.
    QComboBox& pathCombo() { return *path_combo_; }
    controls::CXListCtrl& pkgList() { return *pkg_list_; }
    controls::CXListCtrl& serverList() { return *server_list_; }
    void OnCbnSelchangePath();
    void OnBnClickedOk();

private:
    void FillPkgList();
    void FillPathCombo();
    void FillServerList();
    std::string comboText() const;

    cy::bv::DataMgr& model_;
    std::vector<uint32_t> pkg_ids_;
    controls::CXListCtrl* pkg_list_;
    QComboBox* path_combo_;
    QComboBox* mode_combo_;
    controls::CXListCtrl* server_list_;
    std::vector<std::string> path_texts_;  // GBK texts of the path combo, in its order
    std::string main_choice_;
    std::string universal_choice_;
    std::vector<std::pair<uint32_t, std::string>> server_choices_;
};

}  // namespace lumisk::resource
