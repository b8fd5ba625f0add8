#pragma once
// The periodic data report: every 30 minutes the number of client PCs known as real machines
// and of those reported offline in the last seven days; on the data-server link's request the
// bar base report; and one alarm report per adapter whenever the adapter watch reports. The
// reports go out through the data-server link, which adds the bar id.
//
// Threads: the valid-client report runs on the helper's own task thread, the bar base report
// on the link's task thread, the alarms on the adapter watch's thread. No lock of its own.
#include <cstdint>
#include <functional>
#include <vector>

#include "clients/client_info.h"
#include "lsvs/BarBaseReportInfo.h"
#include "net_check/ReportBarAlarmInfo.h"
#include "ustd/task_thread_impl.h"

namespace cybs::lsvs {

class Lsvservertcpmgr;

class Datareporthelper {
public:
    struct Task {};
    static constexpr uint32_t kValidReportTimer = 1;
    static constexpr uint32_t kValidReportPeriod = 1800000;
    static constexpr uint32_t kRecentSeconds = 604800;  // seven days

    // What the helper reads of the client services; each defaults to the process's service.
    struct Sources {
        std::function<std::vector<cs::ClientInfo>()> clients;  // the diskless client registry
        std::function<BarBaseReportInfo()> barclient;           // texts and count of the agent service
    };

    static Datareporthelper& instance();
    Datareporthelper(Lsvservertcpmgr& link, Sources sources);
    ~Datareporthelper();

    // Starts the task thread and the 30-minute report. Start-up thread, once.
    bool init();
    // Ends the 30-minute report: its timer is killed and the thread joined (a report under way
    // has gone out). Idempotent; harmless before init. Shut-down thread.
    void stop();
    // The adapter watch's callback. Any thread.
    std::function<void(std::vector<cybs::dbcache::ReportBarAlarmInfo>&)> get_alarm_callback();
    // Builds and sends the bar base report. Any thread (the link's timer 6).
    void report_bar_base_info();
    // Counts and sends the valid-client report. Any thread (the helper's timer).
    void report_bar_valid_info();
    void on_alarm_info(std::vector<cybs::dbcache::ReportBarAlarmInfo>& records);

    // (valid, recently used) among the records at the calendar time now_seconds.
    static std::pair<uint32_t, uint32_t> count_clients(const std::vector<cs::ClientInfo>& clients,
                                                       uint32_t now_seconds);

private:
    Lsvservertcpmgr& link_;
    Sources sources_;
    ustd::detail::TaskThreadImpl<Task> thread_;
};

}  // namespace cybs::lsvs
