#pragma once
// The detail page of one diskless server: caption, run times, CPU, memory, versions, its
// network cards, caches and disks with their roles and types. The disk menu gives a disk a
// role (game disk with its client letter D to Z, image disk, write-back disk, none) or a type;
// a role change sends the server's whole record, a type change its SSD list. Every section is
// rebuilt from the data model when its notification names the shown server. UI thread only.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "Dlg/DlgDisklessModule/DiskRoles.h"
#include "Dlg/DlgDisklessModule/DisklessRequests.h"
#include "msg/Observer.h"

class QLabel;
class QMenu;

namespace cy::bv {
class DataMgr;
}
namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace lumisk::diskless {

class DlgDiskLessServerInfo : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    struct Ui {
        std::function<void(const std::string& caption, const std::string& text)> inform;
        std::function<void(uint32_t server)> open_cache_settings;
        std::function<bool(uint32_t server)> is_local_server;  // the console runs on that server
        std::function<void(uint32_t server)> open_net_cards;   // "网卡分流设置"
        std::function<void(uint32_t server)> open_disk_types;  // "磁盘信息设置"
        // The clients bound to the server: mode 1 by system disk, 2 by game disk.
        std::function<void(uint32_t mode, uint32_t server)> open_bound_clients;
        // "打开目录" on a disk of the server the console runs on ("D:\").
        std::function<void(const std::string& windows_path)> open_folder;
    };

    DlgDiskLessServerInfo(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests, Ui ui,
                          QWidget* parent = nullptr);
    ~DlgDiskLessServerInfo() override;

    // The server nodes' callback.
    void set_server(uint32_t address);
    uint32_t server() const { return server_; }

    QLabel& caption() { return *caption_; }
    controls::CXListCtrl& infoList() { return *info_; }
    controls::CXListCtrl& cardList() { return *cards_; }
    controls::CXListCtrl& cacheList() { return *caches_; }
    controls::CXListCtrl& diskList() { return *disks_; }
    const std::vector<DiskRow>& diskRows() const { return disk_rows_; }

    // The disk menu of a row as it would open now, and its commands on that row.
    QMenu* diskMenu(int row);
    void onDiskCommand(int row, int command);

    void refresh_header();
    void refresh_monitor();
    void refresh_net_cards();
    void refresh_cache();
    void refresh_disks();

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DiskRoleSource roleSource();
    void showDiskRows();
    // Sends the server record with the rows' roles; false when it did not leave (no link).
    [[nodiscard]] bool save_disk_roles();
    void set_disk_type(DiskRow& disk, const std::string& text);
    DiskRow* diskOfLetter(char letter);
    char letterOfRow(int row) const;  // the drive a list row holds, 0 for none
    void applyDiskCommand(char letter, int command);

    cy::bv::DataMgr& model_;
    cy::msg::NotifyMgr* bus_;
    DisklessRequests& requests_;
    Ui ui_;
    uint32_t server_ = 0;
    QLabel* caption_;
    controls::CXListCtrl* info_;
    controls::CXListCtrl* cards_;
    controls::CXListCtrl* caches_;
    controls::CXListCtrl* disks_;
    QWidget* cache_button_;
    QWidget* cards_button_;
    QWidget* types_button_;
    std::vector<DiskRow> disk_rows_;  // in drive order; each list row holds its letter as item data
    QMenu* menu_ = nullptr;
};

}  // namespace lumisk::diskless
