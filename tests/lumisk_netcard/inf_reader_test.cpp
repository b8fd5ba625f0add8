// The driver INF reader: section rules, decorations, id fallbacks, services, copied files and
// the registry text it renders, on real ANSI (GBK) and UTF-16LE fixture files.
#include <gtest/gtest.h>

#include <filesystem>

#include "netcard/InfFile.h"
#include "netcard/PnpInfReader.h"
#include "netcard_fixtures.h"

using netcard::PnpInfReader;
using netcard_test::copy_fixture;

namespace {

const char* kHeader =
    "[Version]\nSignature=\"$Windows NT$\"\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\nDriverVer=1/2/2013,1.0\n";

// A small INF in memory with one install section good for any device line.
std::string inf_with_models(const std::string& manufacturer, const std::string& models) {
    return std::string(kHeader) + "[Manufacturer]\n" + manufacturer + "\n" + models +
           "\n[Inst]\nCopyFiles=@a.sys\n[Inst.Services]\nAddService=svc,2,svc.Install\n[svc.Install]\nServiceBinary=%12%\\a.sys\n"
           "[Other]\nCopyFiles=@b.sys\n[Other.Services]\nAddService=svc,2,svc.Install\n";
}

}  // namespace

// Section and key names ignore case and surrounding blanks; the first section of a name wins;
// comment lines are no lines; a value loses one pair of enclosing quotes.
TEST(InfFile, reads_like_the_profile_calls) {
    netcard::InfFile inf;
    inf.LoadBytes("[ Strings ]\r\n; comment\r\n  Key One =  \"quoted value\"  \r\nplain line\r\n\r\n[strings]\r\nKey One=second\r\n");
    ASSERT_NE(inf.Section("STRINGS"), nullptr);
    EXPECT_EQ(*inf.Section("strings"), (std::vector<std::string>{"Key One=\"quoted value\"", "plain line"}));
    EXPECT_EQ(inf.Value(" Strings ", "key one"), "quoted value");
    EXPECT_FALSE(inf.Value("Strings", "missing"));
    EXPECT_FALSE(inf.HasContent("nothing"));
}

// A UTF-16LE file with a byte-order mark reads as the same GBK text; a character GBK cannot
// hold becomes '?'.
TEST(InfFile, converts_utf16_to_gbk) {
    const std::string utf16("\xff\xfe[\0a\0]\0\n\0k\0=\0\x2d\x4e\x3d\xd8\x00\xde", 20);  // 中 and U+1F600
    netcard::InfFile inf;
    inf.LoadBytes(utf16);
    EXPECT_EQ(inf.Value("a", "k"), "中?");
}

// Candidates are visited in key order, not in the order of the wanted list; a one-dot
// decoration never matches; four parts are cut to three; OS 61 takes no NT 6.3 section.
TEST(PnpInfReader, candidate_sections_in_key_order) {
    orv_test::TempDir dir;
    PnpInfReader reader;
    ASSERT_TRUE(reader.Open(copy_fixture(dir, "e1q") + "/e1q.inf"));
    ASSERT_TRUE(reader.CheckVersion());
    ASSERT_NE(reader.FindDriver(0x808610D3, 0x00018086, 7, 61), nullptr);
    EXPECT_EQ(reader.Candidates(), (std::vector<std::string>{"Intel.NTx86", "Intel.NTx86.6.0"}));
    EXPECT_EQ(reader.FindDriver(0x80861533, 0, 0, 61), nullptr);  // only under NTx86.6.3 and NTx86.6
    EXPECT_NE(reader.FindDriver(0x80861533, 0, 0, 64), nullptr);
    const netcard::PnpDeviceDriver* amd64 = reader.FindDriver(0x808610EA, 0, 5, 63);  // NTamd64.6.1.1
    ASSERT_NE(amd64, nullptr);
    EXPECT_EQ(amd64->revision, 5u);
}

struct FallbackCase {
    const char* id_text;
    uint32_t subsys, revision;  // asked
    bool found;
    uint32_t got_subsys, got_revision;
};

