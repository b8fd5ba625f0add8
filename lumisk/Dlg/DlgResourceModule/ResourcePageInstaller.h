#pragma once
// Builds the resource management page into the main window's resource slot over the console's
// process-wide services (data model, progress store, bus, connection, status counters), with
// the console's settings: `Console/ImportProgram` (the import tool, default
// "<program folder>/辅助小工具/游戏导入工具/pkg_import") and `Console/ServerFolder` (the
// server's installation, whose orvandel.ini maps its drive letters for "打开目录" on the
// server's machine). UI thread, once the main window exists.
namespace lumisk::app {
class CBarserverViewDlg;
}

namespace lumisk::resource {

void InstallResourcePage(app::CBarserverViewDlg& window);

}  // namespace lumisk::resource
