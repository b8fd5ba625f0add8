// The network-card page without widgets: rows from the server's card list, addresses, driver
// versions from the driver files' version resources, deletion across stores with one reload
// request, and the row update after an import.
#include <gtest/gtest.h>

#include <filesystem>

#include "lumisk_core/log_capture.h"
#include "ustd/log.h"
#include "lumisk_gui/pe_fixture.h"
#include "netcard/NetPnpPresenter.h"
#include "netcard/PeFileVersion.h"
#include "netcard/PnpImport.h"
#include "netcard_fixtures.h"

using netcard::NetPnpCard;
using netcard::NetPnpPresenter;

namespace {

// A VS_VERSIONINFO block with one string table (language/code page of the translation) and
// the given strings, written from the version-resource layout.
std::vector<uint8_t> version_block(const std::vector<std::pair<std::u16string, std::u16string>>& strings,
                                   const std::u16string& table = u"080404b0", uint16_t lang = 0x0804, uint16_t cp = 0x04b0) {
    auto pad = [](std::vector<uint8_t>& b) {
        while (b.size() % 4) b.push_back(0);
    };
    auto node = [&](const std::u16string& key, const std::vector<uint8_t>& value, uint16_t value_length, bool text,
                    const std::vector<std::vector<uint8_t>>& children) {
        std::vector<uint8_t> b(6, 0);
        for (char16_t c : key + u'\0') {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(static_cast<uint8_t>(c >> 8));
        }
        pad(b);
        b.insert(b.end(), value.begin(), value.end());
        for (const auto& c : children) {
            pad(b);
            b.insert(b.end(), c.begin(), c.end());
        }
        b[0] = static_cast<uint8_t>(b.size());
        b[1] = static_cast<uint8_t>(b.size() >> 8);
        b[2] = static_cast<uint8_t>(value_length);
        b[3] = static_cast<uint8_t>(value_length >> 8);
        b[4] = text ? 1 : 0;
        return b;
    };
    std::vector<std::vector<uint8_t>> string_nodes;
    for (const auto& [key, value] : strings) {
        std::vector<uint8_t> v;
        for (char16_t c : value + u'\0') {
            v.push_back(static_cast<uint8_t>(c));
            v.push_back(static_cast<uint8_t>(c >> 8));
        }
        string_nodes.push_back(node(key, v, static_cast<uint16_t>(value.size() + 1), true, {}));
    }
    const auto string_table = node(table, {}, 0, true, string_nodes);
    const auto string_info = node(u"StringFileInfo", {}, 0, true, {string_table});
    const std::vector<uint8_t> translation_value{static_cast<uint8_t>(lang), static_cast<uint8_t>(lang >> 8),
                                                 static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8)};
    const auto translation = node(u"Translation", translation_value, 4, false, {});
    const auto var_info = node(u"VarFileInfo", {}, 0, true, {translation});
    return node(u"VS_VERSION_INFO", std::vector<uint8_t>(52, 0), 52, false, {string_info, var_info});
}

void write_pe(const std::string& path, const std::vector<uint8_t>& block) {
    const std::vector<uint8_t> pe = lumisk_test::BuildPe({}, block);
    orv_test::write_bytes(path, std::string(pe.begin(), pe.end()));
}

class FakeRequests : public netcard::NetPnpRequests {
public:
    bool QueryCardList() override {
        ++queries;
        return true;
    }
    bool ReloadDriverStore() override {
        ++reloads;
        return true;
    }
    int queries = 0;
    int reloads = 0;
};

class NetPnpPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/5.1_x64", "LPNP/6.1_x64"})
            std::filesystem::create_directories(dir.file(f));
        inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
        // The driver binary carries a version resource.
        write_pe(dir.file("e1q/e1q5132.sys"), version_block({{u"CompanyName", u"Intel Corporation"},
                                                             {u"FileVersion", u"9.15.11.0 built by: WinDDK"}}));
    }
    void import_into(int os, const char* hwid) {
        netcard::PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        netcard::PnpImportResult r;
        ASSERT_TRUE(netcard::ImportPnpDriver(store, hwid, inf, &r)) << r.error;
    }
    orv_test::TempDir dir;
    std::string inf;
    FakeRequests requests;
};

}  // namespace

