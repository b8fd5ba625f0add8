#pragma once
// The real server program in a temporary folder of its own, as the end-to-end tests run it:
// TestServer prepares the folder (the program, a config.xml of free ports on the server's own
// loopback address, its orvandel.ini and the other files a test asks for), starts the program
// with a notify socket of its own and waits for its READY, and stops it; its ports, files,
// output and data.db (through sqlite3) are at hand. TwoServers runs a main server and a
// secondary side by side in one network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_config.h"
#include "server_net.h"
#include "server_process.h"
#include "support/eventually.h"
#include "temp_dir.h"

namespace orvtest {

// A file of the tests' data folder as it is.
inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// sqlite3's output for `sql` on the database of the program installed in `dir` (data/data.db),
// after "sqlite3 failed: " when it failed.
// The level ("Info", "Warning", ...) of the first line of a server's output that holds `text`;
// empty when none does. Lines read "[time]|[thread]|[level]|[file:line]|[function]|text".
inline std::string log_level_of(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return "";
    const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    size_t field = begin;
    for (int i = 0; i < 2 && field != std::string::npos; ++i) field = log.find("|[", field + 1);
    if (field == std::string::npos || field > at) return "";
    const size_t end = log.find(']', field + 2);
    return end == std::string::npos || end > at ? "" : log.substr(field + 2, end - field - 2);
}

inline std::string run_sqlite(const TempDir& dir, const std::string& sql) {
    dir.write("q.sql", sql + "\n");
    const std::string cmd = "sqlite3 -batch '" + dir.file("data/data.db") + "' < '" + dir.file("q.sql") + "' > '" +
                            dir.file("q.out") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return (rc == 0 ? "" : "sqlite3 failed: ") + dir.read("q.out");
}

// A test server's orvandel.ini: its role and addresses. An empty field (or a negative number)
// is left out, so the server's own default holds.
struct ServerIni {
    int type = 1;                // [Main] Type: 1 main server, 0 secondary
    int enable_server = -1;      // [Main] EnableServer: the boot services' bits
    std::string local_ip{};      // [Main] LocalServerIp
    std::string main_ip{};       // [Main] MainServerIp
    uint16_t ds_port = 0;        // [Main] Dslistenport
    bool own_ds_port = false;    // a free Dslistenport: the fixed one would meet another server's
    std::string sections{};      // whole sections after [Main], e.g. [Drives]
    std::string keep_free_mb{};  // [Disk] KeepFreeMB
    std::string bind_address{};  // [Peers] BindAddress
    std::string allow{};         // [Peers] Allow

    std::string text() const {
        std::string out = "[Main]\nType=" + std::to_string(type) + "\n";
        if (enable_server >= 0) out += "EnableServer=" + std::to_string(enable_server) + "\n";
        out += "ConverType=0\n";
        if (!local_ip.empty()) out += "LocalServerIp=" + local_ip + "\n";
        if (!main_ip.empty()) out += "MainServerIp=" + main_ip + "\n";
        if (ds_port != 0) out += "Dslistenport=" + std::to_string(ds_port) + "\n";
        if (own_ds_port) out += "Dslistenport=" + std::to_string(free_loopback_port()) + "\n";
        out += sections;
        if (!keep_free_mb.empty()) out += "[Disk]\nKeepFreeMB=" + keep_free_mb + "\n";
        if (!bind_address.empty() || !allow.empty()) out += "[Peers]\n";
        if (!bind_address.empty()) out += "BindAddress=" + bind_address + "\n";
        if (!allow.empty()) out += "Allow=" + allow + "\n";
        return out;
    }
};

// What one test's server needs beyond the defaults; prepare() writes the folder from it.
struct TestServerOptions {
    bool config_xml = true;               // false: no config.xml, the program's own defaults
    std::string listen_ip = "127.0.0.1";  // config.xml's listeners: the server's 127.0.0.x, or 0.0.0.0
    std::string config_sections{};        // whole sections added to config.xml
    // config.xml's cloud ports (ibgs_udp_port, globalp2p_regsvr_port, globalp2p_session_port):
    // those of the test's stand-ins; 0 keeps a free one.
    uint16_t gateway_port = 0;
    uint16_t register_port = 0;
    uint16_t session_port = 0;
    std::optional<ServerIni> ini{};  // orvandel.ini; none is written without it
    // ControlServer.ini with a free port for every diskless-side listener: their fixed ports
    // would meet when several servers share one network.
    bool free_control_ports = false;
    bool own_network = true;     // false: the program stays in the test's network namespace
    bool append_output = false;  // each start's output goes after the last one's in the log
    // Runs in the child before the program (see ServerProcess::set_before_exec); read at each start.
    std::function<bool()> before_exec{};
};

// The network library's line for a socket that could not bind its address.
inline constexpr const char* kBindFailure = "socket return INVALID_SOCKET";

// One server program in its own folder. Its parts are public: tests read the ports in config,
// write more files into dir and signal process directly where that is what they check.
struct TestServer {
    TestServerOptions options;
    TempDir dir;
    LoopbackConfig config;
    std::unique_ptr<NotifySocket> notify;  // the last start's
    ServerProcess process;
    std::string out = "server.out";  // the last start's output file in dir
    std::string last_name = "server";  // the last start's name
    int starts = 0;
    // The ports of the program's listeners this object chose, in the files it wrote: a start that
    // loses one of them to another program is made again on a fresh one (see wait_ready).
    std::set<uint16_t> chosen_ports;
    // Starts of one launch at most, the first included, while a chosen port is taken each time.
    static constexpr int kStartAttempts = 5;

