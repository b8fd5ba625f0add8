#pragma once
// Which addresses are the café's own servers (the privileged peers: 127.0.0.1, this machine's
// other servers, the peers the operator allows): the program says so once at start, through a
// question this library cannot answer itself (the server list and the operator's settings live
// above it). Whoever counts or spares peers asks the published question: the descriptor reserve
// keeps their links, and every fair share counts each of them alone (ustd/claimants.h). Tables ask
// with their own lock held, so the question takes no lock a log line takes and writes no peer line.
// Any thread: a reader takes the published question as it stands.
#include <cstdint>
#include <functional>
#include <memory>

namespace ustd {

class PrivilegedPeers {
public:
    using Predicate = std::function<bool(uint32_t ip)>;  // ip: host order

    // Replaces the question (empty: no address is privileged).
    static void publish(Predicate privileged);
    // The question as published last (null before the first publish, or when withdrawn); kept
    // alive by the caller, so a table that asks about many addresses takes the lock once.
    static std::shared_ptr<const Predicate> snapshot();
};

}  // namespace ustd
