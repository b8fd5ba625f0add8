#pragma once
// Network namespaces a test makes for itself: a server namespace and, where a peer needs one,
// a client namespace joined to it by a veth pair. Everything sent inside them (broadcasts too)
// stays there; both are removed when the object is dropped. Needs root and iproute2: make()
// says why it could not, and the test skips with that text.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diskmgr/crudini.h"

namespace netns_test {

class NetnsPair {
public:
    NetnsPair() = default;
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;
    ~NetnsPair() {
        for (const std::string& ns : made_) diskmgr_test::run_command("ip netns del " + ns);
    }

    // The server namespace alone, named after `tag` and this process; "" or why it failed.
    std::string make_server(const std::string& tag) {
        server = "orv" + tag + "s" + std::to_string(::getpid());
        if (!add(server)) return "network namespaces cannot be made here (needs root and iproute2)";
        return run("ip -n " + server + " link set lo up");
    }

    // Both namespaces and the veth pair: the server end holds server_cidr (e.g. "10.77.0.1/24"),
    // the client end has the given MAC and no address. "" or why it failed.
    std::string make_pair(const std::string& tag, const std::string& server_cidr, const std::string& client_mac) {
        std::string why = make_server(tag);
        if (!why.empty()) return why;
        client = "orv" + tag + "c" + std::to_string(::getpid());
        if (!add(client)) return "cannot make a second namespace";
        server_if = "ov" + tag + "s" + std::to_string(::getpid() % 100000);
        client_if = "ov" + tag + "c" + std::to_string(::getpid() % 100000);
        for (const std::string& s : {"ip link add " + server_if + " type veth peer name " + client_if,
                                     "ip link set " + server_if + " netns " + server,
                                     "ip link set " + client_if + " netns " + client,
                                     "ip -n " + server + " addr add " + server_cidr + " dev " + server_if,
                                     "ip -n " + server + " link set " + server_if + " up",
                                     "ip -n " + client + " link set " + client_if + " address " + client_mac,
                                     "ip -n " + client + " link set " + client_if + " up"}) {
            why = run(s);
            if (!why.empty()) return why;
        }
        return {};
    }

    // Runs fn on a thread that joined the namespace (the caller's own thread stays where it is);
    // false when the namespace could not be joined.
    static bool run_in(const std::string& ns, const std::function<void()>& fn) {
        bool joined = false;
        std::thread t([&] {
            if (!join(ns)) return;
            joined = true;
            fn();
        });
        t.join();
        return joined;
    }

    // Moves the calling thread (or a child before exec) into the namespace.
    static bool join(const std::string& ns) {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

    std::string server, client, server_if, client_if;

private:
    bool add(const std::string& ns) {
        bool ok = false;
        diskmgr_test::run_command("ip netns add " + ns, &ok);
        if (ok) made_.push_back(ns);
        return ok;
    }
    static std::string run(const std::string& cmd) {
        bool ok = false;
        diskmgr_test::run_command(cmd, &ok);
        return ok ? std::string() : "failed: " + cmd;
    }

    std::vector<std::string> made_;
};

}  // namespace netns_test
