#pragma once
// Turns every packet the bar server sends the console into a change of the data model and a
// notification, store first, then notify, then the follow-up requests a few answers need.
// Runs on the connection's completion thread, one packet at a time; holds no lock while it
// notifies or sends.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>

#include <sys/types.h>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::msg {
class Notifier;
}

namespace cy::bv {

class DataMgr;
class PkgProgressStore;

// Where the dispatcher's follow-up requests go (the connection). Completion thread.
class RequestSink {
public:
    virtual ~RequestSink() = default;
    // false: it did not leave (no link).
    [[nodiscard]] virtual bool send(const pkt::bsbv::PacketHead& packet) = 0;
};

// Starts the remote viewer for a client PC. Completion thread.
class ViewerLauncher {
public:
    virtual ~ViewerLauncher() = default;
    // host: the client's dotted address; view_only: watch without control.
    virtual void start_viewer(const std::string& host, const std::string& password, bool view_only) = 0;
};

// The viewer as a program of the console's settings, started with an argument vector (no
// shell): "-host=<a.b.c.d>", "-port=51818", "-password=<p>" and, for watching only,
// "-viewonly=yes".
class ProgramViewerLauncher : public ViewerLauncher {
public:
    explicit ProgramViewerLauncher(std::string program = {}) : program_(std::move(program)) {}
    // The viewer program (a native path); empty: remote view is refused with a log line. Any thread.
    void set_program(std::string program);
    void start_viewer(const std::string& host, const std::string& password, bool view_only) override;
    static std::vector<std::string> viewer_arguments(const std::string& host, const std::string& password,
                                                     bool view_only);
    // The viewers are tracked as the processes this launcher started, by host and mode, so a
    // page finds an open viewer without looking for window titles. Any thread.
    bool running(const std::string& host, bool view_only);
    // Ends that viewer (SIGTERM) and forgets it; false when none runs. Any thread.
    bool stop(const std::string& host, bool view_only);
    // The viewers started and not yet reaped. Any thread.
    size_t tracked();

private:
    // Shared with one waiting thread per viewer, which reaps the viewer when it ends (no zombie
    // is left) and forgets it. Only that thread reaps, under the lock, so a pid found here is
    // never another process's.
    struct Viewers {
        std::mutex lock;
        std::map<std::pair<std::string, bool>, pid_t> by_host;  // guarded by lock
        size_t unreaped = 0;                                     // guarded by lock
    };
    static void reap_when_ended(std::shared_ptr<Viewers> viewers, pid_t pid);

    std::mutex lock_;
    std::string program_;  // guarded by lock_
    std::shared_ptr<Viewers> viewers_ = std::make_shared<Viewers>();
};

class PktProcessHelper {
public:
    using PacketPtr = std::shared_ptr<pkt::bsbv::PacketHead>;

    PktProcessHelper(DataMgr& model, PkgProgressStore& progress, msg::Notifier& bus, RequestSink& sink,
                     ViewerLauncher& viewer);

    // One decoded packet; ids the console does not handle are ignored. Completion thread.
    void on_packet(const PacketPtr& packet);

    bool first_diskless_list() const { return first_diskless_list_.load(); }

private:
    template <class P>
    const P* cast(const PacketPtr& packet);
    [[nodiscard]] bool send_head_only(uint32_t id);
    // A query the dispatcher asks after a list arrived, which no page waits for.
    void follow_up(const pkt::bsbv::PacketHead& query);
    void follow_up(uint32_t id);
    void on_pkg_download_progress(const pkt::bsbv::QueryPkgDownLoadParamInfoAck& body);
    void on_menu_links(const pkt::bsbv::MenuAssocPkgIdInfoAck& body);
    void on_diskless_servers(const pkt::bsbv::DisklessServerInfo& body);
    void on_session_info(const pkt::bsbv::QuerySessionInfoAck& body);
    void on_error_code(uint32_t notify_id, const pkt::bsbv::AckErrorCode& body);

    DataMgr& model_;
    PkgProgressStore& progress_;
    msg::Notifier& bus_;
    RequestSink& sink_;
    ViewerLauncher& viewer_;
    std::atomic<bool> first_diskless_list_{true};  // cleared once the first list's queries left
};

}  // namespace cy::bv
