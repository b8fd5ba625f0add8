#pragma once
// The start every console end-to-end test shares: the real server program installed into a
// temp folder with a loopback config.xml on free ports and an orvandel.ini of the test's
// choosing, started and waited for until it reports ready and its console port answers, and its database read
// with the sqlite3 program. Tests add their own consoles (ConsoleCore) and checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lumisk_core/test_network_server.h"
#include "peers/console_standin.h"
#include "support/eventually.h"

namespace lumisk_test {

class ServerE2E : public ::testing::Test {
protected:
    static constexpr const char* kMainIni = "[Main]\nType=1\nConverType=0\n";

    // Installs the program and writes its configuration; call from SetUp.
    void install(const std::string& ini = kMainIni) {
        server_.options.listen_ip = "0.0.0.0";
        server_.options.config_xml = false;
        ASSERT_TRUE(server_.prepare());
        write_config(ini);
    }
    // orvandel.ini as given, and a config.xml on new free loopback ports.
    void write_config(const std::string& ini) {
        dir_.write("orvandel.ini", ini);
        ASSERT_TRUE(server_.write_config());
        console_port_ = server_.config.console_port;
    }
    // Starts the server and waits until it reports ready and its console port takes a connection.
    void start_server() {
        ASSERT_TRUE(server_.launch());
        ASSERT_TRUE(server_.wait_ready()) << "server not ready: " << dir_.read("server.out");
        if (support::eventually(
                [&] {
                    peers::ConsoleStandin probe;
                    probe.set_timeout_ms(200);
                    return probe.connect(console_port_);
                },
                std::chrono::seconds(60), std::chrono::milliseconds(100)))
            return;
        FAIL() << "server did not listen: " << dir_.read("server.out");
    }
    // The sqlite3 program's output for a statement on the server's data.db, without the last
    // line break.
    std::string sql(const std::string& statement) {
        const std::string command = "sqlite3 " + dir_.file("data/data.db") + " \"" + statement + "\" 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Polls until the statement gives `want` (the server stores on its own thread), 10 s at most.
    bool wait_sql(const std::string& statement, const std::string& want) {
        if (support::eventually([&] { return sql(statement) == want; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(100)))
            return true;
        ADD_FAILURE() << statement << " gave " << sql(statement) << ", wanted " << want;
        return false;
    }

    Server server_;
    orvtest::TempDir& dir_ = server_.dir;
    uint16_t console_port_ = 0;
};

}  // namespace lumisk_test
