#pragma once
// The mount requests (MountDiskInfor) of the console's link that wait for their answers. The
// server answers a link's mount requests once each, in the order they were sent (a failure when
// the disk server's link goes), and the answer names no request: the oldest waiting request
// takes it. A request whose requester stopped waiting (its time ran out, its dialog closed)
// still takes its own answer, so later answers keep their requests; a success for it is
// discarded on the server at once (CancelMountDiskInfor, keep 0) and never mounted. A request
// belongs to the link it left on: that link going down drops it (nothing sent on it will be
// answered), and so does another link coming up (only one is up at a time); the server may have
// mounted it all the same, so a dropped request's image is discarded on the server (keep 0),
// after the next log-in when no link carries the discard now. The link-state
// note names its link, so a note taken late (the UI thread busy past the reconnect) still
// drops the lost link's requests and never the new link's. The mount dialog sends
// only while none is outstanding, so a request the disk server never answers holds back later
// ones instead of taking their answers. The bus hands the answers over in the order they came
// off the wire. Lives as long as the link, not a dialog. UI thread (the bus delivers there).
#include <cstdint>
#include <deque>
#include <functional>

#include "msg/Observer.h"

namespace cy::msg {
class NotifyMgr;
}

namespace lumisk::diskless {

class ImageRequests;

class MountRequests : public cy::msg::Observer {
public:
    // The answer: the disk server's address and the result (0 success).
    using Answer = std::function<void(uint32_t server, int32_t result)>;

    // Subscribes to the mount answers and the link state on the bus (none: tests call
    // on_answer and on_link_state).
    MountRequests(ImageRequests& requests, cy::msg::NotifyMgr* bus);
    ~MountRequests() override;
    MountRequests(const MountRequests&) = delete;
    MountRequests& operator=(const MountRequests&) = delete;

    // Sends the request; its ticket, or 0 when it did not leave (the link is down). `answer` is
    // called once with its answer unless the ticket is dropped first.
    uint64_t send(uint32_t image_id, uint32_t snapshot_id, Answer answer);
    // The requester no longer waits: the answer, when it comes, is discarded.
    void drop(uint64_t ticket);
    // Requests sent and not answered yet, whether somebody still waits for them or not.
    size_t outstanding() const { return sent_.size(); }
    // The link the ticket's request left on; 0 when it is no longer out.
    uint32_t link_of(uint64_t ticket) const;

    void on_answer(uint32_t server, int32_t result);
    // A link-state note: `link` went down (kLinkDown), or is the link now up (any other state).
    void on_link_state(uint32_t state, uint32_t link);
    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                       int32_t user) override;

private:
    struct Sent {
        uint64_t ticket = 0;
        uint32_t image_id = 0;
        uint32_t link = 0;  // the link it left on
        Answer answer;      // empty once dropped
    };
    ImageRequests& requests_;
    cy::msg::NotifyMgr* const bus_;
    std::deque<Sent> sent_;  // oldest first
    uint64_t last_ticket_ = 0;
};

}  // namespace lumisk::diskless
