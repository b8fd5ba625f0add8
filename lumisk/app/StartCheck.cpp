/*
 * Compares the addresses in the folder's two ini files with this machine's own and acts on a
 * mismatch. CheckUpdateFolder() only reads and judges; RunStartCheck() calls it and, on a failed
 * verdict, starts the fix-up program and turns the result into an exit status.
 */
#include "app/StartCheck.h"

#include <algorithm>

#include "app/ConsoleIni.h"
#include "platform/native_name.h"
#include "platform/spawn.h"
#include "ustd/log.h"

namespace lumisk::app {

StartCheckVerdict CheckUpdateFolder(const std::string& folder, const std::vector<std::string>& local_ips) {
    ServerIpList servers;
    servers.read_server_ip_list(folder + "/disklesscfg.ini");
    ConsoleIni ini;
    ini.read_console_ini(folder + "/orvandel.ini");
    StartCheckVerdict verdict;
    // Any other type passes here, before a single address is compared.
    if (ini.get_type() != 1) return verdict;
    std::vector<std::string> addresses{ini.get_main_server_ip(), ini.get_local_server_ip()};
    servers.get_server_ips(addresses);
    for (const std::string& address : addresses) {
        // Addresses are compared as text, so both sides must be written alike. The first one not
        // found ends the search; with an empty local_ips that is the first in the list.
        if (std::find(local_ips.begin(), local_ips.end(), address) == local_ips.end()) {
            verdict.pass = false;
            verdict.foreign_address = address;
            return verdict;
        }
    }
    return verdict;
}

StartCheckOutcome RunStartCheck(const std::string& folder, const std::string& fix_up_program,
                                const std::vector<std::string>& local_ips,
                                const std::function<void(const std::string& reason)>& show_error, pid_t* started) {
    const StartCheckVerdict verdict = CheckUpdateFolder(folder, local_ips);
    if (verdict.pass) return {};
    ustd::log::print(8, __FILE__, __LINE__, __func__, "服务端配置的地址[%s]不是本机地址，启动修复程序 %s",
                     verdict.foreign_address.c_str(), platform::log_name(fix_up_program).c_str());
    std::string reason;
    if (platform::spawn_detached(fix_up_program, {}, started, &reason, folder)) return {false, 0};
    ustd::log::print(32, __FILE__, __LINE__, __func__, "修复程序 %s 无法启动: %s",
                     platform::log_name(fix_up_program).c_str(), reason.c_str());
    // The failure is already logged, so a caller may leave show_error empty.
    if (show_error) show_error("无法启动修复程序 " + fix_up_program + ": " + reason);
    return {false, 1};
}

}  // namespace lumisk::app
