// The driver store over a program folder of its own: a device copied from the official store
// into the local one under the client's exact ids, new ids from 10001, the combined registry
// file, unknown devices remembered until a reload, copies held for the PCs answered with them
// (on a driven clock), files served from LPNP, the client's folder or PNP, "Boot\Boot.com"
// served as the plain "Boot\cy0.com", hostile names refused, and look-ups racing reloads from
// eight threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clients/pnp/PNPManager.h"
#include "kit/ScrambleBootFileData.h"
#include "lumisk_core/log_capture.h"
#include "pnp_copy_gate.h"
#include "orvandel/temp_dir.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/registered_pcs.h"

namespace {

namespace fs = std::filesystem;
using pnp::PNPManager;

constexpr uint32_t kVen = 0x10EC8168, kSub = 0x81681043, kRev = 0x10;
constexpr uint32_t kClient = 0x0A000005;  // 10.0.0.5

std::string bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
    return s;
}

std::string first_xml(const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string, uint32_t>>& devices) {
    std::string x = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
    for (const auto& [v, s, r, name, id] : devices) {
        x += "<VenDev><VenDevID>" + std::to_string(v) + "</VenDevID><SubVenDevID>" + std::to_string(s) +
             "</SubVenDevID><RevisionID>" + std::to_string(r) + "</RevisionID><NetworkCarName>" + name +
             "</NetworkCarName><ID>" + std::to_string(id) + "</ID></VenDev>";
    }
    return x + "</PNPInfoFirst>";
}

class PnpStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The official 6.1 64-bit store knows the card only as (ven, sub, 0), and a second card.
        fs::create_directories(dir_.file("PNP/6.1_x64/rtl"));
        dir_.write("PNP/6.1_x64/PnpFirst.xml", first_xml({{kVen, kSub, 0, "Realtek PCIe GbE", 7}, {0x80861502, 0, 0, "Intel", 8}}));
        dir_.write("PNP/6.1_x64/PnpSecond.xml",
                   "<PNPInfoSecond>"
                   "<SecondIndex><ID>7</ID><RegFileNameNod><RegFileName>rtl\\a.reg</RegFileName>"
                   "<RegFileName>rtl\\b.reg</RegFileName></RegFileNameNod><DevInfor><ServerName>rt640x64</ServerName>"
                   "<GroupName>NDIS</GroupName><SysFileName><FileName>rtl\\rt640x64.sys</FileName>"
                   "<FileName>RTL\\RT640.INF</FileName></SysFileName></DevInfor></SecondIndex>"
                   "<SecondIndex><ID>8</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>e1</ServerName>"
                   "<GroupName>g</GroupName><SysFileName><FileName>e1.sys</FileName></SysFileName></DevInfor></SecondIndex>"
                   "</PNPInfoSecond>");
        sys_ = bytes(70000, 1);
        inf_ = bytes(900, 2);
        reg_a_ = bytes(300, 3);
        reg_b_ = bytes(12000, 4);
        dir_.write("PNP/6.1_x64/rtl/rt640x64.sys", sys_);
        dir_.write("PNP/6.1_x64/rtl/rt640.inf", inf_);  // listed in capitals: found without case
        dir_.write("PNP/6.1_x64/rtl/a.reg", reg_a_);
        dir_.write("PNP/6.1_x64/rtl/b.reg", reg_b_);
        dir_.write("PNP/6.1_x64/e1.sys", "e1");
    }

    pnp::PNPDevRequest device(uint32_t ven, uint32_t sub, uint32_t rev, uint16_t major = 6, uint16_t bits = 64) {
        pnp::PNPDevRequest r;
        r.client = kClient;
        r.VenDevID = ven;
        r.SubVenDevID = sub;
        r.RevisionID = rev;
        r.major = major;
        r.minor = 1;
        r.bits = bits;
        return r;
    }

    // The whole file through the two file calls, or "<missing>".
    std::string fetch(PNPManager& store, const std::string& name, uint32_t client = kClient) {
        pnp::PNPFileRequest info{client, name, 0};
        if (!store.GetPnpFileInfor(info)) return "<missing>";
        pnp::PNPReadRequest read{client, info.name, 0, info.size + 100, {}};
        if (!store.GetPnpFileData(read)) return "<missing>";
        return std::string(read.data.begin(), read.data.end());
    }

    // The package folder of a copy of card 0x3333:<i>, no subsystem, revision 0.
    static std::string tag(uint32_t i) {
        char text[32];
        std::snprintf(text, sizeof text, "3333%04X000000", i);
        return text;
    }

    // 64 PCs (kClient, kClient + 1, …) are answered with 8 copies each, the whole local store of
    // fill_local_store (the last two are new copies): every copy is held.
    void hold_every_copy(PNPManager& store) {
        bool changed = false;
        const uint32_t share = PNPManager::kMaxHeldPerClient;
        for (uint32_t pc = 0; pc < PNPManager::kMaxLocalPackages / share; ++pc) {
            for (uint32_t j = 0; j < share; ++j) {
                auto r = device(0x33330100 + pc * share + j, 0, 0);
                r.client = kClient + pc;
                ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1) << pc << " " << j;
            }
        }
    }

    // The official store knows cards 0x3333:0000 to 0x3333:0FFF (the package e1.sys); the local
    // store holds the console's own driver and copies of cards 0x100 and up, two short of full.
    void fill_local_store() {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string, uint32_t>> official, local;
        for (uint32_t i = 0; i < 0x1000; ++i) official.emplace_back(0x33330000 + i, 0, 0, "c", 8);
        dir_.write("PNP/6.1_x64/PnpFirst.xml", first_xml(official));
        local.emplace_back(0x44440000, 0, 0, "own", 10001);
        std::string second =
            "<PNPInfoSecond><SecondIndex><ID>10001</ID><RegFileNameNod><RegFileName>own\\total_.reg.reg"
            "</RegFileName></RegFileNameNod><DevInfor><ServerName>o</ServerName><GroupName>g</GroupName>"
            "<SysFileName><FileName>own\\o.sys</FileName></SysFileName></DevInfor></SecondIndex>";
        fs::create_directories(dir_.file("LPNP/6.1_x64/own"));
        for (uint32_t i = 0; i + 2 < PNPManager::kMaxLocalPackages; ++i) {
            const uint32_t id = 10002 + i;
            local.emplace_back(0x33330100 + i, 0, 0, "c", id);
            second += "<SecondIndex><ID>" + std::to_string(id) + "</ID><RegFileNameNod><RegFileName>" +
                      tag(0x100 + i) + "\\total_" + tag(0x100 + i) +
                      ".reg.reg</RegFileName></RegFileNameNod><DevInfor><ServerName>e1</ServerName><GroupName>g"
                      "</GroupName><SysFileName><FileName>" + tag(0x100 + i) +
                      "\\e1.sys</FileName></SysFileName></DevInfor></SecondIndex>";
            fs::create_directories(dir_.file("LPNP/6.1_x64/" + tag(0x100 + i)));
            dir_.write("LPNP/6.1_x64/" + tag(0x100 + i) + "/e1.sys", "e1");
        }
        dir_.write("LPNP/6.1_x64/PnpFirst.xml", first_xml(local));
        dir_.write("LPNP/6.1_x64/PnpSecond.xml", second + "</PNPInfoSecond>");
    }

    orvtest::TempDir dir_;
    std::string sys_, inf_, reg_a_, reg_b_;
};

