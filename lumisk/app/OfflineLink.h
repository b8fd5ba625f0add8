#pragma once
// Stand-in for the server connection until the console core's connection is wired in: every
// connect attempt ends at once as "not connected" (the log-in dialog then offers the
// remembered address), and the attempt is logged. UI thread only.
#include <functional>

#include "app/ConsoleLink.h"

namespace lumisk::app {

class OfflineLink : public ConsoleLink {
public:
    // notify(id, manual_stop) delivers notification 25600 on the UI thread (queued).
    explicit OfflineLink(std::function<void(int, uint32_t)> notify) : notify_(std::move(notify)) {}
    void set_server_address(const std::string& address, const std::string& password) override;
    void close_link() override {}
    void connect() override;
    LinkState state() const override { return LinkState::NotConnected; }

private:
    std::function<void(int, uint32_t)> notify_;
    std::string address_;
};

}  // namespace lumisk::app
