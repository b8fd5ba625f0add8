// The reports the data-server link sends to the cloud: each body starts with the bar id, read
// from the bar base record when the report is built. Nothing is queued or retried.
#include "common/CDPInfo.h"
#include "lsvs/Lsvservertcpmgr.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::lsvs {

namespace ls = pkt::lsvsbsibs;

// The two reserved texts fill slots 2 and 3 in the order reserved1, reserved2, while the log line
// prints them the other way round, so a log entry does not show the wire order.
bool Lsvservertcpmgr::do_report_bar_base_info(const BarBaseReportInfo& record) {
    USTD_LOG(ustd::log::kInfo, "do report bar base info:%u, %s, %s", record.bc_session_count,
             record.reserved2.c_str(), record.reserved1.c_str());
    ls::Packet<ls::ReportBaseInfo, ls::kReportBaseInfo> p;
    p.bar_id = store_->get_bar_id();
    p.texts[0] = record.product_version;
    p.texts[1] = record.file_version;
    p.texts[2] = record.reserved1;
    p.texts[3] = record.reserved2;
    p.texts[4] = record.login_text2;
    p.texts[5] = record.login_text3;
    p.value = record.bc_session_count;
    return send_packet(p);
}

// The bar id travels in its own field here, so all six values are the caller's and keep their
// positions. The array reference makes the compiler refuse a record of another length.
bool Lsvservertcpmgr::report_pkg_down_info(const uint32_t (&record)[6]) {
    ls::Packet<ls::ReportDownLoadInfo, ls::kReportDownLoadInfo> p;
    p.bar_id = store_->get_bar_id();
    for (int i = 0; i < 6; ++i) p.values[i] = record[i];
    return send_packet(p);
}

bool Lsvservertcpmgr::report_pkg_link_info(const std::vector<PkgLinkRecord>& links, uint32_t pkg_id,
                                           uint32_t version, uint32_t prepare_ms, uint32_t download_ms,
                                           uint32_t received_kib) {
    // The second upload switch gates this report; the first one gates do_report_upload_speed_info.
    // A switched-off report returns false just as a failed send does, so the result alone does not
    // tell them apart.
    if (!store_->get_upload_switches().second) return false;
    ls::Packet<ls::P2pUploadDowningInfo, ls::kP2pUploadDowningInfo> p;
    // On the wire the download time comes before the preparation time.
    const uint32_t values[6] = {store_->get_bar_id(), pkg_id, version, download_ms, prepare_ms, received_kib};
    for (int i = 0; i < 6; ++i) p.values[i] = values[i];
    p.records.reserve(links.size());
    for (const PkgLinkRecord& link : links) {
        ls::SixU32 r;
        for (int i = 0; i < 4; ++i) r.values[i] = link.values[i];
        // A count of 5368709120 bytes (5 GiB) becomes 1 in slot 4 and 1073741824 in slot 5, so
        // counts of 4 GiB and more survive the split into 32-bit values.
        r.values[4] = static_cast<uint32_t>(link.bytes >> 32);  // the u64 in network order
        r.values[5] = static_cast<uint32_t>(link.bytes & 0xFFFFFFFFu);
        p.records.push_back(r);
    }
    return send_packet(p);
}

bool Lsvservertcpmgr::report_pkg_dp_info(const std::shared_ptr<CDPInfo>& record) {
    // An empty pointer is refused before any field is read, with the same false as a failed send.
    if (!record) return false;
    ls::Packet<ls::ReportPkgDPInfo, ls::kReportPkgDPInfo> p;
    p.bar_id = store_->get_bar_id();
    p.values[0] = record->pkg_id;
    p.values[1] = record->online_time;
    p.values[2] = record->start_time;
    p.text1 = record->client_text;
    p.text2 = record->client_mac;
    return send_packet(p);
}

bool Lsvservertcpmgr::report_alarm_info(const cybs::dbcache::ReportBarAlarmInfo& record) {
    ls::Packet<ls::ReportAlarmInfo, ls::kReportAlarmInfo> p;
    p.bar_id = store_->get_bar_id();
    // The cloud reads the record's first, third and second numbers in this order (the codec
    // writes them so); the link speed, the fourth, is not sent.
    p.alarm_first = record.ip;
    p.alarm_second = record.word2;
    p.alarm_third = record.word3;
    return send_packet(p);
}

void Lsvservertcpmgr::report_alarm_info(uint32_t address, uint32_t kind, uint32_t time) {
    cybs::dbcache::ReportBarAlarmInfo record;
    record.ip = address;
    record.word2 = kind;
    record.word3 = time;
    // The record argument selects the overload that sends. The service interface returns nothing,
    // so the result ends here.
    static_cast<void>(report_alarm_info(record));
}

bool Lsvservertcpmgr::report_bar_valid_info(const uint32_t (&record)[3]) {
    ls::Packet<ls::ReportBarValidInfo, ls::kReportBarValidInfo> p;
    // Slot 0 carries the stored bar id. record[0] is not read, so a caller's value there never
    // reaches the cloud.
    p.record.v0 = store_->get_bar_id();
    p.record.v1 = record[1];
    p.record.v2 = record[2];
    return send_packet(p);
}

bool Lsvservertcpmgr::do_report_upload_speed_info() {
    if (!store_->get_upload_switches().first) return false;
    const auto [highest, limit] = hooks_.upload_speed ? hooks_.upload_speed() : std::pair<uint32_t, uint32_t>{0, 0};
    ls::Packet<ls::P2pUploadSpeedInfo, ls::kP2pUploadSpeedInfo> p;
    p.record.v0 = store_->get_bar_id();
    p.record.v1 = highest;
    p.record.v2 = limit;
    return send_packet(p);
}

bool Lsvservertcpmgr::do_report_local_game_option_time(uint32_t flag) {
    ls::Packet<ls::ReportLocalGameOptionTime, ls::kReportLocalGameOptionTime> p;
    p.bar_id = store_->get_bar_id();
    {
        // The guard ends before send_packet: a failed send runs the close handling on this thread,
        // and the link's counters need this same non-recursive mutex.
        std::lock_guard<std::mutex> guard(state_lock_);
        p.option_time = game_option_stamp_;
    }
    p.zero = flag;
    return send_packet(p);
}

bool Lsvservertcpmgr::on_game_option_notice(uint32_t stamp) {
    {
        // The stamp is stored first because the report reads game_option_stamp_ itself. The guard
        // must end before that call, which locks the mutex again. If sending fails, the stamp
        // stays stored for the next such report.
        std::lock_guard<std::mutex> guard(state_lock_);
        game_option_stamp_ = stamp;
    }
    return do_report_local_game_option_time(1);
}

void Lsvservertcpmgr::send_pkg_click(const PkgClickReport& report) {
    ls::Packet<ls::ReportPkgClick, ls::kReportPkgClick> p;
    // Unlike the other reports, this one takes the bar id from the caller's record, not from the
    // store.
    p.bar_id = report.bar_id;
    p.pkg_id = report.pkg_id;
    p.time = report.time;
    p.text1 = report.client_text;
    p.text2 = report.mac_text;
    static_cast<void>(send_packet(p));
}

}  // namespace cybs::lsvs