TEST_F(PnpStore, device_copied_under_its_exact_ids) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    auto r = device(kVen, kSub, kRev);
    bool changed = false;
    ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1);
    EXPECT_TRUE(changed);
    const std::string tag = "10EC81688168104310";
    EXPECT_EQ(r.card_name, "Realtek PCIe GbE");
    EXPECT_EQ(r.reg_files, std::vector<std::string>{"6.1_x64\\" + tag + "\\total_" + tag + ".reg.reg"});
    ASSERT_EQ(r.file_groups.size(), 1u);
    EXPECT_EQ(r.file_groups[0].server_name, "rt640x64");
    EXPECT_EQ(r.file_groups[0].group_name, "NDIS");
    EXPECT_EQ(r.file_groups[0].files,
              (std::vector<std::string>{"6.1_x64\\" + tag + "\\rt640x64.sys", "6.1_x64\\" + tag + "\\RT640.INF"}));
    const std::string package = "LPNP/6.1_x64/" + tag + "/";
    EXPECT_EQ(dir_.read(package + "rt640x64.sys"), sys_);
    EXPECT_EQ(dir_.read(package + "RT640.INF"), inf_);
    EXPECT_EQ(dir_.read(package + "a.reg"), reg_a_);
    EXPECT_EQ(dir_.read(package + "total_" + tag + ".reg.reg"), reg_a_ + reg_b_.substr(0, 10240));
    const std::string second = dir_.read("LPNP/6.1_x64/PnpSecond.xml");
    EXPECT_NE(second.find("<ID>10001</ID>"), std::string::npos) << second;
    EXPECT_NE(dir_.read("LPNP/6.1_x64/PnpFirst.xml").find("<RevisionID>16</RevisionID>"), std::string::npos);

    // The same card again is answered from the local store without a copy.
    auto again = device(kVen, kSub, kRev);
    changed = false;
    ASSERT_EQ(store.GetPnpDevInfo(again, changed), 1);
    EXPECT_FALSE(changed);
    // The next device gets the next id.
    auto intel = device(0x80861502, 0, 3);
    ASSERT_EQ(store.GetPnpDevInfo(intel, changed), 1);
    EXPECT_NE(dir_.read("LPNP/6.1_x64/PnpSecond.xml").find("<ID>10002</ID>"), std::string::npos);
    // A driver file of the answer is served from the local store.
    EXPECT_EQ(fetch(store, r.file_groups[0].files[0]), sys_);

    std::vector<pkt::bsbv::ClientPnpItem> list;
    ASSERT_TRUE(store.CollectLocalDevices(list));
    ASSERT_EQ(list.size(), 2u);
    // Wire order: driver flag, last client, name, system, revision, subsystem, vendor/device.
    EXPECT_EQ(list[0].value1, 1u);
    EXPECT_EQ(list[0].value2, kClient);
    EXPECT_EQ(list[0].value4, 63u);
    EXPECT_EQ(list[0].value5, kRev);
    EXPECT_EQ(list[0].value6, kSub);
    EXPECT_EQ(list[0].value7, kVen);
    EXPECT_EQ(list[0].text, "Realtek PCIe GbE");
}

