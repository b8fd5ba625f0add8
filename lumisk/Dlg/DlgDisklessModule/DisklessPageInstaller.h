#pragma once
// Builds the diskless management page, with the server list as its first child page, into the
// main window's server slot over the console's process-wide services. UI thread, once the
// main window exists.
namespace lumisk::app {
class CBarserverViewDlg;
}

namespace lumisk::diskless {

void InstallDisklessPage(app::CBarserverViewDlg& window);

}  // namespace lumisk::diskless
