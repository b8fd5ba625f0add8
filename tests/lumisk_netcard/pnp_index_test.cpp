// The driver index files: hardware-id text, the shared codec (byte-exact layout, limits,
// readers' rules) and the console's store over real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "netcard/PnpIndexStore.h"
#include "netcard_fixtures.h"
#include "pnpidx/pnp_hwid.h"
#include "pnpidx/pnp_index_codec.h"

using namespace pkt::pnpidx;
using netcard::PnpFirstEntry;
using netcard::PnpIndexStore;
using netcard::PnpSecondEntry;
using orv_test::read_bytes;
using orv_test::write_bytes;

TEST(PnpHwId, format_and_parse_round_trip) {
    const struct {
        HwIds ids;
        const char* text;
    } cases[] = {
        {{0x808610D3, 0x00018086, 0x07}, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07"},
        {{0x808610D3, 0x00018086, 0}, "VEN_8086&DEV_10d3&SUBSYS_00018086"},
        {{0x808610D3, 0, 5}, "VEN_8086&DEV_10d3&SUBSYS_00000000&REV_05"},
        {{0x10DE0373, 0, 0}, "VEN_10de&DEV_0373"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatHwIdText(c.ids), c.text);
        HwIds back;
        ASSERT_TRUE(ParseHwIdText(c.text, &back));
        EXPECT_EQ(back, c.ids) << c.text;
    }
    HwIds ids;
    EXPECT_FALSE(ParseHwIdText("DEV_10d3&VEN_8086", &ids));
    EXPECT_EQ(ParseHexA("123456789"), 0u);
    EXPECT_EQ(ParseHexA("fF"), 0xFFu);
    EXPECT_EQ(ParseHexA("1g"), 0u);
    EXPECT_EQ(OsCodeOfTag(OsTagOf(62)), 62);
    EXPECT_STREQ(OsTagOf(64), "-");
    EXPECT_EQ(OsCodeOfTag("win7-32"), 0);
}

// Both files printed in TinyXML's layout: four blanks, CR LF, no declaration, "%u" above
// 2^31, entities, an empty text as an empty-element tag; the same bytes as the hand-written
// golden files.
TEST(PnpIndexCodec, encodes_byte_exact) {
    std::string first, second;
    ASSERT_TRUE(EncodeFirstIndex({{0x808610D3, 0x18086, 7, "Intel(R) 82574L 千兆网卡", 0}}, &first));
    EXPECT_EQ(first, read_bytes(netcard_test::fixture("expected/PnpFirst.xml")));
    const std::string d = "808610d30001808600000007\\";
    ASSERT_TRUE(EncodeSecondIndex({{0,
                                    {d + "total_.reg.reg", d + "e1q.reg.reg", d + "Jumbo.reg.reg"},
                                    "e1qhelper",
                                    "",
                                    {d + "e1q5132.sys", d + "e1qmsg.dll", d + "e1qcoinst.dll", d + "e1qhelp.sys"}}},
                                  &second));
    EXPECT_EQ(second, read_bytes(netcard_test::fixture("expected/PnpSecond.xml")));

    std::string marks;
    ASSERT_TRUE(EncodeFirstIndex({{1, 2, 3, "a&b<c>\"d'", 4}}, &marks));
    EXPECT_NE(marks.find("<NetworkCarName>a&amp;b&lt;c&gt;&quot;d&apos;</NetworkCarName>\r\n"), std::string::npos);
    FirstIndexView view;
    ASSERT_TRUE(DecodeFirstIndex(marks, &view));
    EXPECT_EQ(view.records.at(0).name, "a&b<c>\"d'");

    std::string empty;
    ASSERT_TRUE(EncodeSecondIndex({}, &empty));
    EXPECT_EQ(empty, "<PNPInfoSecond />\r\n");
}

// Texts beyond the readers' limits are refused, never cut, and the output is untouched.
TEST(PnpIndexCodec, refuses_overlong_texts) {
    std::string out = "kept";
    EXPECT_FALSE(EncodeFirstIndex({{1, 0, 0, std::string(128, 'n'), 0}}, &out));
    EXPECT_TRUE(EncodeFirstIndex({{1, 0, 0, std::string(127, 'n'), 0}}, &out));
    out = "kept";
    const struct {
        SecondRecord r;
    } cases[] = {
        {{1, {std::string(128, 'r')}, "s", "g", {}}},
        {{1, {}, std::string(15, 's'), "g", {}}},
        {{1, {}, "s", std::string(31, 'g'), {}}},
        {{1, {}, "s", "g", {std::string(128, 'f')}}},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(EncodeSecondIndex({c.r}, &out, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(out, "kept");
    }
    EXPECT_TRUE(EncodeSecondIndex({{1, {}, std::string(14, 's'), std::string(30, 'g'), {}}}, &out));
}

// The written files are accepted by xmllint (after GBK to UTF-8, since the format has no
// declaration and xmllint assumes UTF-8).
TEST(PnpIndexCodec, golden_files_pass_xmllint) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    for (const char* name : {"expected/PnpFirst.xml", "expected/PnpSecond.xml"}) {
        const std::string cmd = "iconv -f GBK -t UTF-8 '" + netcard_test::fixture(name) + "' | xmllint --noout - 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    }
}

class PnpStoreTest : public ::testing::Test {
protected:
    orv_test::TempDir dir;
    std::string path(const char* name) { return dir.file(name); }
};

// A store without files is empty; its first saves write roots only.
TEST_F(PnpStoreTest, empty_folder) {
    PnpIndexStore store(dir.path(), 61);
    EXPECT_TRUE(store.LoadFirst());
    EXPECT_TRUE(store.LoadSecond());
    std::vector<PnpFirstEntry> list{PnpFirstEntry{}};
    EXPECT_FALSE(store.ListFirst(&list));
    EXPECT_EQ(list.size(), 1u);
    ASSERT_TRUE(store.SaveFirst());
    ASSERT_TRUE(store.SaveSecond());
    EXPECT_EQ(read_bytes(path("PnpFirst.xml")), "<PNPInfoFirst />\r\n");
    EXPECT_EQ(read_bytes(path("PnpSecond.xml")), "<PNPInfoSecond />\r\n");
}

// Any layout and line ends; a later VenDev of the same numbers replaces the earlier; an
// element of another name after the first VenDev is read as one; ids above 2^31 survive.
TEST_F(PnpStoreTest, reads_any_layout_and_later_duplicates_win) {
    write_bytes(path("PnpFirst.xml"),
                "<?xml version=\"1.0\"?><!-- c --><Any><VenDev><VenDevID>2156269779</VenDevID><SubVenDevID>0</SubVenDevID>"
                "<RevisionID>5</RevisionID><NetworkCarName>old</NetworkCarName><ID>1</ID></VenDev>\n"
                "<Other><ID>2</ID><RevisionID>5</RevisionID><SubVenDevID>0</SubVenDevID><VenDevID>2156269779</VenDevID>"
                "<NetworkCarName>new</NetworkCarName></Other></Any>");
    PnpIndexStore store(dir.path(), 61);
    ASSERT_TRUE(store.LoadFirst());
    PnpFirstEntry e;
    ASSERT_TRUE(store.FindFirst("VEN_8086&DEV_10d3&SUBSYS_00000000&REV_05", &e));
    EXPECT_EQ(e.name, "new");
    EXPECT_EQ(e.id, 2u);
    EXPECT_EQ(store.FirstTable().size(), 1u);
}

struct BadIndexCase {
    const char* why;
    const char* file;
    const char* bytes;
    size_t kept;  // entries read before the fault
};

// Faulty entries stop the load with false; what came before stays.
TEST_F(PnpStoreTest, faulty_entries_stop_the_load) {
    const BadIndexCase cases[] = {
        {"missing ID", "PnpFirst.xml",
         "<R><VenDev><VenDevID>1</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName/><ID>1</ID>"
         "</VenDev><VenDev><VenDevID>2</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName/></VenDev></R>",
         1},
        {"other element without children", "PnpFirst.xml", "<R><VenDev><VenDevID>1</VenDevID></VenDev></R>", 0},
        {"overlong card name", "PnpFirst.xml",
         "<R><VenDev><VenDevID>1</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName>"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "</NetworkCarName><ID>1</ID></VenDev></R>",
         0},
        {"package without ID", "PnpSecond.xml", "<R><SecondIndex><ID>3</ID></SecondIndex><SecondIndex/></R>", 1},
        {"DevInfor without GroupName", "PnpSecond.xml",
         "<R><SecondIndex><ID>3</ID><DevInfor><ServerName>s</ServerName></DevInfor></SecondIndex></R>", 0},
    };
    for (const BadIndexCase& c : cases) {
        SCOPED_TRACE(c.why);
        orv_test::TempDir d;
        write_bytes(d.file(c.file), c.bytes);
        PnpIndexStore store(d.path(), 61);
        const bool first = std::string(c.file) == "PnpFirst.xml";
        EXPECT_FALSE(first ? store.LoadFirst() : store.LoadSecond());
        EXPECT_FALSE(store.LastError().empty());
        EXPECT_EQ(first ? store.FirstTable().size() : store.SecondList().size(), c.kept);
        EXPECT_EQ(read_bytes(d.file(c.file)), c.bytes);  // a faulty entry is no reason to move the file
    }
}

// A package without DevInfor loads with empty names and no files and is saved back with
// empty DevInfor children.
TEST_F(PnpStoreTest, package_without_devinfor) {
    write_bytes(path("PnpSecond.xml"), "<PNPInfoSecond><SecondIndex><ID>7</ID></SecondIndex></PNPInfoSecond>");
    PnpIndexStore store(dir.path(), 61);
    ASSERT_TRUE(store.LoadSecond());
    PnpSecondEntry p;
    ASSERT_TRUE(store.FindSecond(7, &p));
    EXPECT_TRUE(p.server_name.empty() && p.files.empty() && p.reg_files.empty());
    ASSERT_TRUE(store.SaveSecond());
    EXPECT_EQ(read_bytes(path("PnpSecond.xml")),
              "<PNPInfoSecond>\r\n    <SecondIndex>\r\n        <ID>7</ID>\r\n        <RegFileNameNod />\r\n"
              "        <DevInfor>\r\n            <ServerName />\r\n            <GroupName />\r\n"
              "            <SysFileName />\r\n        </DevInfor>\r\n    </SecondIndex>\r\n</PNPInfoSecond>\r\n");
}

// An index that does not parse is set aside and reported; the first save writes a new file
// and the unreadable one is still there to be looked at.
TEST_F(PnpStoreTest, unreadable_index_is_set_aside_not_emptied) {
    write_bytes(path("PnpFirst.xml"), "<PNPInfoFirst><VenDev>");
    PnpIndexStore store(dir.path(), 61);
    EXPECT_FALSE(store.LoadFirst());
    EXPECT_NE(store.LastError().find("not well-formed"), std::string::npos);
    EXPECT_EQ(read_bytes(path("PnpFirst.xml.unreadable-1")), "<PNPInfoFirst><VenDev>");
    EXPECT_FALSE(std::filesystem::exists(path("PnpFirst.xml")));
    ASSERT_TRUE(store.SaveFirst());
    EXPECT_EQ(read_bytes(path("PnpFirst.xml.unreadable-1")), "<PNPInfoFirst><VenDev>");
}
