#pragma once
// Builds the diskless management page, with the server list as its first child page, into the
// main window's server slot over the console's process-wide services. UI thread, once the
// main window exists.
#include <cstdint>
#include <functional>

class QWidget;

namespace lumisk::app {
class CBarserverViewDlg;
}

namespace lumisk::diskless {

void InstallDisklessPage(app::CBarserverViewDlg& window);

// Makes the "游戏同步管理" page (owned by the resource pages) and sets the callback its tree
// node calls with the node kind and the server. Set before the page is installed; unset, an
// empty page stands in.
using SyncPageFactory = std::function<QWidget*(std::function<void(int kind, uint32_t server)>& on_node)>;
void SetSyncPageFactory(SyncPageFactory factory);

}  // namespace lumisk::diskless
