#pragma once
// Debian's ISC DHCP client, run once in a client namespace: it binds what a server offers and
// its script writes the bound values (new_ip_address=…, new_filename=…) to a file.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "diskmgr/crudini.h"
#include "orvandel/temp_dir.h"

namespace netns_test {

class DhclientRun {
public:
    ~DhclientRun() {
        // Once bound dhclient stays in the background: end it by its own pid file.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    static bool installed() {
        bool ok = false;
        diskmgr_test::run_command("command -v dhclient", &ok);
        return ok;
    }

    // One attempt on the interface of the namespace; the sorted new_* lines once bound, else "".
    std::string bind(const orvtest::TempDir& dir, const std::string& ns, const std::string& interface) {
        using diskmgr_test::shell_quote;
        const std::string result = dir.file("bound.env");
        dir.write("script.sh", "#!/bin/sh\ncase \"$reason\" in BOUND|REBOOT|RENEW) env | grep '^new_' | sort > " +
                                   shell_quote(result) + ".tmp && mv " + shell_quote(result) + ".tmp " +
                                   shell_quote(result) + ";; esac\nexit 0\n");
        ::chmod(dir.file("script.sh").c_str(), 0755);
        dir.write("dhclient.conf", "timeout 20;\nretry 1;\ninitial-interval 1;\n"
                                   "request subnet-mask, routers, domain-name-servers;\n");
        bool ok = false;
        // -1: one attempt; once bound dhclient goes to the background and this command returns.
        diskmgr_test::run_command("timeout 30 ip netns exec " + ns + " dhclient -1 -4 -cf " +
                                      shell_quote(dir.file("dhclient.conf")) + " -sf " +
                                      shell_quote(dir.file("script.sh")) + " -lf " + shell_quote(dir.file("leases")) +
                                      " -pf " + shell_quote(dir.file("pid")) + " " + interface,
                                  &ok);
        std::ifstream pid_file(dir.file("pid"));
        pid_file >> pid_;
        if (!ok) return {};
        std::ifstream in(result);
        std::stringstream env;
        env << in.rdbuf();
        return env.str();
    }

private:
    pid_t pid_ = 0;
};

}  // namespace netns_test
