#pragma once
// What the main window needs of the rest of the console, as calls the shell wires up: the
// connection, the data model's flags, the status counters, the volume manager, web pages and
// the boxes it shows. Tests give stand-ins; the program gives the real services. UI thread.
#include <array>
#include <functional>
#include <string>

#include "app/ConsoleLink.h"
#include "app/ConsoleLogStore.h"

namespace lumisk::app {

// The virtual-disk volumes the console mounted; all are removed when the console closes.
class VolumeManager {
public:
    virtual ~VolumeManager() = default;
    virtual void UnmountAll() = 0;
};

// The operator's answer when closing would lose requests owed to the server: close once they
// have left after the next log-in, close now (they are lost), or stay.
enum class OwedCloseChoice { kWait, kCloseNow, kStay };

struct MainWindowServices {
    ConsoleLink* link = nullptr;
    VolumeManager* volumes = nullptr;
    // The update and sync logs, for the log viewers the pages open.
    ConsoleLogStore* logs = nullptr;
    // The data model's local-console flag (the console runs on the server's machine).
    std::function<bool()> is_local_console;
    // The personal-disk link state: 0 no connection, 3 logged in, others connecting or failed.
    std::function<int()> personal_disk_state;
    // The four status texts of a page id (GBK).
    std::function<std::array<std::string, 4>(int page_id)> status_texts;
    // Tells the status counters which page id is shown (they announce its recounts).
    std::function<void(int page_id)> set_status_page;
    // A web page of the maker's site by its path ("/forum.php", "/gameUpdate.jsp", ...).
    std::function<void(const std::string& path)> open_web_page;
    // Boxes: information, warning and error, each (caption, text) in GBK.
    std::function<void(const std::string& caption, const std::string& text, int icon)> show_box;
    // The close question; true when the operator confirms.
    std::function<bool()> confirm_close;
    // The close question while requests owed to the server would be lost with the console (its
    // text in GBK); asked in place of confirm_close.
    std::function<OwedCloseChoice(const std::string& text)> ask_close_with_owed;
    // Ends the console through its normal stop with this exit status.
    std::function<void(int status)> end_console;
};

enum BoxIcon { kBoxInformation = 0, kBoxWarning = 1, kBoxError = 2 };

}  // namespace lumisk::app
