// A stand-in console asks the console service over loopback for this server's drives and the
// server list: one entry per mapped drive with the sizes df reports, and the local record.
#include <algorithm>
#include <filesystem>
#include <map>

#include "bs/BarServerList.h"
#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_fixture.h"
#include "config/Dsinicfghelper.h"
#include "diskmgr/DiskMgr.h"
#include "diskmgr/crudini.h"
#include "platform/drive_map.h"

namespace {

using peers::ConsoleBody;
using peers::ConsoleReader;
namespace bsbv = pkt::bsbv;

// "size avail" of df in bytes for a folder.
std::pair<uint64_t, uint64_t> df_bytes(const std::string& folder) {
    bool ok = false;
    const std::string out = diskmgr_test::run_command(
        "df -B1 --output=size,avail " + diskmgr_test::shell_quote(folder) + " | tail -n 1", &ok);
    EXPECT_TRUE(ok) << out;
    uint64_t size = 0, avail = 0;
    std::sscanf(out.c_str(), "%lu %lu", &size, &avail);
    return {size, avail};
}

class ServersConsole : public bv_test::BvFixture {
protected:
    void SetUp() override {
        // The process's drive map: C and D configured, E by its default folder; C stays off the list.
        static orvtest::TempDir drives;
        static const bool configured = [] {
            std::filesystem::create_directories(drives.file("c"));
            std::filesystem::create_directories(drives.file("d"));
            std::filesystem::create_directories(drives.file("drives/E"));
            drives.write("orvandel.ini", "[Drives]\nC=" + drives.file("c") + "\nD=" + drives.file("d") + "\n");
            platform::DriveMap::configure_instance(drives.path(), drives.file("orvandel.ini"));
            return true;
        }();
        ASSERT_TRUE(configured);
        drives_ = &drives;
        bv_test::BvFixture::SetUp();
        dir_.write("orvandel.ini", "[Main]\nType=1\nLocalServerIp=127.0.0.1\nEnableServer=4\n");
        dir_.write("disklesscfg.ini", "[General]\nGamePath=D;E\nCacheSize=512\n[ServerIP]\n127.0.0.1=0\n");
        cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir_.file("orvandel.ini"));
        cybs::config::Dsinicfghelper::instance().init_ini_cfg_data(dir_.file("disklesscfg.ini"));
        cybs::bs::BarServerList::instance().init_local_server_info(cybs::bs::LocalIdentity{"host", "9.8", "7.6"});
        for (const char* folder : {"d", "drives/E"}) free_before_[folder] = df_bytes(drives.file(folder)).second;
        cybs::bs::DiskMgr::instance().get_disk_space_list();
    }
    orvtest::TempDir* drives_ = nullptr;
    std::map<std::string, uint64_t> free_before_;  // df's free bytes before the server first looked
};

TEST_F(ServersConsole, disk_info_lists_every_mapped_drive_with_df_sizes) {
    auto c = console();
    ASSERT_TRUE(c->send_packet(bsbv::kBarServerDiskInfo));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kBarServerDiskInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    ASSERT_EQ(r.u32(), 2u);
    for (const auto& [root, sub] : {std::pair<std::string, std::string>{"D:\\", "d"}, {"E:\\", "drives/E"}}) {
        EXPECT_EQ(r.text(), root);
        const uint64_t total = (uint64_t{r.u32()} << 32) | r.u32();
        const uint64_t free = (uint64_t{r.u32()} << 32) | r.u32();
        EXPECT_EQ(r.u32(), 0u);
        const auto [df_total, df_free] = df_bytes(drives_->file(sub));
        EXPECT_EQ(total, df_total) << root;
        // Other programs write to the same file system meanwhile: the server's reading lies
        // between df's before and after it (give or take what df rounds).
        const uint64_t low = std::min(free_before_[sub], df_free), high = std::max(free_before_[sub], df_free);
        EXPECT_GE(free + (1u << 20), low) << root;
        EXPECT_LE(free, high + (1u << 20)) << root;
    }
    EXPECT_TRUE(r.ok() && r.at_end());
}

TEST_F(ServersConsole, server_list_holds_the_local_record_and_takes_state_changes) {
    auto c = console();
    // Load off for this server, then the list.
    ASSERT_TRUE(c->send_packet(bsbv::kModifyDisklessServerState, ConsoleBody().u32(0x7F000001).u32(1)));
    ASSERT_TRUE(c->send_packet(bsbv::kQueryDisklessServerInfo));
    std::vector<char> p;
    ASSERT_TRUE(c->wait_for(bsbv::kQueryDisklessServerInfo | bsbv::kAckBit, p));
    ConsoleReader r(p);
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.text(), "127.0.0.1");
    EXPECT_EQ(r.text(), "(主)host");
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 0x7F000001u);
    EXPECT_EQ(r.u32(), 1u);     // type
    EXPECT_EQ(r.u32(), 1u);     // state, as the console set it
    EXPECT_EQ(r.u32(), 0u);     // auto allocate
    EXPECT_EQ(r.u32(), 2048u);  // system cache size default
    EXPECT_EQ(r.u32(), 512u);
    EXPECT_EQ(r.text(), "D;E");
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.text(), "D:\\image");
    EXPECT_EQ(r.text(), "9.8");
    EXPECT_EQ(r.text(), "7.6");
    EXPECT_EQ(r.u32(), 4u);
    EXPECT_TRUE(r.ok() && r.at_end());
}

}  // namespace
