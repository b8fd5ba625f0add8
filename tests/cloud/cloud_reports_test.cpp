// Every report of the data-server link against bytes written by hand, also as the data reporter
// sends its alarms and bar base report: head words 0 and 1 are 0, the body starts with the bar id
// of the bar base record, fields in the order the cloud reads.
#include <gtest/gtest.h>

#include "base/file_version.h"
#include "cloud/cloud_fakes.h"
#include "common/CDPInfo.h"
#include "config/exe_location.h"
#include "lsvs/Datareporthelper.h"
#include "lsvs/Lsvservertcpmgr.h"

namespace {

using cybs::lsvs::Lsvservertcpmgr;

using cloudtest::hex;

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto transport = std::make_unique<cloudtest::FakeTransport>();
        auto store = std::make_unique<cloudtest::FakeStore>();
        transport_ = transport.get();
        store_ = store.get();
        store_->base.bar_id = 0x01020304;
        transport_->link = 5;
        Lsvservertcpmgr::Hooks hooks;
        hooks.upload_speed = [] { return std::pair<uint32_t, uint32_t>{5000, 8000}; };
        mgr_ = std::make_unique<Lsvservertcpmgr>(std::move(transport), std::move(store), hooks);
    }
    std::vector<char> last() { return transport_->sent.empty() ? std::vector<char>{} : transport_->sent.back(); }

    cloudtest::FakeTransport* transport_ = nullptr;
    cloudtest::FakeStore* store_ = nullptr;
    std::unique_ptr<Lsvservertcpmgr> mgr_;
};

TEST_F(ReportTest, bar_base_info) {
    cybs::lsvs::BarBaseReportInfo r;
    r.product_version = "1.0";
    r.file_version = "1.1";
    r.login_text2 = "t2";
    r.login_text3 = "t3";
    r.bc_session_count = 5;
    ASSERT_TRUE(mgr_->do_report_bar_base_info(r));
    EXPECT_EQ(last(), hex("00000000 00000000 0000000e 0000003a 01020304"
                          "00000003 312e30 00000003 312e31 00000000 00000000 00000002 7432 00000002 7433"
                          "00000005"));
}

TEST_F(ReportTest, pkg_down_info) {
    const uint32_t record[6] = {10001, 3, 1, 2, 3, 4};
    ASSERT_TRUE(mgr_->report_pkg_down_info(record));
    EXPECT_EQ(last(), hex("00000000 00000000 0000000f 0000002c 01020304 00002711 00000003 00000001 00000002"
                          "00000003 00000004"));
}

TEST_F(ReportTest, pkg_dp_info_and_empty_record) {
    auto s = std::make_shared<CDPInfo>();
    s->pkg_id = 10001;
    s->online_time = 15;
    s->start_time = 0x65000000;
    s->client_text = "pc01";
    s->client_mac = "AABBCCDDEEFF";
    ASSERT_TRUE(mgr_->report_pkg_dp_info(s));
    EXPECT_EQ(last(), hex("00000000 00000000 00000010 00000038 01020304 00002711 0000000f 65000000"
                          "00000004 70633031 0000000c 414142424343444445454646"));
    const size_t sent = transport_->sent.size();
    EXPECT_FALSE(mgr_->report_pkg_dp_info(nullptr));
    EXPECT_EQ(transport_->sent.size(), sent);
}

// The record's first, third and second numbers, in this order; the link speed is not sent. The
// diskless services' record {value, 1, time} goes out as value, time, 1.
TEST_F(ReportTest, alarm_info) {
    ASSERT_TRUE(mgr_->report_alarm_info({0x0A000001, 1, 0x65000000, 1000}));
    EXPECT_EQ(last(), hex("00000000 00000000 00000011 00000020 01020304 0a000001 65000000 00000001"));
}

