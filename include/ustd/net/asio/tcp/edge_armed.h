#pragma once
// Links that stay armed: a listener's owner may ask that the links it accepts from now on be
// armed edge-triggered once, at the accept, and left armed, instead of one-shot and armed again
// after every round of callbacks. A link that answers one request at a time then costs no
// system call to arm per request. Every guarantee of the TCP pool (tcp_pool.h) holds for such
// links as for the others: the pool lets one worker at a time run a link's callbacks and hands
// the events that come meanwhile to that worker; the interest changes (a paused receive, bytes
// waiting to be written) still arm the link anew, a round cut short with bytes left asks the
// port for another round, and a peer's close that comes with its last bytes (one edge for both)
// is read in the round that reads them, so the link ends at once.
#include <cstdint>

namespace ustd::net::asio::tcp {

// Links the listener accepts from now on stay armed (a listener's links are armed one-shot until
// this is called); the listener is forgotten at its close. Any thread.
void keep_accepted_links_armed(uint32_t listening_id);

}  // namespace ustd::net::asio::tcp