// The four fallback levels and the numbers the driver then carries.
TEST(PnpInfReader, id_fallback_levels) {
    const FallbackCase cases[] = {
        {"PCI\\VEN_8086&DEV_10D3&SUBSYS_00018086&REV_07", 0x18086, 7, true, 0x18086, 7},
        {"PCI\\VEN_8086&DEV_10D3&SUBSYS_00018086", 0x18086, 7, true, 0x18086, 0},
        {"PCI\\VEN_8086&DEV_10D3&REV_07", 0x18086, 7, true, 0, 7},
        {"PCI\\VEN_8086&DEV_10D3", 0x18086, 7, true, 0, 0},
        {"PCI\\VEN_8086&DEV_10D3&SUBSYS_00028086", 0x18086, 7, false, 0, 0},
        // A second id after the first makes the subsystem unreadable: found only at (0, 0).
        {"PCI\\VEN_8086&DEV_10D3&SUBSYS_00018086, PCI\\VEN_8086&DEV_10D3", 0x18086, 0, true, 0, 0},
        {"pci\\ven_8086&dev_10d3", 0, 0, true, 0, 0},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.id_text);
        PnpInfReader reader;
        reader.OpenBytes(inf_with_models("%M%=Models", std::string("[Models]\nDesc=Inst, ") + c.id_text + "\n"), "/nonexistent/");
        const netcard::PnpDeviceDriver* d = reader.FindDriver(0x808610D3, c.subsys, c.revision, 61);
        ASSERT_EQ(d != nullptr, c.found);
        if (!d) continue;
        EXPECT_EQ(d->ven_dev, 0x808610D3u);
        EXPECT_EQ(d->subsys, c.got_subsys);
        EXPECT_EQ(d->revision, c.got_revision);
    }
}

TEST(PnpInfReader, hardware_id_parts) {
    EXPECT_EQ(PnpInfReader::GetHwIdVendor("{1A3E09BE-1E45-494B-9174-D7385B45BBF5}\\NVNET_DEV0373"), 0x10DEu);
    EXPECT_EQ(PnpInfReader::GetHwIdDevice("{1A3E09BE-1E45-494B-9174-D7385B45BBF5}\\NVNET_DEV0373"), 0x373u);
    EXPECT_EQ(PnpInfReader::GetHwIdVendor("VEN_8086&DEV_1"), 0u);  // "VEN_" at the start does not count
    EXPECT_EQ(PnpInfReader::GetHwIdSubsys("PCI\\VEN_1&DEV_2&SUBSYS_12345678&REV_01"), 0x12345678u);
    EXPECT_EQ(PnpInfReader::GetHwIdRevision("PCI\\VEN_1&DEV_2&SUBSYS_12345678&REV_01"), 1u);
    EXPECT_EQ(PnpInfReader::NormalizeDecoration("NTamd64.6.1.1"), "NTamd64.6.1");
    EXPECT_EQ(PnpInfReader::NormalizeDecoration("NTx86.6"), std::nullopt);
    EXPECT_EQ(PnpInfReader::NormalizeDecoration("NTx86"), "NTx86");
}

// Services, copied files and registry files of the ANSI fixture: the binary is listed once,
// a file list's source name is used, names with a path and missing non-.sys files are left
// out, AddReg names continue over a backslash line, the last service names the package.
TEST(PnpInfReader, builds_the_driver_of_the_ansi_fixture) {
    orv_test::TempDir dir;
    PnpInfReader reader;
    ASSERT_TRUE(reader.Open(copy_fixture(dir, "e1q") + "/e1q.inf"));
    ASSERT_TRUE(reader.CheckVersion());
    EXPECT_EQ(reader.HeaderLine(), ";2012-06-21\r\n");
    const netcard::PnpDeviceDriver* d = reader.FindDriver(0x808610D3, 0x18086, 7, 61);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->description, "Intel(R) 82574L 千兆网卡");
    EXPECT_EQ(d->revision, 0u);
    const std::string dev = "808610d30001808600000007\\";
    EXPECT_EQ(d->install->reg_files, (std::vector<std::string>{dev + "e1q.reg.reg", dev + "Jumbo.reg.reg"}));
    ASSERT_EQ(d->install->services.size(), 2u);
    EXPECT_EQ(d->install->services[0].name, "e1qexpress");
    EXPECT_EQ(d->install->services[0].group, "NDIS");
    EXPECT_EQ(d->install->services[0].files,
              (std::vector<std::string>{dev + "e1q5132.sys", dev + "e1qmsg.dll", dev + "e1qcoinst.dll"}));
    EXPECT_EQ(d->install->services[1].files, (std::vector<std::string>{dev + "e1qhelp.sys"}));
}

