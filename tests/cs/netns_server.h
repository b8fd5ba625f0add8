#pragma once
// The real server program inside a namespace of a NetnsPair: started from its folder
// there (ready when it says so), stopped by SIGTERM with exit status 0, and the sqlite3 program
// on its data/data.db.
#include <gtest/gtest.h>

#include <string>

#include "diskmgr/crudini.h"
#include "netns_pair.h"
#include "orvandel/test_server.h"

namespace netns_test {

class NetnsServer : public orvtest::TestServer {
public:
    // `ns` is the namespace's name, read at each start: the pair is made in the test's SetUp.
    explicit NetnsServer(const std::string& ns) {
        options.own_network = false;
        options.before_exec = [&ns] { return NetnsPair::join(ns); };
    }

    void stop() { stop_cleanly(); }

    // The output, or "sqlite3 failed".
    std::string sqlite(const std::string& sql) {
        bool ok = false;
        const std::string out = diskmgr_test::run_command(
            "sqlite3 -batch " + diskmgr_test::shell_quote(dir.file("data/data.db")) + " " +
                diskmgr_test::shell_quote(sql),
            &ok);
        return ok ? out : "sqlite3 failed";
    }
};

}  // namespace netns_test
