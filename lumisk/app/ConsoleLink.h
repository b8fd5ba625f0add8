#pragma once
// The server connection as the console's windows see it. The console core's connection
// (connect, log-in, keep-alive and reconnect on its command thread) implements it; the windows
// only hand over the address and password, ask for a connect and read the state that
// notification 25600 announces. Callers: the UI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace lumisk::app {

enum class LinkState : int {
    NotConnected = 0,
    LoggingIn = 1,
    WrongPassword = 2,
    NotMainServer = 3,
    NotSupported = 4,
    LoggedIn = 5,
};

// Notification id of a connection state change; its wparam is the manual-stop flag.
inline constexpr int kNotifyLinkState = 25600;

class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;
    // Stores the address (dotted text) and password the next log-in uses (the data model's
    // server address).
    virtual void set_server_address(const std::string& address, const std::string& password) = 0;
    // Closes the current link, if any (logged by the connection).
    virtual void close_link() = 0;
    // Sets the manual-stop flag and queues the connect command.
    virtual void connect() = 0;
    // The state under the data model's lock.
    virtual LinkState state() const = 0;
    // Asks the server to fetch the package list from the cloud again (RefreshPkgInfo).
    // false: it did not leave (no link).
    [[nodiscard]] virtual bool refresh_pkg_info() = 0;
    // The command ids of the requests the connection owes the server, in order: they leave by
    // themselves after the next log-in, and are lost if the console ends first.
    virtual std::vector<uint32_t> owed_requests() const { return {}; }
};

}  // namespace lumisk::app