    // Puts the program into the folder and writes config.xml (every port free), orvandel.ini and
    // ControlServer.ini as the options say; false when a step failed.
    bool prepare() {
        if (!ServerProcess::install(dir.path()) || (options.config_xml && !write_config())) return false;
        if (options.ini) {
            dir.write("orvandel.ini", options.ini->text());
            if (options.ini->own_ds_port) note_chosen_ports("orvandel.ini");
        }
        if (options.free_control_ports) {
            std::string ports = "[Ports]\n";
            for (const std::string& key : control_port_keys()) {
                ports += key + "=" + std::to_string(free_loopback_port()) + "\n";
            }
            dir.write("ControlServer.ini", ports);
            note_chosen_ports("ControlServer.ini");
        }
        process.set_own_network(options.own_network);
        process.set_append_output(options.append_output);
        return true;
    }

    // A config.xml on new free ports (with the options' listen address, sections and cloud ports).
    bool write_config() {
        if (!make_loopback_config(config, options.listen_ip, options.config_sections) ||
            (options.gateway_port != 0 && !set_config_port(config, "ibgs_udp_port", options.gateway_port)) ||
            (options.register_port != 0 &&
             !set_config_port(config, "globalp2p_regsvr_port", options.register_port)) ||
            (options.session_port != 0 &&
             !set_config_port(config, "globalp2p_session_port", options.session_port))) {
            return false;
        }
        dir.write("config.xml", config.xml);
        note_chosen_ports("config.xml");
        return true;
    }

    // ControlServer.ini's ports, which free_control_ports chooses.
    static const std::vector<std::string>& control_port_keys() {
        static const std::vector<std::string> keys{"UploaderPort", "DisklessPort", "CommonUdpPort",
                                                   "DiskServerPort", "DiskServerPort2", "ToolPort",
                                                   "CsPort", "DhcpPort", "DhcpClientPort", "TftpPort"};
        return keys;
    }

    // The files of dir this object may choose ports in, with the keys of the program's listeners.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& listener_port_files() {
        static const std::vector<std::pair<std::string, std::vector<std::string>>> files{
            {"config.xml", config_listener_keys()},
            {"orvandel.ini", {"Dslistenport"}},
            {"ControlServer.ini", control_port_keys()}};
        return files;
    }

    // Records the listeners' ports in the file `file` of dir (just written) as chosen by this object.
    void note_chosen_ports(const std::string& file) {
        const std::string text = dir.read(file);
        for (const auto& [written, keys] : listener_port_files()) {
            if (written != file) continue;
            for (const std::string& key : keys) {
                if (const uint16_t port = port_in(text, key)) chosen_ports.insert(port);
            }
        }
    }

    // Puts a fresh free port in place of every chosen port in dir's files that someone holds now
    // (in the test thread's network: the program's, unless it went to another), also where a
    // test rewrote the file since (a port the test put there itself stays), and into config;
    // true when one was moved.
    bool move_taken_chosen_ports() {
        bool moved = false;
        for (const auto& [file, keys] : listener_port_files()) {
            std::string text = dir.read(file);
            bool changed = false;
            for (const std::string& key : keys) {
                const uint16_t port = port_in(text, key);
                if (port == 0 || chosen_ports.count(port) == 0 || port_free(port)) continue;
                const uint16_t fresh = free_loopback_port();
                if (fresh == 0) return false;
                chosen_ports.insert(fresh);
                replace_port_in(text, key, fresh);
                if (file == "config.xml") set_config_port(config, key, fresh);
                changed = true;
            }
            if (changed) dir.write(file, text);
            moved = moved || changed;
        }
        return moved;
    }

    // Whether the last start ended after one of its listeners could not bind its port.
    bool lost_a_port() const {
        return process.ended() && log().find(kBindFailure) != std::string::npos;
    }

    std::string sqlite(const std::string& sql) const { return run_sqlite(dir, sql); }
    // The output of the last start.
    std::string log() const { return dir.read(out); }
    // Polls the program's output for `text`, at most about `seconds`.
    bool log_shows(const std::string& text, int seconds = 60) const {
        return support::eventually([&] { return log().find(text) != std::string::npos; }, std::chrono::seconds(seconds),
                                   std::chrono::milliseconds(100));
    }

    // Starts the program without waiting for it: output to <name>.out, a notify socket of this
    // start's own (a restarted server's READY is not the first one's). A server still running
    // from an earlier start is killed first.
    bool launch(const std::string& name = "server") {
        process.kill();
        last_name = name;
        out = name + ".out";
        notify = std::make_unique<NotifySocket>(dir.file(name + std::to_string(++starts) + ".sock"));
        if (!notify->ok()) return false;
        process.set_before_exec(options.before_exec);
        return process.start(dir.path(), notify->path(), out);
    }

