#pragma once
// Opens the network-card page modally over the console core: the card list from the data
// model (notification 25637 merges it), the two requests on the server connection, the
// driver stores under the server's folder. UI thread only.
#include <string>
#include <vector>

#include "netcard/NetPnpPresenter.h"

class QWidget;

namespace cy::bv {
class DataMgr;
class Tcppktmgr;
}  // namespace cy::bv

namespace lumisk::app {
class WindowTimers;
}

namespace netcard {

// The page's two requests on a console connection.
class TcppktmgrPnpRequests : public NetPnpRequests {
public:
    explicit TcppktmgrPnpRequests(cy::bv::Tcppktmgr& link) : link_(link) {}
    [[nodiscard]] bool QueryCardList() override;
    [[nodiscard]] bool ReloadDriverStore() override;

private:
    cy::bv::Tcppktmgr& link_;
};

// The server's card list as the data model holds it (driver flag, last address, card text,
// system, revision, subsystem, vendor/device in the answer's order).
std::vector<NetPnpCard> CardsFromModel(cy::bv::DataMgr& model);

void OpenNetPnpPage(const std::string& server_folder, lumisk::app::WindowTimers& timers, QWidget* parent);

}  // namespace netcard
