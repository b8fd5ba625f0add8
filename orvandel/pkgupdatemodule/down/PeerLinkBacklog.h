#pragma once
// The requests of the links the download module reads (the block server's listener, the links a
// download opens) that wait on any of its task threads: the block server's bind workers and each
// download task's thread. One backlog per link for all of them, so that one owner pauses and
// resumes it: a link that sends binds and downing binds at once is held to one limit, never read
// again by one backlog's resume while another's is full. Its peers are servers (ustd/claimants.h).
#include "net/link_backlog.h"

namespace down {

inline cy::net::LinkBacklog& peer_link_backlog() {
    // Never destroyed: links close while the process exits.
    static cy::net::LinkBacklog* backlog = new cy::net::LinkBacklog(ustd::Counting::kServers);
    return *backlog;
}

}  // namespace down
