#pragma once
// The list of the café's diskless servers: run time, links, cache hit rates and the DHCP,
// system-disk and game-disk functions and state, whose cells switch them (after a question
// where switching off hurts the clients); buttons open the settings of all servers and the
// main-server switch. Rows follow the data model (25621) and its monitor, card and cache
// records (25623 to 25625). The toggles change nothing locally. UI thread only.
#include <QWidget>

#include <functional>
#include <string>

#include "Dlg/DlgDisklessModule/DisklessRequests.h"
#include "msg/Observer.h"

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

struct DisklessUi {
    std::function<void(const std::string& caption, const std::string& text)> inform;
    // An OK/Cancel question; true for OK.
    std::function<bool(const std::string& caption, const std::string& text)> confirm;
    // The modal dialogs the list opens (the linked clients of a server, the settings, the switch).
    std::function<void(uint32_t server)> show_linked_clients;
    std::function<void()> open_settings;
    std::function<void()> open_switch;
    // The status bar's recount of the server total (page 13), after every refresh of the list.
    std::function<void()> post_statistics;
};

class DlgDisklessServer : public QWidget, public cy::msg::Observer {
    Q_OBJECT
public:
    enum Column { kColName, kColAddress, kColRunTime, kColLinks, kColImageHit, kColGameHit, kColDhcp, kColSystemDisk,
                  kColGameDisk, kColState, kColLoad };

    DlgDisklessServer(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests, DisklessUi ui,
                      const std::string& images_dir, QWidget* parent = nullptr);
    ~DlgDisklessServer() override;

    controls::CXListCtrl& list() { return *list_; }
    void refresh_list();
    // A button cell of a row.
    void OnCellCommand(int row, int column);
    void OnBnClickedSwitchMain();
    void toggle_load(uint32_t server);
    void toggle_dhcp(uint32_t server);
    void toggle_disk(uint32_t server, uint32_t bit);

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill_row(int row, const pkt::bsbv::DisklessServerInfoItem& server);
    int rowOf(uint32_t server) const;
    void fillRunTime(int row, uint32_t server);
    void fillLinks(int row, uint32_t server);
    void fillHitRates(int row, uint32_t server);

    cy::bv::DataMgr& model_;
    cy::msg::NotifyMgr* bus_;
    DisklessRequests& requests_;
    DisklessUi ui_;
    controls::CXListCtrl* list_;
    QWidget* settings_button_;
    QWidget* switch_button_;
};

}  // namespace lumisk::diskless