// The store's indexes name files in GBK; the files on disk carry UTF-8 names. A driver in a
// Chinese folder is copied under its UTF-8 name and served by its GBK name.
TEST_F(PnpStore, chinese_driver_names_are_utf8_on_disk_and_gbk_in_the_indexes) {
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    fs::create_directories(dir_.file("PNP/6.1_x64/" + utf8(u8"网卡")));
    // Literals of this program are GBK.
    dir_.write("PNP/6.1_x64/PnpSecond.xml",
               "<PNPInfoSecond><SecondIndex><ID>8</ID><RegFileNameNod><RegFileName>网卡\\设置.reg</RegFileName>"
               "</RegFileNameNod><DevInfor><ServerName>e1</ServerName><GroupName>g</GroupName><SysFileName>"
               "<FileName>网卡\\驱动.sys</FileName></SysFileName></DevInfor></SecondIndex></PNPInfoSecond>");
    dir_.write("PNP/6.1_x64/" + utf8(u8"网卡/驱动.sys"), sys_);
    dir_.write("PNP/6.1_x64/" + utf8(u8"网卡/设置.reg"), reg_a_);
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    auto r = device(0x80861502, 0, 3);
    bool changed = false;
    ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1);
    ASSERT_EQ(r.file_groups.size(), 1u);
    ASSERT_EQ(r.file_groups[0].files.size(), 1u);
    const std::string& served = r.file_groups[0].files[0];
    EXPECT_EQ(served.substr(served.size() - 8), "驱动.sys");
    const std::string tag = served.substr(8, served.size() - 8 - 9);  // "6.1_x64\<tag>\驱动.sys"
    const std::string package = "LPNP/6.1_x64/" + tag + "/";
    EXPECT_EQ(dir_.read(package + utf8(u8"驱动.sys")), sys_);
    EXPECT_EQ(dir_.read(package + utf8(u8"设置.reg")), reg_a_);
    EXPECT_EQ(dir_.read(package + "total_" + tag + ".reg.reg"), reg_a_);
    EXPECT_EQ(fetch(store, served), sys_);
}

TEST_F(PnpStore, client_without_store_gets_nothing) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    auto r = device(kVen, kSub, kRev, 5, 64);
    bool changed = false;
    EXPECT_EQ(store.GetPnpDevInfo(r, changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(fs::is_empty(dir_.file("LPNP/6.1_x64")));
}

TEST_F(PnpStore, unknown_card_remembered_until_a_reload) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    auto r = device(0x11112222, 1, 1);
    bool changed = false;
    EXPECT_EQ(store.GetPnpDevInfo(r, changed), 0);
    EXPECT_TRUE(changed);
    std::vector<pkt::bsbv::ClientPnpItem> list;
    store.CollectLocalDevices(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value1, 0u);  // no driver
    changed = false;
    EXPECT_EQ(store.GetPnpDevInfo(r, changed), 0);
    EXPECT_FALSE(changed);  // the official store is not searched again
    ASSERT_TRUE(store.ReloadPNPInformation());
    list.clear();
    store.CollectLocalDevices(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(store.GetPnpDevInfo(r, changed), 0);
    EXPECT_TRUE(changed);
}

// Forged requests cannot grow the store without bound: a client's unknown devices are
// remembered up to a bound, never written to the index files by a later copy, and its new cards
// past its share of held copies are still copied and answered.
TEST_F(PnpStore, copies_and_remembered_devices_are_bounded) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    for (uint32_t i = 0; i < PNPManager::kMaxRememberedPerClient + 5; ++i) {
        auto unknown = device(0x11110000 + i, 1, 1);
        EXPECT_EQ(store.GetPnpDevInfo(unknown, changed), 0);
    }
    std::vector<pkt::bsbv::ClientPnpItem> list;
    store.CollectLocalDevices(list);
    EXPECT_EQ(list.size(), PNPManager::kMaxRememberedPerClient);
    changed = false;
    auto one_more = device(0x11119999, 1, 1);
    EXPECT_EQ(store.GetPnpDevInfo(one_more, changed), 0);
    EXPECT_FALSE(changed);  // nothing new for the consoles
    // Another client still has its own share.
    auto other = device(0x22220000, 1, 1);
    other.client = kClient + 1;
    EXPECT_EQ(store.GetPnpDevInfo(other, changed), 0);
    EXPECT_TRUE(changed);

    // Past its share of held copies a client is still answered, each card with a copy of its own.
    for (uint32_t rev = 1; rev <= PNPManager::kMaxHeldPerClient + 4; ++rev) {
        auto variant = device(kVen, kSub, rev);
        ASSERT_EQ(store.GetPnpDevInfo(variant, changed), 1) << rev;
        EXPECT_EQ(fetch(store, variant.file_groups.at(0).files.at(0)), sys_) << rev;
    }
    const std::string first = dir_.read("LPNP/6.1_x64/PnpFirst.xml");
    EXPECT_EQ(first.find("<VenDevID>" + std::to_string(0x11110000) + "</VenDevID>"), std::string::npos) << first;
    EXPECT_EQ(first.find("4294967295"), std::string::npos) << first;
}

