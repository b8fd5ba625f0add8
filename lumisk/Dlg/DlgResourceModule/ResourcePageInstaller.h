#pragma once
// Builds the resource management page into the main window's resource slot over the console's
// process-wide services (data model, progress store, bus, connection, status counters), with
// the console's settings: `Console/ImportProgram` (the import tool, default
// "<program folder>/辅助小工具/游戏导入工具/pkg_import") and `Console/ServerFolder` (the
// server's installation, whose orvandel.ini maps its drive letters for "打开目录" on the
// server's machine). UI thread, once the main window exists.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace platform {
class DriveMap;
}

namespace lumisk::app {
class CBarserverViewDlg;
}

namespace lumisk::resource {

void InstallResourcePage(app::CBarserverViewDlg& window);

// "..." of the game path: a folder of the server picked on its machine, opened in the folder of
// current (the edit's Windows form), else on one of the server's drives; its Windows form, or
// nullopt when cancelled or refused (inform says why).
std::optional<std::string> PickServerFolder(
    QWidget* parent, platform::DriveMap& drives, const std::string& current,
    const std::function<void(const std::string&, const std::string&)>& inform);

// The per-server package sync page over the same services, for the diskless management page;
// on_node is set to the callback of its "游戏同步管理" nodes. nullptr before InstallResourcePage.
QWidget* MakeSyncPage(std::function<void(int kind, uint32_t server)>& on_node);

}  // namespace lumisk::resource
