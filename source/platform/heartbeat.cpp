/*
 * Reports that the program is alive in two ways: datagrams to the systemd notify socket and the
 * modification time of a file. The constructor only builds the file's path, open creates the file,
 * ready announces start-up once, and beat repeats both signals. Neither ready nor beat reports
 * failure, so a run without systemd still keeps the file fresh.
 */
#include "platform/heartbeat.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/file_safe_name.h"
#include "platform/native_name.h"

namespace platform {

bool notify_systemd(std::string_view state, std::string* reason) {
    const char* env = std::getenv("NOTIFY_SOCKET");
    if (!env || !*env) {
        if (reason) *reason = "NOTIFY_SOCKET is not set";
        return false;
    }
    std::string_view name(env);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name must be shorter than sun_path, which leaves room for the NUL that ends a path.
    if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof addr.sun_path) {
        if (reason) *reason = "NOTIFY_SOCKET is neither a path nor an abstract name";
        return false;
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';  // abstract name: no terminating NUL counted
    // A path counts its NUL, so "/run/x" adds 7 bytes. For an abstract name the length is part of
    // the name, so "@abc" adds exactly 4.
    socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (reason) *reason = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Never waits: a supervisor that stops reading must not stall the run loop (a full queue
    // would otherwise block the heartbeat, and with it every stop signal, for good).
    ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&addr), length);
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(state.size())) {
        if (reason) *reason = std::string("sendto: ") + std::strerror(err);
        return false;
    }
    return true;
}

Heartbeat::Heartbeat(std::string folder, std::string_view event_name) : path_(std::move(folder)) {
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    path_ += file_safe_name(event_name);
}

bool Heartbeat::open(std::string* reason) {
    // There is no O_TRUNC, so an existing file keeps its content. With O_NOFOLLOW, a symbolic link
    // at the path makes the open fail.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (reason) *reason = "cannot create " + log_name(path_) + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

void Heartbeat::ready() {
    if (ready_sent_) return;
    // Set before sending, so a failed message is not tried again.
    ready_sent_ = true;
    notify_systemd("READY=1");
}

void Heartbeat::beat() {
    notify_systemd("WATCHDOG=1");
    // Null times mean now. If the file was removed, open creates it again, which also gives it a
    // fresh time.
    if (::utimensat(AT_FDCWD, path_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        open();
    }
}

}  // namespace platform
