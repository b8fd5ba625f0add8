#pragma once
// Opens the network-card page modally over the console core: the card list from the data
// model (notification 25637 merges it), the two requests on the server connection, the
// driver stores under the server's folder. UI thread only.
#include <string>

class QWidget;

namespace lumisk::app {
class WindowTimers;
}

namespace netcard {

void OpenNetPnpPage(const std::string& server_folder, lumisk::app::WindowTimers& timers, QWidget* parent);

}  // namespace netcard