// The data reporter: a list of three adapter records gives three alarm reports in list order;
// its bar base report carries the agent service's texts and count, this program's versions and
// two empty texts.
TEST_F(ReportTest, data_reporter_alarm_fan_out_and_bar_base_report) {
    cybs::lsvs::Datareporthelper::Sources sources;
    sources.clients = [] { return std::vector<cs::ClientInfo>{}; };
    sources.barclient = [] {
        cybs::lsvs::BarBaseReportInfo info;
        info.reserved1 = "not sent";
        info.login_text2 = "t2";
        info.login_text3 = "t3";
        info.bc_session_count = 5;
        return info;
    };
    cybs::lsvs::Datareporthelper reporter(*mgr_, sources);
    std::vector<cybs::dbcache::ReportBarAlarmInfo> adapters = {
        {0x0A000001, 0, 0, 100000000}, {0x0A000002, 0, 0, 1000000000}, {0xFFFFFFFF, 0, 0, 0}};
    reporter.get_alarm_callback()(adapters);
    ASSERT_EQ(transport_->sent.size(), 3u);
    EXPECT_EQ(transport_->sent[0], hex("00000000 00000000 00000011 00000020 01020304 0a000001 00000000 00000000"));
    EXPECT_EQ(transport_->sent[1], hex("00000000 00000000 00000011 00000020 01020304 0a000002 00000000 00000000"));
    EXPECT_EQ(transport_->sent[2], hex("00000000 00000000 00000011 00000020 01020304 ffffffff 00000000 00000000"));

    reporter.report_bar_base_info();
    const std::string self = cybs::config::exe_dir() + "/" + cybs::config::exe_name();
    const std::string product = base::get_product_version(self);
    const std::string file = base::get_file_version(self);
    ASSERT_FALSE(product.empty());
    std::vector<char> body;
    const auto u32 = [&body](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    const auto text = [&](const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        body.insert(body.end(), t.begin(), t.end());
    };
    u32(0x01020304);
    for (const std::string& t : {product, file, std::string(), std::string(), std::string("t2"), std::string("t3")}) {
        text(t);
    }
    u32(5);
    ASSERT_EQ(transport_->sent.size(), 4u);
    EXPECT_EQ(std::vector<char>(transport_->sent[3].begin() + 16, transport_->sent[3].end()), body);
    EXPECT_EQ(cloudtest::be32(transport_->sent[3], 8), 0x0000000eu);
}

// The first number of the caller's record is never sent: the bar id takes its place.
TEST_F(ReportTest, bar_valid_info) {
    const uint32_t record[3] = {9, 12, 3};
    ASSERT_TRUE(mgr_->report_bar_valid_info(record));
    EXPECT_EQ(last(), hex("00000000 00000000 00000018 0000001c 01020304 0000000c 00000003"));
}

// Download time (900) before preparation time (100); the u64 of a link record in network order.
TEST_F(ReportTest, pkg_link_info_behind_the_second_switch) {
    std::vector<cybs::lsvs::PkgLinkRecord> links(1);
    links[0].values[0] = 1;
    links[0].values[1] = 2;
    links[0].values[2] = 3;
    links[0].values[3] = 4;
    links[0].bytes = 0x0000000100000002ULL;
    EXPECT_FALSE(mgr_->report_pkg_link_info(links, 10001, 3, 100, 900, 2048));
    EXPECT_TRUE(transport_->sent.empty());
    store_->link_switch = true;
    ASSERT_TRUE(mgr_->report_pkg_link_info(links, 10001, 3, 100, 900, 2048));
    EXPECT_EQ(last(), hex("00000000 00000000 00000102 00000044 01020304 00002711 00000003 00000384 00000064"
                          "00000800 00000001 00000001 00000002 00000003 00000004 00000001 00000002"));
}

TEST_F(ReportTest, upload_speed_behind_the_first_switch) {
    EXPECT_FALSE(mgr_->do_report_upload_speed_info());
    EXPECT_TRUE(transport_->sent.empty());
    store_->speed_switch = true;
    ASSERT_TRUE(mgr_->do_report_upload_speed_info());
    EXPECT_EQ(last(), hex("00000000 00000000 00000103 0000001c 01020304 00001388 00001f40"));
}

TEST_F(ReportTest, local_game_option_time) {
    ASSERT_TRUE(mgr_->do_report_local_game_option_time(1));
    EXPECT_EQ(last(), hex("00000000 00000000 00000104 0000001c 01020304 00000000 00000001"));
}

TEST_F(ReportTest, pkg_click_from_the_client_agent) {
    cybs::lsvs::PkgClickReport r;
    r.bar_id = 0x01020304;
    r.pkg_id = 10001;
    r.time = 0x65000000;
    r.client_text = "pc01";
    r.mac_text = "AABBCCDDEEFF";
    mgr_->send_pkg_click(r);
    EXPECT_EQ(last(), hex("00000000 00000000 00000013 00000034 01020304 00002711 65000000"
                          "00000004 70633031 0000000c 414142424343444445454646"));
}

// A bar whose account data never arrived reports bar id 0; without a link nothing is sent.
TEST_F(ReportTest, fresh_bar_reports_bar_id_zero_and_nothing_without_link) {
    store_->base.bar_id = 0;
    const uint32_t record[3] = {0, 1, 2};
    ASSERT_TRUE(mgr_->report_bar_valid_info(record));
    EXPECT_EQ(last(), hex("00000000 00000000 00000018 0000001c 00000000 00000001 00000002"));
    transport_->link = 0;
    EXPECT_FALSE(mgr_->report_bar_valid_info(record));
    EXPECT_EQ(transport_->sent.size(), 1u);
}

}  // namespace
