#pragma once
// Who keeps a link from being read. Several owners may stop reading one link for reasons of their
// own (the requests it has waiting on a task thread, the byte budget its buffer counts in); each
// holds a pause of its own, and the link is read again only once none holds one: an owner's
// resume never lifts another owner's pause.
//
// Threads: any thread. The pool is paused and resumed under the link's entry, so that a resume
// never overtakes the pause before it.
#include <cstdint>

namespace cy::net {

class ReceivePause {
public:
    enum Owner : uint8_t {
        kBacklog = 1,  // too many requests of the link wait to be handled
        kBudget = 2,   // the link's unfinished frame took it past its byte budget
    };

    // The owner stops reading the link (the pool is paused when it is the first). False when the
    // link is unknown to the pool (closed): nothing is held then.
    static bool hold(uint32_t id, Owner owner);
    // The owner lets the link be read again; the pool resumes it once no owner holds a pause.
    static void release(uint32_t id, Owner owner);
    // The link closed: every pause it held is dropped.
    static void forget(uint32_t id);
    // The owners holding a pause of the link now.
    static uint8_t owners(uint32_t id);
    // Milliseconds the link has not been read because an owner held it, the current pause
    // included, since it was first paused (steady clock): time a peer cannot be blamed for.
    static int64_t paused_ms(uint32_t id);
};

}  // namespace cy::net
