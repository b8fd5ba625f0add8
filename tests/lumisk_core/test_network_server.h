#pragma once
// The real server program for console end-to-end tests, in the test's own network: the test
// process moves into a network namespace of its own before any thread starts (where permitted)
// and every program it starts stays in it, so consoles reach the server, and a restarted
// server, at the same loopback address; without the permission everything runs on the host's
// loopback on free ports. A console is started only once the server has reported READY=1 on
// its notify socket: a port that takes connections earlier may not be the server's yet.
#include <sched.h>

#include "orvandel/server_net.h"
#include "orvandel/test_server.h"

namespace lumisk_test {

// Call before main (a namespace-scope constant): later threads would not follow.
inline bool enter_own_network() {
    return ::unshare(CLONE_NEWNET) == 0 && orvtest::loopback_up();
}

// The server program in the test's folder and network, the output of every start in one
// server.out; SIGKILLed when dropped.
struct Server : orvtest::TestServer {
    Server() {
        options.own_network = false;
        options.append_output = true;
    }
    // SIGTERM and the wait for the end.
    bool terminate() { return stop(); }
    void kill() { process.kill(); }
};

}  // namespace lumisk_test
