#pragma once
// The uploaders: programs on diskless client PCs that log in with the diskless admin password,
// read their PC's image, switch their PC into and out of admin mode and commit a new image. The
// answers come from the client registry and the local disk server's images; admin mode and
// commits go through the diskless-server manager, which answers the uploader when the disk
// server has acknowledged. Uploaders are taken from the café's subnets and the privileged peers
// only. A link counts as logged in only after a log-in with the right password; an empty one
// never is (no password set: nobody logs in); a wrong one is answered (result 4096) but not
// recorded, and the third closes the link. Past kRefusedLoginsPerSecond refusals of one address
// in a second its further log-ins that second are refused unchecked, whatever link they come on.
// Links that do not log in within kLoginLimitS are closed. Passwords are never logged.
//
// Threads: handlers on the TCP completion threads, several at once; the log-in check on the task
// pool; init and stop on the start-up thread. The table's lock guards the entries and is never
// held while sending or calling another service.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/login_throttle.h"
#include "kit/session_table.h"
#include "cs/uploader/ControlUploaderNet.h"

class ClientManager;
namespace businiess {
class TaskThreadPool;
}
namespace businiess::ctr2dls {
class DisklessServerManager;
}

namespace businiess::ctr2upd {

class UploaderManager {
public:
    using PacketPtr = net::ctr2upd::ControlUploaderNet::PacketPtr;
    static constexpr int64_t kLoginLimitS = 60;
    static constexpr uint32_t kCheckPeriodMs = 10000;
    static constexpr uint32_t kWrongPassword = 4096;
    static constexpr uint32_t kMaxRefusedLogins = 3;
    static constexpr uint32_t kRefusedLoginsPerSecond = 3;

    // The server's service: the server's listener, manager, registry and the data cache's
    // diskless admin password.
    static UploaderManager& instance();

    // password: the current diskless admin password (read at each log-in).
    UploaderManager(TaskThreadPool& pool, net::ctr2upd::ControlUploaderNet& net, ctr2dls::DisklessServerManager& disks,
                    ClientManager& registry, std::function<std::string()> password, uint16_t disk_server_port);
    ~UploaderManager();
    UploaderManager(const UploaderManager&) = delete;
    UploaderManager& operator=(const UploaderManager&) = delete;

    // Installs the handlers, the log-in check and the manager's answers to uploaders.
    bool init();
    void stop();

    // Link callbacks (public for tests and the fuzz target). TCP completion threads.
    void on_packet(uint32_t link, PacketPtr& packet);
    void on_closed(uint32_t link);
    // Links with an entry: logged in or refused. Any thread.
    size_t links_held();
    // Sends a result-only answer (0x80030003, 0x80030004, 0x80030009). Any thread.
    void send_result(uint32_t link, uint32_t cmd_id, uint32_t result);

private:
    void on_login(uint32_t link, PacketPtr& packet);
    void on_query_disk_infor(uint32_t link);
    void on_query_img_infors(uint32_t link);
    // The uploader's address when the link logged in.
    bool logged_in(uint32_t link, uint32_t& address);

    TaskThreadPool& pool_;
    net::ctr2upd::ControlUploaderNet& net_;
    ctr2dls::DisklessServerManager& disks_;
    ClientManager& registry_;
    const std::function<std::string()> password_;
    const uint16_t disk_server_port_;
    uint32_t timer_id_ = 0;

    // Logged-in link -> uploader address; beside it, link -> refused log-ins of a link.
    using Refused = std::map<uint32_t, uint32_t>;
    cs::SessionTable<uint32_t, Refused> uploaders_;
    orvandel::LoginThrottle throttle_;        // refused log-ins per address, across links
};

}  // namespace businiess::ctr2upd
