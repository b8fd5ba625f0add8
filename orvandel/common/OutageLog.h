#pragma once
// One line per outage of a link: the first packet that cannot leave while the link is down says
// so (and what to check) at Warning, the rest of that outage at Debug; the link coming up again
// starts a new outage. Any thread.
#include <atomic>

namespace orvandel {

class OutageLog {
public:
    // True for the first unsent packet of an outage.
    bool first_unsent() { return !logged_.exchange(true); }
    void link_up() { logged_.store(false); }

private:
    std::atomic<bool> logged_{false};
};

}  // namespace orvandel
