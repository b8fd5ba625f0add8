// The main-server switch and the cache settings of a disk server: what they send, what they
// refuse, and the cache rules at their edges.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessCacheSet.h"
#include "Dlg/DlgDisklessModule/DlgDiskServerSwitchMain.h"
#include "controls/CNumEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_gui/gui_test_support.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {
namespace {

class Recorder : public DisklessRequests {
public:
    bool server_record(const pkt::bsbv::DisklessServerInfoItem& record) override {
        if (link_up) records.push_back(record);
        return link_up;
    }
    bool reset_cache(const pkt::bsbv::ResetCacheDataInfo& body) override {
        if (link_up) resets.push_back(body);
        return link_up;
    }
    bool switch_main_server(uint32_t address) override {
        if (link_up) switches.push_back(address);
        return link_up;
    }
    bool server_state(uint32_t, uint32_t) override { return link_up; }
    bool application_state(uint32_t, uint32_t, uint32_t) override { return link_up; }
    bool disk_types(uint32_t, const std::vector<uint32_t>&) override { return link_up; }
    std::vector<pkt::bsbv::DisklessServerInfoItem> records;
    std::vector<pkt::bsbv::ResetCacheDataInfo> resets;
    std::vector<uint32_t> switches;
    bool link_up = true;  // false: nothing leaves, as with the console's link down
};

pkt::bsbv::DisklessServerInfoItem server(const std::string& address, uint32_t type) {
    pkt::bsbv::DisklessServerInfoItem item;
    item.server_ip = address;
    item.type = type;
    return item;
}

TEST(DisklessRules, AutomaticCacheSizes) {
    struct Case {
        uint32_t total_mb;
        float image, game;
    };
    for (const Case& c : {Case{16384, 2, 10}, Case{5120, 1, 0}, Case{4096, 0, 0}, Case{6144, 2, 0}, Case{1024, 0, 0}}) {
        const CacheSizesGb sizes = automatic_cache_sizes(c.total_mb);
        EXPECT_FLOAT_EQ(sizes.image, c.image) << c.total_mb;
        EXPECT_FLOAT_EQ(sizes.game, c.game) << c.total_mb;
    }
}

TEST(DisklessRules, WhatFitsIntoTheMemory) {
    struct Case {
        uint32_t total_mb;
        const char* image;
        const char* game;
        bool fits;
    };
    const Case cases[] = {
        {16384, "2", "12", true},      // 14336 = 16384 - 2048
        {16384, "2", "12.01", false},  // 12298 MB of game cache
        {16384, "0", "0", true},
        {2047, "0", "0", false},       // below 2048 MB nothing can be saved
        {16384, "-1", "0", false},     // a negative size is refused, not wrapped
        {16384, "abc", "0", false},
    };
    for (const Case& c : cases) {
        const auto image = cache_mb_of_text(c.image);
        const auto game = cache_mb_of_text(c.game);
        EXPECT_EQ(image && game && caches_fit(c.total_mb, *image, *game), c.fits) << c.image << " " << c.game;
    }
    EXPECT_EQ(cache_mb_of_text("12.01"), 12298u);
}

TEST(DisklessRules, OnlyAListedSecondaryServerMayBecomeMain) {
    const std::map<std::string, pkt::bsbv::DisklessServerInfoItem> servers = {
        {"192.168.0.2", server("192.168.0.2", 0)},
        {"192.168.0.10", server("192.168.0.10", 1)},
        {"192.168.0.12", server("192.168.0.12", 0)}};
    EXPECT_EQ(switch_target("192.168.0.12", servers), 0xC0A8000Cu);
    EXPECT_EQ(switch_target("192.168.0.10", servers), std::nullopt);   // the main server
    EXPECT_EQ(switch_target("192.168.0.99", servers), std::nullopt);   // not listed
    EXPECT_EQ(switch_target("192.168.0.12x", servers), std::nullopt);  // typed text
    EXPECT_EQ(switch_target("server", servers), std::nullopt);
    EXPECT_EQ(switch_target("192.168.0.012", servers), std::nullopt);
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        auto main = server("192.168.0.10", 1);
        main.auto_allocate_cache = 1;
        auto second = server("192.168.0.12", 0);
        second.system_cache_size = 1024;
        second.cache_size = 5120;
        model_.set_diskless_server_list({main, second, server("192.168.0.2", 0)});
        pkt::bsbv::HardwareMonitorInfor monitor;
        monitor.total_memory_mb = 16384;
        monitor.free_memory_mb = 8192;
        model_.set_hardware_monitor(0xC0A8000A, monitor);
        model_.set_hardware_monitor(0xC0A8000C, monitor);
        boxes_.inform = [this](const std::string&, const std::string& text) { shown_.push_back(text); };
        boxes_.error = boxes_.inform;
        boxes_.confirm = [this](const std::string&, const std::string& text) {
            shown_.push_back(text);
            return true;
        };
    }
    cy::bv::DataMgr model_;
    Recorder requests_;
    DlgDiskLessCacheSet::Boxes boxes_;
    std::vector<std::string> shown_;
};