// A copy serves every PC with the same card. PC A is answered with a new copy, PC B with the
// same one; then 40 requests for other cards are made under A's address (its own address and
// the one the copy was made for) and 40 under B's: both still fetch the copy whole, and every
// request was answered.
TEST_F(PnpStore, copies_a_pc_was_answered_with_stay_whoever_asks) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    auto a = device(kVen, kSub, kRev);
    ASSERT_EQ(store.GetPnpDevInfo(a, changed), 1);
    auto b = device(kVen, kSub, kRev);
    b.client = kClient + 1;
    ASSERT_EQ(store.GetPnpDevInfo(b, changed), 1);
    ASSERT_EQ(b.file_groups.at(0).files, a.file_groups.at(0).files);
    for (const uint32_t forged_under : {kClient, kClient + 1}) {
        for (uint32_t rev = 0x20; rev < 0x20 + 40; ++rev) {
            auto forged = device(kVen, kSub, rev);
            forged.client = forged_under;
            EXPECT_EQ(store.GetPnpDevInfo(forged, changed), 1) << rev;
        }
    }
    EXPECT_TRUE(fetch(store, a.file_groups.at(0).files.at(0), kClient + 1) == sys_) << "the PC the copy is shared with";
    EXPECT_TRUE(fetch(store, a.file_groups.at(0).files.at(0), kClient) == sys_) << "the PC it was made for";
}

// On a full store where every copy is held (64 PCs answered with 8 each), a new card is refused
// and nothing is dropped, for a newcomer and for a PC at its share alike; a card already copied
// is still answered. Five minutes after their answers the holds lapse and a new card takes the
// place of a copy nobody holds, of an address holding the most of them: not of the first PC,
// which read a file of one of its copies since.
TEST_F(PnpStore, held_copies_stay_in_a_full_store_until_minutes_after) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    fill_local_store();
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    const uint32_t share = PNPManager::kMaxHeldPerClient;
    ASSERT_NO_FATAL_FAILURE(hold_every_copy(store));
    auto package_count = [&] {
        size_t packages = 0;
        for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"))) packages += entry.is_directory();
        return packages;
    };
    ASSERT_EQ(package_count(), PNPManager::kMaxLocalPackages + 1);  // and the console's own

    auto newcomer = device(0x33330001, 0, 0);
    newcomer.client = kClient + 1000;
    EXPECT_EQ(store.GetPnpDevInfo(newcomer, changed), 0);
    auto at_share = device(0x33330002, 0, 0);
    EXPECT_EQ(store.GetPnpDevInfo(at_share, changed), 0);
    auto copied = device(0x33330100 + share, 0, 0);  // held by the second PC
    EXPECT_EQ(store.GetPnpDevInfo(copied, changed), 1);
    EXPECT_EQ(package_count(), PNPManager::kMaxLocalPackages + 1);
    for (uint32_t i = 0x100; i < 0x100 + 0x1FE; ++i) {
        ASSERT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag(i)))) << i;
    }

    ustd::Clock::advance(PNPManager::kHoldMs - 1000);
    newcomer.file_groups.clear();
    EXPECT_EQ(store.GetPnpDevInfo(newcomer, changed), 0);
    // The first PC reads a file of its oldest copy, which would go first: its hold runs on.
    EXPECT_EQ(fetch(store, "6.1_x64\\" + tag(0x100) + "\\e1.sys", kClient), "e1");
    ustd::Clock::advance(2000);
    EXPECT_EQ(store.GetPnpDevInfo(newcomer, changed), 1);
    EXPECT_EQ(package_count(), PNPManager::kMaxLocalPackages + 1);
    for (uint32_t i = 0x100; i < 0x100 + share; ++i) {
        EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag(i)))) << "the first PC's copy " << i;
    }
    size_t gone = 0;
    for (uint32_t i = 0x100 + share; i < 0x100 + PNPManager::kMaxLocalPackages; ++i) {
        gone += fs::exists(dir_.file("LPNP/6.1_x64/" + tag(i))) ? 0 : 1;
    }
    EXPECT_EQ(gone, 1u);
}

