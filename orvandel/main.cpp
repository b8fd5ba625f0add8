// Orvandel, the bar server: answers --version and --help (refusing any other argument), guards
// against a second instance, prepares crash dumps, runs the start-up table, waits for a stop
// signal with its heartbeat, and runs the shut-down steps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/module_path.h"
#include "base/path_util.h"
#include "config/Inicfghelper.h"
#include "platform/instance_lock.h"
#include "startup/CommandLine.h"
#include "startup/RunLoop.h"
#include "startup/ServerState.h"
#include "startup/StartupRunner.h"
#include "startup/StartupTable.h"
#include "ustd/exception_dump.h"
#include "ustd/log.h"

namespace {

constexpr const char* kInstanceMutexName = "{1E85A6B2-6444-4D18-9FA6-ED346E5B431A}";

// Ends the process at once, without static or singleton destructors: service threads may
// still be running and nothing of the server depends on destructors.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

// Where the single-instance lock and the heartbeat file live: ORVANDEL_LOCK_DIR when set (tests
// and side-by-side installations), else the machine-wide lock folder.
std::string lock_folder(const std::string& exe_dir) {
    const char* env = std::getenv("ORVANDEL_LOCK_DIR");
    if (env != nullptr && *env != '\0') return env;
    return platform::InstanceLock::default_folder(exe_dir);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the lock and the first log line: a question or a mistyped command starts no server.
    if (const std::optional<int> status = orvandel::answer_command_line(argc, argv)) return *status;

    // A closed console pipe or peer socket must not end the server: writes report the error.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string exe_dir = base::get_module_dir();
    const std::string exe_name = base::get_file_name(base::get_module_file_name());
    const std::string locks = lock_folder(exe_dir);

    // Held until the process ends.
    static platform::InstanceLock instance_lock;
    std::string reason;
    if (!instance_lock.acquire(locks, kInstanceMutexName, &reason)) {
        if (reason.find("already held") != std::string::npos) {
            USTD_LOG(ustd::log::kError, "已有澄屿大师服务器程序在运行");
        } else {
            USTD_LOG(ustd::log::kError, "single-instance lock failed: %s", reason.c_str());
        }
        end_process(1);
    }

    const std::string dump_dir = base::path_join(exe_dir, "dump");
    ::mkdir(dump_dir.c_str(), 0755);  // an existing folder or an error is ignored
    ExceptionDump::instance().install_exception_filter(dump_dir.c_str(), nullptr);

    static orvandel::ServerState state;
    static orvandel::StartupRunner runner(orvandel::make_startup_table(state),
                                          [] { return cybs::config::Inicfghelper::instance().get_type(); });
    using orvandel::Phase;
    const bool started = runner.run_phase(Phase::kConfig, "main") && runner.run_phase(Phase::kData, "main") &&
                         runner.run_phase(Phase::kPublish, "main") &&
                         runner.run_phase(Phase::kNet, "init_net_module") &&
                         runner.run_phase(Phase::kReports, "main");
    if (!started) {
        USTD_LOG(ustd::log::kShutdown, "start-up failed, the server ends");
        end_process(1);
    }

    orvandel::run_until_stopped(locks, exe_name);

    runner.run_phase(Phase::kStopNet, "uninit_net_module");
    runner.run_phase(Phase::kStopServices, "uninit_service_modules");
    runner.run_phase(Phase::kStopFinal, "main");
    USTD_LOG(ustd::log::kShutdown, "server stopped");
    end_process(0);
}