TEST_F(Dialogs, SwitchListsSecondaryServersAndSendsOnlyTheirAddress) {
    DlgDiskServerSwitchMain dialog(model_, requests_, boxes_.inform);
    ASSERT_EQ(dialog.serverCombo().count(), 2);
    EXPECT_EQ(dialog.serverCombo().itemText(0), QStringLiteral("192.168.0.12"));
    EXPECT_EQ(dialog.serverCombo().itemText(1), QStringLiteral("192.168.0.2"));
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_switch_main"));
    dialog.OnBnClickedStart();  // nothing chosen
    dialog.serverCombo().setEditText(QStringLiteral("192.168.0.10"));
    dialog.OnBnClickedStart();  // the main server itself
    dialog.serverCombo().setEditText(QStringLiteral("10.0.0.1; reboot"));
    dialog.OnBnClickedStart();
    EXPECT_TRUE(requests_.switches.empty());
    EXPECT_EQ(shown_, std::vector<std::string>(3, "请先选择需要切换的副服务器IP."));
    dialog.serverCombo().setCurrentIndex(0);
    dialog.OnBnClickedStart();
    EXPECT_EQ(requests_.switches, std::vector<uint32_t>{0xC0A8000C});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(Dialogs, CacheAutomaticValuesAndSave) {
    DlgDiskLessCacheSet dialog(model_, nullptr, requests_, boxes_, 0xC0A8000A);
    ASSERT_TRUE(dialog.loaded());
    EXPECT_FALSE(dialog.imageEdit().isEnabled());
    EXPECT_EQ(dialog.imageEdit().GetWindowText(), "2.00");
    EXPECT_EQ(dialog.gameEdit().GetWindowText(), "10.00");
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("diskless_cache_set"));
    dialog.manualButton().click();  // the computed values stay
    EXPECT_TRUE(dialog.imageEdit().isEnabled());
    EXPECT_EQ(dialog.gameEdit().GetWindowText(), "10.00");
    dialog.gameEdit().SetWindowText("12.01");
    dialog.OnSave();
    EXPECT_EQ(shown_, std::vector<std::string>{"缓存设置大小超出了服务端可承受的大小！"});
    EXPECT_TRUE(requests_.records.empty());
    dialog.gameEdit().SetWindowText("12");
    dialog.OnSave();
    ASSERT_EQ(requests_.records.size(), 1u);
    EXPECT_EQ(requests_.records[0].system_cache_size, 2048u);
    EXPECT_EQ(requests_.records[0].cache_size, 12288u);
    EXPECT_EQ(requests_.records[0].auto_allocate_cache, 0u);
    cy::bv::DataMgr::ServerItem stored;
    ASSERT_TRUE(model_.get_diskless_server("192.168.0.10", stored));
    EXPECT_EQ(stored.cache_size, 12288u);
}

TEST_F(Dialogs, CacheManualValuesResetAndItsAnswer) {
    DlgDiskLessCacheSet dialog(model_, nullptr, requests_, boxes_, 0xC0A8000C);
    ASSERT_TRUE(dialog.loaded());
    EXPECT_TRUE(dialog.manualButton().isChecked());
    EXPECT_EQ(dialog.imageEdit().GetWindowText(), "1.00");
    EXPECT_EQ(dialog.gameEdit().GetWindowText(), "5.00");
    dialog.imageEdit().SetWindowText("3");
    dialog.OnResetGameCache();
    ASSERT_EQ(requests_.resets.size(), 1u);
    EXPECT_EQ(requests_.resets[0].text, "192.168.0.12");
    EXPECT_EQ(requests_.resets[0].value1, 1024u);  // as loaded, not the edit
    EXPECT_EQ(requests_.resets[0].value2, 5120u);
    dialog.handle_notify(25676, 0, 1, nullptr, 0);
    dialog.OnResetGameCache();  // each reset is answered on its own
    dialog.handle_notify(25676, 0, 0, nullptr, 0);
    EXPECT_EQ(shown_, (std::vector<std::string>{"当前操作将会清空游戏缓存数据，是否继续？", "重置失败！",
                                                "当前操作将会清空游戏缓存数据，是否继续？", "重置成功！"}));
}