// One café PC answering for 64 addresses holds, 8 copies each, every copy of a full store. A card
// of a registered PC takes the place of a copy that only addresses no PC is registered under
// hold; a copy a registered PC holds stays, and a newcomer of an unregistered address is still
// refused while every copy is held.
TEST_F(PnpStore, a_registered_pcs_card_takes_the_place_of_a_copy_only_unregistered_addresses_hold) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    const uint32_t registered_pc = kClient + 1000;
    const support::RegisteredPcsScope registered_scope;
    ustd::RegisteredPcs::publish({kClient, registered_pc});  // the first holder is a registered PC
    fill_local_store();
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    const uint32_t share = PNPManager::kMaxHeldPerClient;
    ASSERT_NO_FATAL_FAILURE(hold_every_copy(store));
    auto stranger = device(0x33330002, 0, 0);
    stranger.client = kClient + 2000;
    EXPECT_EQ(store.GetPnpDevInfo(stranger, changed), 0);
    auto newcomer = device(0x33330001, 0, 0);
    newcomer.client = registered_pc;
    EXPECT_EQ(store.GetPnpDevInfo(newcomer, changed), 1);
    size_t packages = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"))) packages += entry.is_directory();
    EXPECT_EQ(packages, PNPManager::kMaxLocalPackages + 1);  // and the console's own
    for (uint32_t i = 0x100; i < 0x100 + share; ++i) {
        EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag(i)))) << "the registered PC's copy " << i;
    }
}

// Requests forged under a PC's own address count against that address's holds: with its 8 held,
// the copy the PC itself is then answered with holds nothing, and in a store full of held copies
// it is the one dropped for a newcomer before the PC fetched it (its next request copies it again).
TEST_F(PnpStore, requests_forged_under_a_pcs_address_use_up_its_holds) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1700000000000);
    fill_local_store();  // 510 copies nobody holds, room for two more
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    const uint32_t share = PNPManager::kMaxHeldPerClient;
    for (uint32_t j = 0; j < share; ++j) {  // forged under the PC's address
        auto forged = device(0x33330100 + j, 0, 0);
        forged.client = kClient;
        ASSERT_EQ(store.GetPnpDevInfo(forged, changed), 1) << j;
    }
    auto own = device(0x33330001, 0, 0);
    own.client = kClient;
    ASSERT_EQ(store.GetPnpDevInfo(own, changed), 1);
    // Other PCs hold every other copy and fill the store.
    uint32_t n = 0;
    for (uint32_t card = 0x100 + share; card < 0x100 + PNPManager::kMaxLocalPackages - 2; ++card, ++n) {
        auto r = device(0x33330000 + card, 0, 0);
        r.client = kClient + 1 + n / share;
        ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1) << card;
    }
    auto last = device(0x33330002, 0, 0);
    last.client = kClient + 1 + n / share;
    ASSERT_EQ(store.GetPnpDevInfo(last, changed), 1);

    auto newcomer = device(0x33330003, 0, 0);
    newcomer.client = kClient + 1000;
    EXPECT_EQ(store.GetPnpDevInfo(newcomer, changed), 1);
    EXPECT_FALSE(fs::exists(dir_.file("LPNP/6.1_x64/" + tag(1)))) << "the PC's own copy held nothing";
    EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag(0x100)))) << "a forged request's copy is held";
    EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag(2))));
    auto again = device(0x33330001, 0, 0);
    again.client = kClient;
    EXPECT_EQ(store.GetPnpDevInfo(again, changed), 0) << "every copy is held now";
}

