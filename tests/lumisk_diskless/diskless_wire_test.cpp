// The diskless pages' requests on the wire: a console core logged in to the stand-in bar server
// sends each request, and the stand-in's bytes are read field by field with the peers' own
// reader (24-byte little-endian head, then the body; texts and lists with their u32 count).
#include <gtest/gtest.h>

#include <algorithm>

#include "Dlg/DlgDisklessModule/CDlgDiskLessNetCardSet.h"
#include "Dlg/DlgDisklessModule/DisklessRequests.h"
#include "Dlg/DlgDisklessModule/DlgDiskTypeSet.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CXListCtrl.h"
#include "lumisk_core/standin_console_fixture.h"
#include "peers/barserver_standin.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::diskless {
namespace {

constexpr uint32_t kServer = 0xC0A8000C;  // 192.168.0.12

class DisklessWire : public lumisk_test::StandinConsoleTest {
protected:
    void SetUp() override {
        StandinConsoleTest::SetUp();
        ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
    }
    // The one packet of this command id the stand-in received.
    std::vector<char> packet_of(uint32_t id) { return packets_of(id, 1).back(); }
    // The first n packets of this command id, once n have arrived.
    std::vector<std::vector<char>> packets_of(uint32_t id, size_t n) {
        EXPECT_TRUE(bar_.wait_request(id, n)) << std::hex << id;
        std::vector<std::vector<char>> found;
        for (auto& packet : bar_.packets()) {
            if (peers::ConsoleStandin::cmd_of(packet) == id) found.push_back(packet);
        }
        EXPECT_GE(found.size(), n) << std::hex << id;
        found.resize(std::max(found.size(), n));
        return found;
    }
};

TEST_F(DisklessWire, EachRequestCarriesItsFieldsInOrder) {
    TcppktmgrDisklessRequests requests(console_.manager);
    EXPECT_TRUE(requests.server_state(kServer, 1));
    EXPECT_TRUE(requests.application_state(kServer, 5, 2));
    EXPECT_TRUE(requests.disk_types(kServer, {'E', 'G'}));
    EXPECT_TRUE(requests.switch_main_server(kServer));
    pkt::bsbv::ResetCacheDataInfo reset;
    reset.text = "192.168.0.12";
    reset.value1 = 1;
    reset.value2 = 2;
    reset.value3 = 3;
    EXPECT_TRUE(requests.reset_cache(reset));
    pkt::bsbv::DisklessServerInfoItem record;
    record.server_ip = "192.168.0.12";
    record.host_name = "DISK2";
    record.addresses = {kServer, 0x0A000002};
    record.type = 2;
    record.server_state = 2;
    record.auto_allocate_cache = 1;
    record.system_cache_size = 2048;
    record.cache_size = 14336;
    record.game_path = "E:F;G:H";
    record.temp_data_path = "W";
    record.disk_path = "V";
    record.product_version = "1.0";
    record.file_version = "1.0.0.1";
    record.enable_server = 6;
    EXPECT_TRUE(requests.server_record(record));

    {  // ModifyDisklessServerState: address, state
        const auto packet = packet_of(bsbv::kModifyDisklessServerState);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    {  // ModifyServerApplicationState: address, function bits, state
        const auto packet = packet_of(bsbv::kModifyServerApplicationState);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.u32(), 5u);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    {  // UpdateDiskTypeInfo: one item {address, letters, text}
        const auto packet = packet_of(bsbv::kUpdateDiskTypeInfo);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), static_cast<uint32_t>('E'));
        EXPECT_EQ(r.u32(), static_cast<uint32_t>('G'));
        EXPECT_EQ(r.text(), "");
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    {  // SwitchMainServerInfo: the new main server's address as a number, first octet high, and
       // an empty text (the server fills in the dotted form for the secondary servers)
        const auto packet = packet_of(bsbv::kSwitchMainServerInfo);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.text(), "");
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    {  // ResetCacheDataInfo: address, three words
        const auto packet = packet_of(bsbv::kResetCacheDataInfo);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.text(), "192.168.0.12");
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    {  // DisklessServerInfoItem: the whole record in field order
        const auto packet = packet_of(bsbv::kDisklessServerInfoItem);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.text(), "192.168.0.12");
        EXPECT_EQ(r.text(), "DISK2");
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.u32(), 0x0A000002u);
        for (uint32_t want : {2u, 2u, 1u, 2048u, 14336u}) EXPECT_EQ(r.u32(), want);
        for (const char* want : {"E:F;G:H", "W", "V", "1.0", "1.0.0.1"}) EXPECT_EQ(r.text(), want);
        EXPECT_EQ(r.u32(), 6u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
}

// The dialogs' saves as the server receives them: the card selection's record, then the disk
// roles' record and SSD list.
TEST_F(DisklessWire, DialogSavesReachTheServer) {
    pkt::bsbv::DisklessServerInfoItem server;
    server.server_ip = "192.168.0.12";
    server.host_name = "DISK2";
    server.addresses = {0x0A000002};
    server.game_path = "D:E";
    server.disk_path = "C";
    server.enable_server = 6;
    console_.model.set_diskless_server_list({server});
    pkt::bsbv::NetCardInforItem a, b;
    a.ip = 0x0A000001;
    a.link_rate = "1000000000";
    b.ip = 0x0A000002;
    b.link_rate = "1000000000";
    console_.model.set_net_card_list(kServer, {a, b});
    std::vector<pkt::bsbv::DiskInfoItem> disks;
    for (const char* drive : {"C:\\", "D:\\", "E:\\"}) {
        pkt::bsbv::DiskInfoItem d;
        d.drive = drive;
        disks.push_back(d);
    }
    console_.model.set_server_disk_info(kServer, disks);
    TcppktmgrDisklessRequests requests(console_.manager);

    CDlgDiskLessNetCardSet cards(console_.model, requests, kServer);
    cards.list().items().ToggleCheckbox(0, 2);
    cards.save_selection();
    {
        const auto packet = packet_of(bsbv::kDisklessServerInfoItem);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.text(), "192.168.0.12");
        EXPECT_EQ(r.text(), "DISK2");
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.u32(), 0x0A000001u);
        EXPECT_EQ(r.u32(), 0x0A000002u);
    }

    DlgDiskTypeSet types(console_.model, nullptr, requests, kServer, nullptr);
    types.onCommand(2, DlgDiskTypeSet::kCmdWriteBack);
    types.list().items().ToggleCheckbox(1, 1);
    ASSERT_TRUE(types.save());
    {
        const auto packet = packets_of(bsbv::kDisklessServerInfoItem, 2)[1];
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.text(), "192.168.0.12");
        EXPECT_EQ(r.text(), "DISK2");
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 0x0A000002u);
        for (int i = 0; i < 5; ++i) r.u32();
        EXPECT_EQ(r.text(), "D:E");
        EXPECT_EQ(r.text(), "E:\\");
        EXPECT_EQ(r.text(), "C");
    }
    {
        const auto packet = packet_of(bsbv::kUpdateDiskTypeInfo);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), kServer);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), static_cast<uint32_t>('D'));
    }
}

}  // namespace
}  // namespace lumisk::diskless
