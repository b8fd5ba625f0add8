// Lumisk, the administration console.
#include <csignal>

#include "Dlg/DlgDisklessModule/DisklessPageInstaller.h"
#include "Dlg/DlgResourceModule/ResourcePageInstaller.h"
#include "app/CBarserverViewApp.h"

int main(int argc, char** argv) {
    // Writing to a socket whose peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    lumisk::app::CBarserverViewApp app;
    app.add_page_installer(&lumisk::resource::InstallResourcePage);
    // Set before run, so the factory is in place when pages are installed.
    lumisk::diskless::SetSyncPageFactory(&lumisk::resource::MakeSyncPage);
    app.add_page_installer(&lumisk::diskless::InstallDisklessPage);
    return app.run(argc, argv);
}
