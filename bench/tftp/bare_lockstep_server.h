#pragma once

#include <string>

namespace bench {

// The least a TFTP server can do for a lock-step client, as this bench's floor: read requests on
// a loopback port, each transfer on a thread of its own with a socket connected to its client,
// one send per block and a blocking receive for its ACK, every file of its folder read into
// memory at its start; no options, a block sent again only after a second of silence. What it
// costs a megabyte is what the kernel's UDP, its wake-ups and the machine's load cost, whatever
// the server does. Prints its port, then serves the files of `root` until standard input closes.
int serve_bare_lockstep(const std::string& root);

}  // namespace bench
