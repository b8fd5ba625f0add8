#pragma once
// The once-a-second heartbeat in place of the named event "Global\%s.evt".
//
// Each beat sends "WATCHDOG=1" to systemd when NOTIFY_SOCKET is set (sd_notify written by hand
// over the datagram socket, abstract names beginning with '@' included) and touches the
// heartbeat file <folder>/<file_safe_name(event name)>, so a watcher without systemd can see the
// server live. ready() sends "READY=1" once. One thread (the main loop) uses an object.
#include <string>
#include <string_view>

namespace platform {

// Sends one notification datagram to $NOTIFY_SOCKET. false when the variable is unset or
// unusable or the send failed (reason says which).
bool notify_systemd(std::string_view state, std::string* reason = nullptr);

class Heartbeat {
public:
    Heartbeat(std::string folder, std::string_view event_name);

    // Creates the heartbeat file; false when it cannot be created (the Windows server stops
    // when its event cannot be created).
    bool open(std::string* reason = nullptr);
    // "READY=1" to systemd, the first call only.
    void ready();
    // "WATCHDOG=1" to systemd and a fresh modification time on the file.
    void beat();

    const std::string& file_path() const { return path_; }

private:
    std::string path_;
    bool ready_sent_ = false;
};

}  // namespace platform