TEST(PeFileVersion, reads_the_first_translation) {
    orv_test::TempDir dir;
    write_pe(dir.file("a.sys"), version_block({{u"FileVersion", u" 6.1.7600.16385 built by: WinDDK"}}));
    EXPECT_EQ(netcard::GetFileVersionText(dir.file("a.sys")), "6.1.7600.16385");
    // A table under another language than the translation names is not read.
    write_pe(dir.file("b.sys"), version_block({{u"FileVersion", u"1.0"}}, u"040904b0"));
    EXPECT_EQ(netcard::GetFileVersionText(dir.file("b.sys")), "-");
    write_pe(dir.file("c.sys"), version_block({{u"CompanyName", u"英特尔 公司"}}));
    EXPECT_EQ(netcard::FileVersionString(dir.file("c.sys"), "CompanyName"), "英特尔 公司");
    EXPECT_EQ(netcard::GetFileVersionText(dir.file("c.sys")), "-");
    orv_test::write_bytes(dir.file("d.sys"), "not a PE file");
    EXPECT_EQ(netcard::GetFileVersionText(dir.file("d.sys")), "-");
    // Every cut of a good block is refused without reading past it.
    const std::vector<uint8_t> block = version_block({{u"FileVersion", u"1.2"}});
    for (size_t n = 0; n < block.size(); ++n)
        netcard::VersionStringOf(std::span<const uint8_t>(block.data(), n), "FileVersion");
    EXPECT_EQ(netcard::VersionStringOf(block, "FileVersion"), "1.2");
}

// Rows for two systems, one row per card and system, a matched card without an index entry
// skipped, an unmatched card shown with "--", and the driver's version from its file.
TEST_F(NetPnpPageTest, rows_from_the_card_list) {
    import_into(61, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    import_into(63, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    const NetPnpCard card{1, 0xC0A80105, 61, 7, 0x18086, 0x808610D3};
    NetPnpCard card63 = card;
    card63.os_code = 63;
    NetPnpCard missing{1, 0, 61, 0, 0, 0x80861111};
    NetPnpCard unmatched{0, 0, 51, 0, 0, 0x10EC8139};
    NetPnpCard no_store{0, 0, 64, 0, 0, 0x10EC8139};
    page.Merge({card, card63, card, missing, unmatched, no_store});
    ASSERT_EQ(page.Rows().size(), 3u);
    EXPECT_EQ(page.Rows()[0].name, "Intel(R) 82574L 千兆网卡");
    EXPECT_EQ(page.Rows()[0].version, "9.15.11.0");
    EXPECT_EQ(page.Rows()[0].os_text, "Win7-32");
    EXPECT_EQ(page.Rows()[0].ip, "192.168.1.5");
    EXPECT_EQ(page.Rows()[1].os_text, "Win7-64");
    EXPECT_EQ(page.Rows()[2].name, "--");
    EXPECT_EQ(page.Rows()[2].ip, "--");
}

// Another address changes only the address cell; address 0 shows "-", also for a row first
// shown with "--".
TEST_F(NetPnpPageTest, address_changes) {
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    NetPnpCard a{0, 0xC0A80105, 61, 0, 0, 0x10EC8139};
    NetPnpCard b{0, 0, 51, 0, 0, 0x10EC8139};
    page.Merge({a, b});
    EXPECT_EQ(page.Rows()[1].ip, "--");
    a.last_ip = 0xC0A80106;
    page.Merge({a, b});
    EXPECT_EQ(page.Rows()[0].ip, "192.168.1.6");
    EXPECT_EQ(page.Rows()[1].ip, "-");
    a.last_ip = 0;
    page.Merge({a});
    EXPECT_EQ(page.Rows()[0].ip, "-");
    EXPECT_EQ(page.Rows().size(), 2u);
}

// Deleting rows of two systems removes both drivers, saves the stores and asks for one reload.
TEST_F(NetPnpPageTest, delete_rows_of_two_systems) {
    import_into(61, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    import_into(63, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    const NetPnpCard card{1, 0, 61, 7, 0x18086, 0x808610D3};
    NetPnpCard card63 = card;
    card63.os_code = 63;
    page.Merge({card, card63, NetPnpCard{0, 0, 51, 0, 0, 0x10EC8139}});
    page.DeleteRows({1, 0, 1});
    EXPECT_EQ(requests.reloads, 1);
    ASSERT_EQ(page.Rows().size(), 1u);
    for (int os : {61, 63}) {
        netcard::PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        EXPECT_TRUE(store.FirstTable().empty());
        EXPECT_TRUE(store.SecondList().empty());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("LPNP/5.1_x86/PnpFirst.xml")));
    page.OnTimer();
    EXPECT_EQ(requests.queries, 1);
}

// The server makes only the stores 5.1_x86, 6.1_x86 and 6.1_x64: a deletion saves the stores
// that are there and passes over the missing 5.1_x64 without an error (nothing of it was read,
// so nothing of it can be lost) and without making its folder.
TEST(NetPnpPage, deletion_passes_over_a_store_the_server_never_made) {
    orv_test::TempDir dir;
    for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/6.1_x64"}) std::filesystem::create_directories(dir.file(f));
    const std::string inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
    const char* hw = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    {
        netcard::PnpIndexStore store(dir.file("LPNP/6.1_x86"), 61);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        netcard::PnpImportResult r;
        ASSERT_TRUE(netcard::ImportPnpDriver(store, hw, inf, &r)) << r.error;
    }
    FakeRequests requests;
    lumisk_test::LogCapture log;
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    page.Merge({NetPnpCard{1, 0, 61, 7, 0x18086, 0x808610D3}, NetPnpCard{0, 0, 62, 0, 0, 0x10EC8139}});
    ASSERT_EQ(page.Rows().size(), 2u);
    EXPECT_EQ(page.DeleteRows({0}), "");
    EXPECT_EQ(requests.reloads, 1);
    ustd::log::flush();
    const std::string text = log.text();
    EXPECT_EQ(lumisk_test::count_of(text, "[Error]"), 0u) << text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("LPNP/5.1_x64")));
    netcard::PnpIndexStore store(dir.file("LPNP/6.1_x86"), 61);
    ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
    EXPECT_TRUE(store.FirstTable().empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("LPNP/6.1_x64/PnpFirst.xml")));
}