// The UTF-16LE fixture: $Chicago$, the NVNET bus id, [Strings.0804] winning, the plain install
// form kept only for its AddReg, the .nt form taken, an @-file missing beside the INF taken
// only for .sys, and the NVNET helper files that exist.
TEST(PnpInfReader, builds_the_driver_of_the_utf16_fixture) {
    orv_test::TempDir dir;
    const std::string folder = copy_fixture(dir, "nvnet");
    std::filesystem::remove(folder + "/nvm62x64.sys");
    PnpInfReader reader;
    ASSERT_TRUE(reader.Open(folder + "/nvnet.inf"));
    ASSERT_TRUE(reader.CheckVersion());
    EXPECT_EQ(reader.HeaderLine(), ";2011-3-7\r\n");
    const netcard::PnpDeviceDriver* d = reader.FindDriver(0x10DE0373, 0, 0, 63);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(reader.NvnetFlag());
    EXPECT_EQ(d->description, "英伟达 nForce 网卡");
    const std::string dev = "10de03730000000000000000\\";
    EXPECT_EQ(d->install->reg_files, (std::vector<std::string>{dev + "legacy.reg.reg", dev + "nvnet.reg.reg"}));
    ASSERT_EQ(d->install->services.size(), 1u);
    EXPECT_EQ(d->install->services[0].group, "NDIS");
    EXPECT_EQ(d->install->services[0].files, (std::vector<std::string>{dev + "nvm62x64.sys", dev + "nvnrm.sys"}));
}

TEST(PnpInfReader, version_check) {
    const struct {
        const char* version;
        bool passes;
    } cases[] = {
        {"Signature=\"$CHICAGO$\"\nClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\nDriverVer=1/2/2003,1", true},
        {"Signature=$Windows NT$ ; c\nClassGUID=\"{4d36e972-e325-11ce-bfc1-08002be10318}\"\nDriverVer=1/2/2003", true},
        {"Signature=\"$Windows NT$\"\nClassGUID={4d36e96b-e325-11ce-bfc1-08002be10318}\nDriverVer=1/2/2003,1", false},
        {"Signature=\"$Windows 95$\"\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\nDriverVer=1/2/2003,1", false},
        {"ClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\nDriverVer=1/2/2003,1", false},
        {"Signature=\"$Chicago$\"\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        PnpInfReader reader;
        reader.OpenBytes(std::string("[Version]\n") + c.version + "\n", "/nonexistent/");
        EXPECT_EQ(reader.CheckVersion(), c.passes);
    }
}

// Registry text: tokens resolved in every field, a token value (quoted or not) inside double
// quotes, other values unchanged, an empty value keeps its comma, a sixth field stays.
TEST(PnpInfReader, renders_registry_text_byte_exact) {
    orv_test::TempDir dir;
    PnpInfReader reader;
    ASSERT_TRUE(reader.Open(copy_fixture(dir, "e1q") + "/e1q.inf"));
    ASSERT_TRUE(reader.CheckVersion());
    ASSERT_NE(reader.FindDriver(0x808610D3, 0x18086, 0, 61), nullptr);
    const auto files = reader.RenderRegFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "e1q.reg");
    EXPECT_EQ(files[0].second, orv_test::read_bytes(netcard_test::fixture("expected/e1q.reg.reg")));
    EXPECT_EQ(files[1].second, orv_test::read_bytes(netcard_test::fixture("expected/Jumbo.reg.reg")));
}