    // Waits for the last start's READY (each start within `timeout_ms`). A start that ended
    // because a port this object chose was taken is made again, with fresh ports in place of the
    // taken ones, up to kStartAttempts starts in all: in a network the program shares (one the
    // test made, or the machine's where no namespace may be made) another program may bind a
    // port between its choice and the program's start. The test reads the ports from config
    // after the start.
    bool wait_ready(int timeout_ms = kServerStartTimeoutMs) {
        for (int attempt = 1; notify; ++attempt) {
            if (wait_ready_once(timeout_ms)) return true;
            if (attempt >= kStartAttempts || !lost_a_port() || !move_taken_chosen_ports()) return false;
            std::fprintf(stderr, "test server in %s: a chosen port was taken before the program bound it; "
                                 "started again on fresh ports\n", dir.path().c_str());
            if (!launch(last_name)) return false;
        }
        return false;
    }

    // Waits for the last start's READY; false when the program ended first or it did not come
    // within `timeout_ms`. The ended program is left to be waited for.
    bool wait_ready_once(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (notify->receive(static_cast<int>(std::min<int64_t>(left.count(), 500))).find("READY=1") !=
                std::string::npos) {
                return true;
            }
            if (process.ended()) return notify->receive(0).find("READY=1") != std::string::npos;
        }
    }

    // Waits for the last start's READY; false when the program ended first (with its exit
    // status in `status`) or neither came in time. Never starts again: the tests that call it
    // look at how a start ends, a port taken on purpose among them.
    bool wait_ready_or_exit(int& status) {
        for (int waited = 0; waited < kServerStartTimeoutMs; waited += 500) {
            if (notify->receive(500).find("READY=1") != std::string::npos) return true;
            if (process.wait_exit(0, status)) return false;
        }
        return false;
    }

    // Starts the program and waits for its READY.
    void start(const std::string& name = "server") {
        ASSERT_TRUE(launch(name)) << log();
        ASSERT_TRUE(wait_ready()) << log();
    }

    // Starts the program with rows already in its database (PCs, free slots), as a server finds
    // them after an operator entered them: a first start ("first") makes the database, the rows
    // go in while the program is stopped, and the second start (`name`) reads them.
    void start_with_rows(const std::string& sql, const std::string& name = "second") {
        ASSERT_NO_FATAL_FAILURE(start("first"));
        ASSERT_NO_FATAL_FAILURE(stop_cleanly());
        ASSERT_EQ(sqlite(sql), "");
        ASSERT_NO_FATAL_FAILURE(start(name));
    }

    // Starts the program in the network namespace of `first`, which runs in one of its own: the
    // two reach each other on loopback.
    void start_beside(const TestServer& first) {
        const pid_t first_pid = first.process.pid();
        options.before_exec = [first_pid] {
            const int ns =
                ::open(("/proc/" + std::to_string(first_pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return true;  // no namespace of its own: the same network already
            const bool ok = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            return ok;
        };
        start();
    }

    // SIGTERM and the wait for the end; true when it ended (or never ran), with its exit status
    // in `status` when given.
    bool stop(int* status = nullptr) {
        if (process.pid() <= 0) return true;
        process.signal(SIGTERM);
        int ended = -1;
        const bool done = process.wait_exit(kServerStopTimeoutMs, ended);
        if (status != nullptr) *status = ended;
        return done;
    }

    // stop() that must end the program with status 0; nothing when it is not running.
    void stop_cleanly() {
        if (process.pid() <= 0) return;
        int status = -1;
        ASSERT_TRUE(stop(&status));
        EXPECT_EQ(status, 0) << log();
    }
};

// A main server (Type 1) and a secondary (Type 0), each in its own folder; the main server is
// started first in a network namespace of its own, and the test thread and the secondary join
// it. The tests set the servers' options and call prepare() on both before the start.
template <class Server = TestServer>
class TwoServers : public ::testing::Test {
protected:
    // The orvandel.ini of a server beside the other one: its own address to listen and link
    // from, the main server's address, and no disk margin (the test drives share the machine's disk).
    static ServerIni beside(int type, const std::string& local_ip, const std::string& main_ip,
                            const std::string& allow) {
        return ServerIni{.type = type,
                         .local_ip = local_ip,
                         .main_ip = main_ip,
                         .own_ds_port = type != 1,
                         .keep_free_mb = "0",
                         .bind_address = local_ip,
                         .allow = allow};
    }

    void TearDown() override {
        secondary_.stop();
        main_.stop();
        net_.leave();
    }

    // The main server; the test thread joins its network namespace.
    void start_main() {
        main_.start();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(net_.join(main_.process.pid()));
    }

    // The main server first; the test and the secondary join its network namespace.
    void start_both() {
        start_main();
        if (HasFatalFailure()) return;
        secondary_.start_beside(main_);
    }

    Server main_;
    Server secondary_;
    ServerNet net_;
};

}  // namespace orvtest
