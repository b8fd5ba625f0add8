#pragma once
// The console's windows over the core's connection: the address and password go into the data
// model, a connect is queued on the connection's command thread (manual stop, as every attempt
// the log-in dialog starts), and the state is the model's. UI thread.
#include "app/ConsoleLink.h"

namespace cy::bv {
class DataMgr;
class Tcppktmgr;
}  // namespace cy::bv

namespace lumisk::app {

class CoreConsoleLink : public ConsoleLink {
public:
    CoreConsoleLink(cy::bv::DataMgr& model, cy::bv::Tcppktmgr& manager) : model_(model), manager_(manager) {}
    void set_server_address(const std::string& address, const std::string& password) override;
    void close_link() override;
    void connect() override;
    LinkState state() const override;
    [[nodiscard]] bool refresh_pkg_info() override;
    std::vector<uint32_t> owed_requests() const override;

    // The model's connection state as the windows name it; an unknown value is "not connected".
    static LinkState to_link_state(uint32_t state);

private:
    cy::bv::DataMgr& model_;
    cy::bv::Tcppktmgr& manager_;
};

}  // namespace lumisk::app