// A full local store makes room for a new copy by dropping the oldest copy no PC has fetched a
// file of; the copy a PC fetched from and the driver the console imported stay.
TEST_F(PnpStore, full_store_drops_the_oldest_copy_never_fetched) {
    fill_local_store();
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    // Two new cards fill the store; the first one's file is fetched.
    for (uint32_t i = 1; i <= 2; ++i) {
        auto r = device(0x33330000 + i, 0, 0);
        ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1) << i;
        if (i == 1) {
            EXPECT_EQ(fetch(store, r.file_groups.at(0).files.at(0), r.client), "e1");
        }
    }
    // Two more: the two oldest copies no PC fetched from make room.
    for (uint32_t i = 3; i <= 4; ++i) {
        auto r = device(0x33330000 + i, 0, 0);
        r.client = kClient + 1;
        ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1) << i;
    }
    EXPECT_FALSE(fs::exists(dir_.file("LPNP/6.1_x64/" + tag(0x100))));
    EXPECT_FALSE(fs::exists(dir_.file("LPNP/6.1_x64/" + tag(0x101))));
    for (const std::string& kept : {tag(0x102), tag(1), tag(2), tag(4), std::string("own")}) {
        EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + kept))) << kept;
    }
    size_t packages = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"))) packages += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(packages, PNPManager::kMaxLocalPackages + 1);
    const std::string first = dir_.read("LPNP/6.1_x64/PnpFirst.xml");
    EXPECT_EQ(first.find("<VenDevID>" + std::to_string(0x33330100) + "</VenDevID>"), std::string::npos);
    EXPECT_NE(first.find("<VenDevID>" + std::to_string(0x44440000) + "</VenDevID>"), std::string::npos);
}

// Copies dropped for new cards (each PC past its share drops its own oldest) while other PCs ask
// for the very cards being dropped (copied again at once): every copy the index names keeps its
// whole folder, and no folder set aside for removal is left, nor one an earlier run left.
TEST_F(PnpStore, dropped_copies_never_take_a_new_copys_folder) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string, uint32_t>> official;
    for (uint32_t i = 0; i < 32; ++i) official.emplace_back(0x33330000 + i, 0, 0, "c", 8);
    dir_.write("PNP/6.1_x64/PnpFirst.xml", first_xml(official));
    fs::create_directories(dir_.file("LPNP/6.1_x64/~dropped-33330000000000-1"));
    dir_.write("LPNP/6.1_x64/~dropped-33330000000000-1/e1.sys", "e1");
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < 2; ++round) {
                for (uint32_t i = 0; i < 32; ++i) {
                    auto r = device(0x33330000 + (i + t * 8) % 32, 0, 0);
                    r.client = kClient + t;
                    bool changed = false;
                    if (store.GetPnpDevInfo(r, changed) != 1) ++refused;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    std::vector<pkt::bsbv::ClientPnpItem> list;
    store.CollectLocalDevices(list);
    size_t whole = 0;
    for (const auto& item : list) {
        const std::string package = "LPNP/6.1_x64/" + tag(item.value7 & 0xFFFF);
        EXPECT_EQ(dir_.read(package + "/e1.sys"), "e1") << package;
        whole += dir_.read(package + "/e1.sys") == "e1";
    }
    std::printf("%zu copies in the index, %zu with their files\n", list.size(), whole);
    for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"))) {
        EXPECT_EQ(entry.path().filename().string().find("dropped"), std::string::npos) << entry.path();
    }
}

TEST_F(PnpStore, boot_loader_and_the_three_places) {
    // The boot folder in other letter case; cy0.com is stored scrambled.
    fs::rename(dir_.file("PNP"), dir_.file("pnp"));
    fs::create_directories(dir_.file("pnp/boot"));
    const std::string plain = bytes(3000, 9);
    std::string scrambled(plain.size(), '\0');
    cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(scrambled.data()),
                             plain.size());
    dir_.write("pnp/boot/cy0.com", scrambled);
    fs::create_directories(dir_.file("LPNP"));
    fs::create_directories(dir_.file("pnp/10.0.0.5"));
    dir_.write("LPNP/x.bin", "L");
    dir_.write("pnp/10.0.0.5/x.bin", "C");
    dir_.write("pnp/10.0.0.5/y.bin", "CY");
    dir_.write("pnp/y.bin", "P");
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());

    pnp::PNPFileRequest info{kClient, "Boot\\ Boot.com", 0};
    ASSERT_TRUE(store.GetPnpFileInfor(info));
    EXPECT_EQ(info.name, "Boot\\cy0.com");
    EXPECT_EQ(info.size, 3000u);
    EXPECT_EQ(fetch(store, "Boot\\cy0.com"), plain);
    // Pieces: the last one short, past the end nothing.
    for (const auto& [offset, expected] : std::vector<std::pair<uint32_t, size_t>>{{0, 1280}, {2560, 440}, {3000, 0}, {9000, 0}}) {
        pnp::PNPReadRequest read{kClient, "Boot\\cy0.com", offset, 1280, {}};
        ASSERT_TRUE(store.GetPnpFileData(read));
        EXPECT_EQ(read.data.size(), expected) << offset;
        if (expected) {
            EXPECT_EQ(std::string(read.data.begin(), read.data.end()), plain.substr(offset, expected));
        }
    }
    EXPECT_EQ(fetch(store, "x.bin"), "L");               // LPNP first
    EXPECT_EQ(fetch(store, "y.bin"), "CY");              // then the client's folder
    EXPECT_EQ(fetch(store, "y.bin", 0x0A000006), "P");   // another client: PNP
    EXPECT_EQ(fetch(store, "Y.BIN", 0x0A000006), "P");   // names without case
    EXPECT_EQ(fetch(store, "none.bin"), "<missing>");
}

