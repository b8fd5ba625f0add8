/*
 * Gathers figures from the client registry, the agent service and the program's own file and hands
 * them to the data-server link as reports. The first two come through replaceable source
 * functions, and the process-wide instance plugs in the real services. Send results are dropped
 * and nothing is queued here, so a failed client count is followed only by the next period's fresh
 * one.
 */
#include "lsvs/Datareporthelper.h"

#include <strings.h>

#include "base/file_version.h"
#include "bc/ClientMgr.h"
#include "config/exe_location.h"
#include "clients/client_manager.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "ustd/clock.h"

namespace cybs::lsvs {

namespace {

std::vector<cs::ClientInfo> registry_clients() {
    std::vector<cs::ClientInfo> out;
    ClientManager::instance()->get_all_client_infor(out);
    return out;
}

BarBaseReportInfo agent_values() {
    BarBaseReportInfo info;
    cybs::client::ClientMgr* agents = cybs::client::ClientMgr::instance();
    info.login_text2 = agents->get_bc_text2();
    info.login_text3 = agents->get_bc_text3();
    info.bc_session_count = static_cast<uint32_t>(agents->get_bc_count());
    return info;
}

}  // namespace

Datareporthelper& Datareporthelper::instance() {
    // Allocated on first use and never deleted, so its destructor does not run at exit: stop() has
    // to end the thread.
    static Datareporthelper* helper =
        new Datareporthelper(Lsvservertcpmgr::instance(), Sources{registry_clients, agent_values});
    return *helper;
}

Datareporthelper::Datareporthelper(Lsvservertcpmgr& link, Sources sources)
    : link_(link), sources_(std::move(sources)) {}

Datareporthelper::~Datareporthelper() { thread_.stop(); }

bool Datareporthelper::init() {
    // The task handler is empty because the thread only serves the timer, which is not added when
    // the thread fails to start.
    if (!thread_.begin([](const Task&) {}, "data-report")) return false;
    thread_.add_timer(kValidReportTimer, kValidReportPeriod, [this](unsigned int id) {
        if (id == kValidReportTimer) report_bar_valid_info();
    });
    return true;
}

void Datareporthelper::stop() {
    thread_.kill_timer(kValidReportTimer);
    thread_.stop();
}

std::function<void(std::vector<cybs::dbcache::ReportBarAlarmInfo>&)> Datareporthelper::get_alarm_callback() {
    // Captures this, so the helper must outlive whoever holds the callback.
    return [this](std::vector<cybs::dbcache::ReportBarAlarmInfo>& records) { on_alarm_info(records); };
}

std::pair<uint32_t, uint32_t> Datareporthelper::count_clients(const std::vector<cs::ClientInfo>& clients,
                                                              uint32_t now_seconds) {
    uint32_t valid = 0;
    uint32_t recent = 0;
    for (const cs::ClientInfo& c : clients) {
        const uint32_t offline = c.machine_online_time;
        // One sign of life is enough: a record with the all-zero MAC still counts when either time
        // is set, and only one lacking all three is left out.
        if (strcasecmp(c.client_mac.text().c_str(), "000000000000") != 0 || offline != 0 || c.bc_online_time != 0) {
            ++valid;
        }
        // The test against now_seconds comes before the unsigned subtraction, which would wrap for
        // a time in the future. With now 1000000, a time of 395200 is 604800 seconds old and
        // counts; 395199 does not.
        if (offline != 0 && offline <= now_seconds && now_seconds - offline <= kRecentSeconds) ++recent;
    }
    return {valid, recent};
}

void Datareporthelper::report_bar_valid_info() {
    const std::vector<cs::ClientInfo> clients = sources_.clients ? sources_.clients() : std::vector<cs::ClientInfo>{};
    const auto [valid, recent] = count_clients(clients, static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000));
    const uint32_t record[3] = {0, valid, recent};
    static_cast<void>(link_.report_bar_valid_info(record));
}

void Datareporthelper::report_bar_base_info() {
    BarBaseReportInfo info = sources_.barclient ? sources_.barclient() : BarBaseReportInfo{};
    const std::string self = cybs::config::exe_dir() + "/" + cybs::config::exe_name();
    // These four fields are set whatever the source returned; only the two texts and the session
    // count come from it.
    info.product_version = base::get_product_version(self);
    info.file_version = base::get_file_version(self);
    info.reserved1.clear();
    info.reserved2.clear();
    static_cast<void>(link_.do_report_bar_base_info(info));
}

void Datareporthelper::on_alarm_info(std::vector<cybs::dbcache::ReportBarAlarmInfo>& records) {
    for (const cybs::dbcache::ReportBarAlarmInfo& r : records) static_cast<void>(link_.report_alarm_info(r));
}

}  // namespace cybs::lsvs