// Without the base folder there are no stores and every card is skipped.
TEST(NetPnpPage, missing_base_folder) {
    orv_test::TempDir dir;
    FakeRequests requests;
    NetPnpPresenter page(dir.file("absent"), requests);
    EXPECT_FALSE(page.LoadStores());
    page.Merge({NetPnpCard{0, 0, 61, 0, 0, 1}});
    EXPECT_TRUE(page.Rows().empty());
    EXPECT_EQ(page.StoreOfRow(0), nullptr);
}

// A store whose PnpFirst.xml does not parse (set aside) or stops at a faulty entry keeps its
// intact PnpSecond.xml when a row of another store is deleted; a delete in the store that was
// read only in part is refused with a message and changes neither of its files.
TEST_F(NetPnpPageTest, store_not_read_whole_is_never_saved) {
    const char* hw = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    import_into(61, hw);
    const std::string first_path = dir.file("LPNP/6.1_x86/PnpFirst.xml");
    const std::string second_path = dir.file("LPNP/6.1_x86/PnpSecond.xml");
    const std::string first = orv_test::read_bytes(first_path);
    const std::string second = orv_test::read_bytes(second_path);
    ASSERT_FALSE(second.empty());
    std::string cut = first;  // the good entry, then one that lacks its package id
    cut.insert(cut.rfind("</PNPInfoFirst>"), "<VenDev><VenDevID>2</VenDevID><SubVenDevID>0</SubVenDevID>"
                                             "<RevisionID>0</RevisionID><NetworkCarName/></VenDev>\r\n");
    struct Case {
        const char* why;
        std::string first;
        bool partial;  // the table holds a part of a file still in place
    };
    const Case cases[] = {{"unreadable first index", "<PNPInfoFirst><VenDev>", false},
                          {"first index stops at a faulty entry", cut, true}};
    const NetPnpCard card61{1, 0, 61, 7, 0x18086, 0x808610D3};
    NetPnpCard card63 = card61;
    card63.os_code = 63;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        import_into(63, hw);
        orv_test::write_bytes(first_path, c.first);
        orv_test::write_bytes(second_path, second);
        NetPnpPresenter page(dir.path(), requests);
        ASSERT_TRUE(page.LoadStores());
        page.Merge({card63, card61});
        const std::string key61 = NetPnpPresenter::RowKey({{0x808610D3, 0x18086, 7}, 61, "", "", "", ""});
        const std::string key63 = NetPnpPresenter::RowKey({{0x808610D3, 0x18086, 7}, 63, "", "", "", ""});
        ASSERT_GE(page.RowOfKey(key63), 0);
        EXPECT_EQ(page.DeleteRows({page.RowOfKey(key63)}), "");
        EXPECT_EQ(orv_test::read_bytes(second_path), second);
        if (!c.partial) continue;
        ASSERT_GE(page.RowOfKey(key61), 0);
        const std::string refusal = page.DeleteRows({page.RowOfKey(key61)});
        EXPECT_NE(refusal.find("未能完整读取"), std::string::npos);
        EXPECT_EQ(page.Rows().size(), 1u);
        EXPECT_EQ(orv_test::read_bytes(first_path), c.first);
        EXPECT_EQ(orv_test::read_bytes(second_path), second);
    }
}

// A device whose index entry names a package the second index lacks is removed: the entry
// leaves the saved index, the removal reports success and the row goes.
TEST_F(NetPnpPageTest, removal_of_a_device_without_its_package) {
    const char* hw = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    import_into(61, hw);
    orv_test::write_bytes(dir.file("LPNP/6.1_x86/PnpSecond.xml"), "<PNPInfoSecond></PNPInfoSecond>");
    NetPnpPresenter page(dir.path(), requests);
    ASSERT_TRUE(page.LoadStores());
    page.Merge({NetPnpCard{1, 0, 61, 7, 0x18086, 0x808610D3}});
    ASSERT_EQ(page.Rows().size(), 1u);
    EXPECT_EQ(page.DeleteRows({0}), "");
    EXPECT_TRUE(page.Rows().empty());
    netcard::PnpIndexStore store(dir.file("LPNP/6.1_x86"), 61);
    ASSERT_TRUE(store.LoadFirst());
    EXPECT_TRUE(store.FirstTable().empty());
}