// Hostile names read nothing outside the stores, and nothing is written there.
TEST_F(PnpStore, hostile_names_stay_inside) {
    orvtest::TempDir outside;
    outside.write("secret", "canary");
    fs::create_directories(dir_.file("data"));
    dir_.write("data/data.db", "database");
    fs::create_symlink(outside.path(), dir_.file("PNP/link"));
    fs::create_directories(dir_.file("LPNP"));
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    const std::string names[] = {"..\\..\\data\\data.db", "..\\data\\data.db", "\\etc\\passwd", "/etc/passwd",
                                 "C:\\data\\data.db", std::string("a\0b", 3), "link\\secret", "LINK\\secret"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fetch(store, name), "<missing>");
        pnp::PNPReadRequest read{kClient, name, 0, 100, {}};
        EXPECT_FALSE(store.GetPnpFileData(read));
    }
    EXPECT_EQ(outside.read("secret"), "canary");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

// An official index naming a file through a link out of the store copies nothing from there.
TEST_F(PnpStore, copy_never_leaves_the_official_store) {
    orvtest::TempDir outside;
    outside.write("e1.sys", "outside");
    fs::remove(dir_.file("PNP/6.1_x64/e1.sys"));
    fs::create_directories(dir_.file("PNP/6.1_x64/sub"));
    dir_.write("PNP/6.1_x64/PnpSecond.xml",
               "<PNPInfoSecond><SecondIndex><ID>8</ID><RegFileNameNod></RegFileNameNod><DevInfor><SysFileName>"
               "<FileName>out\\e1.sys</FileName></SysFileName></DevInfor></SecondIndex></PNPInfoSecond>");
    fs::create_symlink(outside.path(), dir_.file("PNP/6.1_x64/out"));
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    auto r = device(0x80861502, 0, 0);
    bool changed = false;
    // The file is not the store's, and the driver has no other: no copy, the PC gets no driver.
    ASSERT_EQ(store.GetPnpDevInfo(r, changed), 0);
    EXPECT_FALSE(fs::exists(dir_.file("LPNP/6.1_x64/80861502000000")));
    EXPECT_EQ(outside.read("e1.sys"), "outside");
}