// With the link down, the dialogs that send and close stay open with what was typed, and the
// model keeps what the server has.
TEST_F(Dialogs, NothingSentKeepsTheDialogOpen) {
    requests_.link_up = false;
    {
        DlgDiskServerSwitchMain dialog(model_, requests_, boxes_.inform);
        dialog.show();
        dialog.serverCombo().setCurrentIndex(1);
        dialog.OnBnClickedStart();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.serverCombo().currentText(), QStringLiteral("192.168.0.2"));
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_diskless_switch_main"));
    }
    {
        DlgDiskLessCacheSet dialog(model_, nullptr, requests_, boxes_, 0xC0A8000C);
        dialog.show();
        dialog.gameEdit().SetWindowText("6");
        dialog.OnSave();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.gameEdit().GetWindowText(), "6");
        cy::bv::DataMgr::ServerItem stored;
        ASSERT_TRUE(model_.get_diskless_server("192.168.0.12", stored));
        EXPECT_EQ(stored.cache_size, 5120u);
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_diskless_cache_set"));
    }
    EXPECT_TRUE(shown_.empty());
}

TEST_F(Dialogs, CacheWithoutRecordOrMemoryEndsAtOnce) {
    DlgDiskLessCacheSet missing(model_, nullptr, requests_, boxes_, 0xC0A80063);
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.exec(), QDialog::Rejected);
    DlgDiskLessCacheSet no_memory(model_, nullptr, requests_, boxes_, 0xC0A80002);
    EXPECT_FALSE(no_memory.loaded());
    EXPECT_EQ(shown_, (std::vector<std::string>{"服务器信息获取失败，请确认后重试！", "服务器内存信息获取失败，请确认后重试！"}));
}

// The server passes every disk server's reset answer to every console: the dialog shows one
// only for a reset it sent, so a dialog that reset nothing (or whose reset did not leave) is
// never told of a reset, and each reset it sent is answered once.
TEST_F(Dialogs, CacheResetAnswerIsShownOnlyForAResetThisDialogSent) {
    DlgDiskLessCacheSet dialog(model_, nullptr, requests_, boxes_, 0xC0A8000C);
    ASSERT_TRUE(dialog.loaded());
    dialog.handle_notify(25676, 0, 0, nullptr, 0);  // another console's reset
    EXPECT_TRUE(shown_.empty());
    requests_.link_up = false;
    dialog.OnResetGameCache();  // asked, but nothing left
    dialog.handle_notify(25676, 0, 0, nullptr, 0);
    EXPECT_EQ(shown_, std::vector<std::string>{"当前操作将会清空游戏缓存数据，是否继续？"});
    requests_.link_up = true;
    shown_.clear();
    dialog.OnResetGameCache();
    ASSERT_EQ(requests_.resets.size(), 1u);
    dialog.handle_notify(25676, 0, 0, nullptr, 0);
    dialog.handle_notify(25676, 0, 1, nullptr, 0);  // not this dialog's
    EXPECT_EQ(shown_, (std::vector<std::string>{"当前操作将会清空游戏缓存数据，是否继续？", "重置成功！"}));
}

// A reset's answer comes on the link its request left by: when that link goes before the answer,
// the answer is lost with it, and the next reset answer the console hears (another console's,
// on the new link) is not told as this dialog's. A reset sent on the new link is answered as
// before. The dialog hears the link going on the console's bus.
TEST_F(Dialogs, CacheResetAnswerLostWithTheLinkIsNotTakenFromAnotherConsole) {
    cy::msg::NotifyMgr bus;  // delivers on the calling thread (dispatch)
    DlgDiskLessCacheSet dialog(model_, &bus, requests_, boxes_, 0xC0A8000C);
    ASSERT_TRUE(dialog.loaded());
    dialog.OnResetGameCache();
    ASSERT_EQ(requests_.resets.size(), 1u);
    bus.dispatch(cy::msg::kNotifyConnectionState, 0, 0,
                 cy::msg::make_payload(cy::msg::LinkStateNote{cy::bv::DataMgr::kLinkDown, 7}));
    bus.dispatch(cy::msg::kNotifyConnectionState, 0, 0,
                 cy::msg::make_payload(cy::msg::LinkStateNote{cy::bv::DataMgr::kLoggedIn, 8}));
    bus.dispatch(cy::msg::kNotifyResetCache, 0, 0, nullptr);  // another console's reset
    EXPECT_EQ(shown_, std::vector<std::string>{"当前操作将会清空游戏缓存数据，是否继续？"});
    dialog.OnResetGameCache();
    ASSERT_EQ(requests_.resets.size(), 2u);
    bus.dispatch(cy::msg::kNotifyResetCache, 0, 1, nullptr);
    EXPECT_EQ(shown_, (std::vector<std::string>{"当前操作将会清空游戏缓存数据，是否继续？",
                                                "当前操作将会清空游戏缓存数据，是否继续？", "重置失败！"}));
}

}  // namespace
}  // namespace lumisk::diskless
