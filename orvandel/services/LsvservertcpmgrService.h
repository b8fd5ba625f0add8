#pragma once
// What the client agent service asks of the cloud data-server link (cybs::lsvs::Lsvservertcpmgr):
// send one package-click report. Installed with set() by the link; null until it is built
// (the report is then dropped). Any thread.
// Implemented by cybs::lsvs::Lsvservertcpmgr (lsvs/); any thread; set by the start-up step
// cybs::lsvs::Lsvservertcpmgr::start.
#include <cstdint>
#include <string>

#include "services/service_slot.h"

namespace cybs::lsvs {

// The body of the cloud's ReportPkgClick (0x13).
struct PkgClickReport {
    uint32_t bar_id = 0;
    uint32_t pkg_id = 0;
    uint32_t time = 0;  // seconds since 1970
    std::string client_text;
    std::string mac_text;
};

class LsvservertcpmgrService {
public:
    virtual ~LsvservertcpmgrService() = default;
    // Sends the report whether or not the link is up (a failure is the link's to log).
    virtual void send_pkg_click(const PkgClickReport& report) = 0;
    // The console request LoginIdc: mode 1 logs in with this account (connecting first when
    // needed), mode 2 drops the link and logs in again with it. password: lower-case hex text.
    virtual void do_login_server(const std::string& name, const std::string& password) {
        (void)name;
        (void)password;
    }
    virtual void relogin_server(const std::string& name, const std::string& password) {
        (void)name;
        (void)password;
    }
    // An alarm about a diskless disk server (kind 1: a network card slower than 1 Gbit/s) for the
    // cloud data server; time in seconds since 1970.
    virtual void report_alarm_info(uint32_t address, uint32_t kind, uint32_t time) {
        (void)address;
        (void)kind;
        (void)time;
    }
    // The console request RefreshPkgInfo: asks the cloud for the package stamp again.
    virtual void refresh_pkg_info() {}

    static LsvservertcpmgrService* get() { return cy::ServiceSlot<LsvservertcpmgrService>::get(); }
    static void set(LsvservertcpmgrService* s) { cy::ServiceSlot<LsvservertcpmgrService>::set(s); }
};

}  // namespace cybs::lsvs
