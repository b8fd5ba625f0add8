#pragma once
// The tool service: diskless tools connect on the tool port of every bar server and log in; each
// log-in is answered with an empty LoginAck, repeated ones too. A link that has not logged in
// within the log-in limit is closed (a tool logs in right after connecting). init and stop: the
// start-up thread; the handlers run on TCP workers and the check on the task pool.
#include <cstdint>
#include <string>

#include "kit/session_table.h"
#include "cs/tool/ToolListener.h"

namespace businiess {
class TaskThreadPool;
}

namespace businiess::tool2bs {

class ToolManager {
public:
    static constexpr int64_t kLoginLimitS = 60;
    static constexpr uint32_t kCheckPeriodMs = 10000;

    // The server's tool service, checking on TaskThreadPool::instance().
    static ToolManager& instance();

    // A service of its own (tests).
    ToolManager(TaskThreadPool& pool, int64_t login_limit_s = kLoginLimitS);
    ~ToolManager();
    ToolManager(const ToolManager&) = delete;
    ToolManager& operator=(const ToolManager&) = delete;

    // Listens on ip:port (0: a free port); false when it cannot.
    bool init(const std::string& ip, uint16_t port);
    uint16_t port() const { return listener_.listening_port(); }
    void stop();

    // The listener itself (tests find the server side of their links through it).
    net::tool2bs::Listener& listener() { return listener_; }

    void on_tool_login(uint32_t link, net::tool2bs::Listener::PacketPtr& packet);
    size_t logged_in_count() { return logged_in_.size(); }
    // Closes the links that have not logged in within the limit.
    void on_check_login(unsigned int timer_id);

private:
    TaskThreadPool& pool_;
    const int64_t login_limit_s_;
    uint32_t timer_id_ = 0;
    net::tool2bs::Listener listener_;
    cs::SessionTable<cs::NoSide> logged_in_;  // the logged-in links; a tool's session holds nothing
};

}  // namespace businiess::tool2bs