// A file the official store lists but does not hold is left out of the copy: the PC is answered
// with the driver and its other files (the answer names only those), and the lack is logged once for the package whichever
// cards are copied from it. A file that cannot be written still fails the copy (below).
TEST_F(PnpStore, file_the_official_store_lacks_is_left_out_and_logged_once) {
    const struct {
        const char* name;
        const char* lacking;
        const char* listed;
        bool sys;  // a driver file, else a registry file
    } cases[] = {
        {"driver file", "PNP/6.1_x64/rtl/rt640.inf", "RTL\\RT640.INF", true},
        {"registry file", "PNP/6.1_x64/rtl/a.reg", "rtl\\a.reg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove_all(dir_.file("LPNP"));
        fs::remove(dir_.file(c.lacking));
        lumisk_test::LogCapture log;
        PNPManager store(dir_.path());
        ASSERT_TRUE(store.Init());
        for (const uint32_t rev : {kRev, kRev + 1}) {
            auto r = device(kVen, kSub, rev);
            bool changed = false;
            ASSERT_EQ(store.GetPnpDevInfo(r, changed), 1) << rev;
            EXPECT_TRUE(changed);
            ASSERT_EQ(r.file_groups.size(), 1u);
            const auto& files = r.file_groups[0].files;
            ASSERT_EQ(files.size(), c.sys ? 1u : 2u);
            EXPECT_TRUE(fetch(store, files[0]) == sys_);
            if (!c.sys) {
                EXPECT_TRUE(fetch(store, files[1]) == inf_);
            }
            ASSERT_EQ(r.reg_files.size(), 1u);
            EXPECT_TRUE(fetch(store, r.reg_files[0]) == (c.sys ? reg_a_ : std::string()) + reg_b_.substr(0, 10240));
        }
        std::vector<pkt::bsbv::ClientPnpItem> list;
        store.CollectLocalDevices(list);
        EXPECT_EQ(list.size(), 2u);
        ustd::log::flush();
        const std::string text = log.text();
        EXPECT_EQ(lumisk_test::count_of(text, c.listed), 1u) << text;
        EXPECT_EQ(lumisk_test::count_of(text, "[Error]"), 0u) << text;
    }
}

// A copy one of whose files cannot be written (a folder takes its place) is not entered in the
// index files and not answered: the PC gets no driver, the copy's folder goes, the device list
// is unchanged. Once the place is free the next request makes a whole copy.
TEST_F(PnpStore, copy_not_written_whole_is_neither_entered_nor_answered) {
    const std::string tag = "10EC81688168104310";
    const std::string package = "LPNP/6.1_x64/" + tag + "/";
    const struct {
        const char* name;
        std::string blocked;
    } cases[] = {
        {"driver file", "rt640x64.sys"},
        {"second driver file", "RT640.INF"},
        {"registry file", "b.reg"},
        {"combined registry file", "total_" + tag + ".reg.reg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.file("LPNP"));
        PNPManager store(dir_.path());
        ASSERT_TRUE(store.Init());
        fs::create_directories(dir_.file(package + c.blocked));
        auto r = device(kVen, kSub, kRev);
        bool changed = false;
        EXPECT_EQ(store.GetPnpDevInfo(r, changed), 0);
        EXPECT_TRUE(r.file_groups.empty());
        EXPECT_FALSE(changed);
        EXPECT_FALSE(fs::exists(dir_.file(package)));
        EXPECT_EQ(dir_.read("LPNP/6.1_x64/PnpFirst.xml").find("<RevisionID>16</RevisionID>"), std::string::npos);
        std::vector<pkt::bsbv::ClientPnpItem> list;
        store.CollectLocalDevices(list);
        EXPECT_TRUE(list.empty());
        for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"))) {
            EXPECT_FALSE(entry.is_directory()) << entry.path();
        }

        fs::remove_all(dir_.file(package));
        auto again = device(kVen, kSub, kRev);
        ASSERT_EQ(store.GetPnpDevInfo(again, changed), 1);
        EXPECT_TRUE(changed);
        ASSERT_EQ(again.file_groups.size(), 1u);
        EXPECT_TRUE(fetch(store, again.file_groups[0].files.at(0)) == sys_);
        EXPECT_TRUE(fetch(store, again.file_groups[0].files.at(1)) == inf_);
        EXPECT_TRUE(fetch(store, again.reg_files.at(0)) == reg_a_ + reg_b_.substr(0, 10240));
    }
}

// While a copy's file is being written, other PCs are answered from the local store, their
// unknown cards remembered, their files read and the device list collected; the copy is
// answered whole once its file is written.
TEST_F(PnpStore, answers_go_on_while_a_copy_is_written) {
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    bool changed = false;
    auto intel = device(0x80861502, 0, 0);
    ASSERT_EQ(store.GetPnpDevInfo(intel, changed), 1);
    pnp_test::CopyGate gate;
    store.set_copy_step(gate.step("rt640x64.sys"));
    auto copying = std::async(std::launch::async, [&] {
        auto r = device(kVen, kSub, kRev);
        bool copied = false;
        const int found = store.GetPnpDevInfo(r, copied);
        return found == 1 && !r.file_groups.empty() ? r.file_groups[0].files.at(0) : std::string();
    });
    ASSERT_TRUE(gate.reached(1));
    auto others = std::async(std::launch::async, [&] {
        auto again = device(0x80861502, 0, 0);
        again.client = kClient + 1;
        bool other_changed = false;
        auto unknown = device(0x11112222, 1, 1);
        std::vector<pkt::bsbv::ClientPnpItem> list;
        return store.GetPnpDevInfo(again, other_changed) == 1 && store.GetPnpDevInfo(unknown, other_changed) == 0 &&
               fetch(store, again.file_groups.at(0).files.at(0), kClient + 1) == "e1" &&
               store.CollectLocalDevices(list) && list.size() == 2;
    });
    const bool answered = others.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    gate.open();
    EXPECT_TRUE(answered) << "another PC's answer waited for the copy";
    EXPECT_TRUE(others.get());
    const std::string file = copying.get();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(fetch(store, file) == sys_);
}

// Look-ups from eight threads while the console reloads: no race, no lost answer.
TEST_F(PnpStore, lookups_race_reloads) {
    fs::create_directories(dir_.file("LPNP"));
    dir_.write("LPNP/x.bin", bytes(5000, 5));
    PNPManager store(dir_.path());
    ASSERT_TRUE(store.Init());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40 && !stop; ++i) {
                auto r = device(t % 2 ? kVen : 0x80861502, t % 2 ? kSub : 0, static_cast<uint32_t>(i % 3));
                bool changed = false;
                if (store.GetPnpDevInfo(r, changed) != 1) ++failures;
                if (fetch(store, "x.bin", static_cast<uint32_t>(t)) != bytes(5000, 5)) ++failures;
                std::vector<pkt::bsbv::ClientPnpItem> list;
                store.CollectLocalDevices(list);
            }
        });
    }
    for (int i = 0; i < 20; ++i) store.ReloadPNPInformation();
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
