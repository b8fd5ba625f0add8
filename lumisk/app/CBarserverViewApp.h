#pragma once
// The console's life: single instance (a second start raises the first and ends, touching no
// log and no network), crash dumps, the log "log/Lumisk-<pid>-", the completion ports, the
// start check of the server installation, the main window with its log-in dialog, and the
// stop in reverse order. run() returns the process exit status. Main (UI) thread.
#include <QString>

#include <functional>
#include <vector>

#include <string>

namespace lumisk::app {

class CBarserverViewDlg;

class CBarserverViewApp {
public:
    // The single-instance lock name (the Windows mutex name, made file-safe by the lock).
    static constexpr const char* kInstanceMutexName = "{5747afa8-69ce-472f-9620-c62fc2971f4b}";

    // Builds a page of another module into the main window once it exists (before the log-in).
    using PageInstaller = std::function<void(CBarserverViewDlg& window)>;
    void add_page_installer(PageInstaller installer) { installers_.push_back(std::move(installer)); }

    int run(int argc, char** argv);

    // The local socket the first console listens on for "come to the front".
    static QString raiseSocketName(const std::string& lock_dir);

private:
    std::vector<PageInstaller> installers_;
};

}  // namespace lumisk::app
