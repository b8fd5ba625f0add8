// Remote view end to end: the page's command goes through the real server to the client PC's
// monitor (the stand-in), whose answer comes back to the console, which starts the viewer
// program (a stub that records its argument vector). The viewers are tracked as processes: a
// second view only finds the running one; control closes the view and asks again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dispatch/PktProcessHelper.h"
#include "barserver/Tcppktmgr.h"
#include "bmbs/bmbs_packet_io.h"
#include "client/ClientCommands.h"
#include "client/RestorePointDialogsQt.h"
#include "client/TcppktmgrClientRequests.h"
#include "client_fakes.h"
#include "datamgr/PkgProgressStore.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/test_network_server.h"
#include "peers/console_standin.h"
#include "peers/monitor_standin.h"
#include "support/eventually.h"

namespace {

using namespace lumisk::client;

// A console core whose dispatcher starts the viewer program.
struct ViewerCore {
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    lumisk_test::WaitingNotifier notes{model};
    cy::bv::BsbvProxySink sink{cy::bv::BsbvProxy::instance()};
    cy::bv::ProgramViewerLauncher viewer;
    cy::bv::PktProcessHelper dispatcher{model, progress, notes, sink, viewer};
    cy::bv::Tcppktmgr manager{model, notes, dispatcher, cy::bv::BsbvProxy::instance()};
    bool start(uint16_t port) {
        if (!ustd::net::asio::tcp_init()) return false;
        model.set_server_address("127.0.0.1", "");
        manager.set_settings({port, "0.0.0.0"});
        if (!manager.start_module()) return false;
        manager.reconnect(true);
        return true;
    }
    ~ViewerCore() { manager.stop_module(); }
};

using support::eventually;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ClientRemoteView, viewer_started_with_the_monitors_answer) {
    lumisk_test::Server server;
    server.options.listen_ip = "0.0.0.0";
    server.options.ini = orvtest::ServerIni{};
    ASSERT_TRUE(server.prepare());
    orvtest::TempDir& dir = server.dir;
    const orvtest::LoopbackConfig& config = server.config;
    // The stub viewer: records its arguments, then waits to be closed.
    const std::string stub = dir.file("viewer.sh");
    dir.write("viewer.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + dir.file("argv") + ".$$\"\nexec sleep 60\n");
    ASSERT_EQ(::chmod(stub.c_str(), 0700), 0);
    ASSERT_TRUE(server.launch());
    ASSERT_TRUE(server.wait_ready()) << dir.read("server.out");
    ASSERT_TRUE(eventually([&] {
        peers::ConsoleStandin probe;
        probe.set_timeout_ms(200);
        return probe.connect(config.console_port);
    })) << dir.read("server.out");

    peers::MonitorStandin monitor;
    ASSERT_TRUE(monitor.connect(config.bm_port, "127.0.0.3"));
    ASSERT_TRUE(monitor.send_login());
    std::vector<char> packet;
    ASSERT_TRUE(monitor.read_packet(packet));

    ViewerCore console;
    console.viewer.set_program(stub);
    ASSERT_TRUE(console.start(config.console_port));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir.read("server.out");
    TcppktmgrClientRequests requests(console.manager);
    LauncherRemoteViewers viewers(console.viewer);
    lumisk_test::ScriptedPrompt prompt;
    lumisk_test::RecordedBus bus;
    lumisk_test::ScriptedDialogs dialogs;
    ClientCommands commands(console.model, requests, prompt, bus, dialogs, viewers);
    const uint32_t pc = 0x7F000003;
    const std::vector<SelectedRow> row = {{pc, "PC", "127.0.0.3"}};

    auto answer_query = [&](uint32_t expected_mode) {
        std::vector<char> q;
        do {
            ASSERT_TRUE(monitor.read_packet(q)) << dir.read("server.out");
        } while (peers::MonitorStandin::cmd_of(q) != pkt::bmbs::kQuerySessionInfo);
        ASSERT_EQ(peers::MonitorStandin::body_u32(q, 4), expected_mode);
        ASSERT_TRUE(monitor.send_session_answer("vnc-pass", 0, peers::MonitorStandin::body_u32(q, 0), expected_mode));
    };
    commands.Remote(row, 1);
    answer_query(1);
    ASSERT_TRUE(eventually([&] { return viewers.running(pc, 1); })) << dir.read("server.out");
    std::string argv;
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind("argv.", 0) == 0) argv = read_file(entry.path().string());
        }
        return argv.find("-viewonly=yes") != std::string::npos;
    }));
    EXPECT_EQ(argv, "-host=127.0.0.3\n-port=51818\n-password=vnc-pass\n-viewonly=yes\n");

    commands.Remote(row, 1);  // already open: nothing is asked
    commands.Remote(row, 0);  // control: the view is closed and a control session asked for
    answer_query(0);
    EXPECT_FALSE(viewers.running(pc, 1));
    ASSERT_TRUE(eventually([&] { return viewers.running(pc, 0); }));
    viewers.close(pc, 0);
}

}  // namespace
