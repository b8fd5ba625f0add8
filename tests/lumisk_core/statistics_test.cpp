// The status counters: counts from the data model and the progress store, the exact pane
// texts, and which recounts announce 25647.
#include <gtest/gtest.h>

#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"
#include "statistics/CStatisticationHelper.h"

namespace {

using namespace cy::bv;

class PageNotes : public cy::msg::Notifier {
public:
    std::vector<uint32_t> pages;  // wparam of every 25647
    void notify(uint32_t id, uint32_t wparam, int32_t, cy::msg::Payload) override {
        if (id == 25647) pages.push_back(wparam);
    }
};

pkt::bsbv::PkgInfoItem pkg(uint32_t id, uint32_t centre, uint32_t local, uint32_t option, uint32_t kb,
                           uint32_t type = 1) {
    pkt::bsbv::PkgInfoItem p;
    p.pkg_id = id;
    p.pkg_idc_version = centre;
    p.pkg_local_version = local;
    p.pkg_down_status = option;
    p.pkg_size = kb;
    p.pkg_specialtype = type;
    p.pkg_down_path = local == 0xFFFFFFFF ? "" : "D:\\g";
    return p;
}

PkgProgressInfo progress(uint32_t id, uint32_t state, uint32_t speed) {
    PkgProgressInfo r;
    r.pkg_id = id;
    r.state = state;
    r.speed = speed;
    return r;
}

class Statistics : public ::testing::Test {
protected:
    DataMgr model_;
    PkgProgressStore progress_;
    PageNotes notes_;
    CStatisticationHelper helper_{model_, progress_, notes_};
};

// Pane 3 shows the centre totals; an empty selection leaves pane 2 as the caller passed it.
TEST_F(Statistics, centre_totals_and_page_2_selection) {
    model_.set_pkg_info_list({pkg(9999, 1, 1, 0, 1024), pkg(20001, 2, 2, 1, 1024), pkg(20002, 3, 1, 1, 2048),
                              pkg(20003, 1, 0xFFFFFFFF, 0, 1024), pkg(20004, 1, 1, 0, 1024, 5)});
    progress_.set_download_progress({progress(20002, 4, 0)});
    helper_.on_task({1, 2, {}, 0});
    helper_.on_task({2, 2, {}, 0});
    CStatisticationHelper::Texts texts;
    helper_.get_status_text(2, texts);
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3], " 中心资源：[3 / 4.00 MB]");
    helper_.set_current_page(2);
    helper_.on_task({2, 2, {20001, 20002, 20003}, 0});
    helper_.get_status_text(2, texts);
    EXPECT_EQ(texts[2], " 选中：[3 / 4.00 MB]  未下载:[1]  最新:[1]  正在更新:[1]");
    EXPECT_EQ(notes_.pages, std::vector<uint32_t>{2});
}

// A paused download is neither waiting nor updating and adds no speed.
TEST_F(Statistics, queue_totals_and_console_panes) {
    progress_.set_download_progress(
        {progress(1, 0, 1024), progress(2, 4, 2048), progress(3, 7, 1048576), progress(4, 9, 0)});
    helper_.on_task({1, 6, {}, 0});
    CStatisticationHelper::Texts texts;
    helper_.get_status_text(6, texts);
    EXPECT_EQ(texts[3], " 正在更新:[2]    等待更新:[1]    暂停更新:[1]");
    helper_.get_status_text(7, texts);
    EXPECT_EQ(texts[3], " 正在更新:[2]     等待更新:[1]     暂停更新:[1]");
    helper_.get_status_text(0, texts);
    EXPECT_EQ(texts[0], " 下载任务：[3 个]    下载速度：[3.00 KB/S]");
    EXPECT_EQ(notes_.pages, std::vector<uint32_t>{0});
}

// An unknown client counts as offline; the two client pages share one selection.
TEST_F(Statistics, client_counts) {
    pkt::bsbv::ClientInfor a;
    a.client_name = "a";
    a.client_ip = 1;
    a.registry_value2 = 1;
    a.client_type = 1;
    pkt::bsbv::ClientInfor b;
    b.client_name = "b";
    b.client_ip = 2;
    b.client_state = 1;
    model_.set_client_list({a, b});
    helper_.on_task({1, 15, {1, 2, 3}, 0});
    helper_.set_current_page(15);
    helper_.on_task({2, 15, {1, 2, 3}, 0});
    CStatisticationHelper::Texts texts;
    helper_.get_status_text(16, texts);
    EXPECT_EQ(texts[2], " 选中:[3 台]  在线:[1 台]  离线:[2 台]  超管:[1 台]  禁用:[1 台]");
    EXPECT_EQ(texts[3], " 客户机总数:[3 台]");
    helper_.get_status_text(0, texts);
    EXPECT_EQ(texts[1], " 客户机：[1 / 3 台]");
    EXPECT_EQ(notes_.pages, (std::vector<uint32_t>{0, 16}));
}

// A list total recomputed while a page showing it is current is announced for that page at
// once; the disk-server total counts the servers of the model.
TEST_F(Statistics, totals_announced_for_the_current_page) {
    pkt::bsbv::DisklessServerInfoItem one, two;
    one.server_ip = "10.0.0.1";
    two.server_ip = "10.0.0.2";
    model_.set_diskless_server_list({one, two});
    helper_.set_current_page(14);
    helper_.on_task({1, 13, {}, 0});
    CStatisticationHelper::Texts texts;
    helper_.get_status_text(14, texts);
    EXPECT_EQ(texts[3], " 无盘服务器总数:[2 台]");
    helper_.set_current_page(15);
    helper_.on_task({1, 16, {1, 2}, 0});
    helper_.set_current_page(3);
    helper_.on_task({1, 2, {}, 0});
    helper_.on_task({1, 8, {}, 0});  // not shown on page 3
    EXPECT_EQ(notes_.pages, (std::vector<uint32_t>{14, 0, 15, 3}));
}

// A selection on a page that is not shown notifies nothing, except page 14 while 12 or 13 is.
TEST_F(Statistics, notifications_follow_the_current_page) {
    model_.set_pkg_info_list({pkg(20001, 1, 1, 0, 1024)});
    helper_.set_current_page(3);
    helper_.on_task({2, 8, {20001}, 0});
    EXPECT_TRUE(notes_.pages.empty());
    helper_.set_current_page(13);
    helper_.on_task({2, 14, {20001}, 0x0A000001});
    EXPECT_EQ(notes_.pages, std::vector<uint32_t>{13});
    CStatisticationHelper::Texts texts;
    helper_.get_status_text(8, texts);
    EXPECT_EQ(texts[2], " 选中：[1 / 1.00 MB]  最新:[1]  其他:[0]");
}

}  // namespace
