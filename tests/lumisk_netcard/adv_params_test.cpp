// The advanced parameter model and the choice of values for diskless booting.
#include <gtest/gtest.h>

#include "netcard/PnpAdvParams.h"
#include "netcard/PnpImport.h"

using netcard::PnpAdvOption;
using netcard::PnpAdvParams;

namespace {

PnpAdvParams model(const std::string& text) {
    PnpAdvParams p;
    p.ReadRegText(text, "x.reg");
    p.ApplyDirectValues();
    return p;
}

}  // namespace

TEST(PnpAdvParams, splits_fields_outside_quotes) {
    EXPECT_EQ(PnpAdvParams::SplitRegLine("HKR,Ndi\\params\\A\\enum,\"0\",0,\"a, b\""),
              (std::vector<std::string>{"HKR", "Ndi\\params\\A\\enum", "0", "0", "a, b"}));
    EXPECT_EQ(PnpAdvParams::SplitRegLine("HKR,,X"), (std::vector<std::string>{"HKR", "", "X", "", ""}));
    EXPECT_EQ(PnpAdvParams::GetFileNamePart("a\\b/c.reg"), "c.reg");
    EXPECT_EQ(PnpAdvParams::ReadDecimal("x"), 0);
    EXPECT_EQ(PnpAdvParams::ReadDecimal("99999999999999"), INT32_MAX);
}

// Description, type, default and options in order; an option line before any known line only
// creates the parameter; a repeated display text is kept once; edit parameters go; a direct
// value replaces the default; lines of other roots or subkeys are ignored.
TEST(PnpAdvParams, builds_parameters) {
    const PnpAdvParams p = model(
        ";2012-1-1\r\n[Device]\r\n"
        "HKR,Ndi\\params\\Early\\enum,\"1\",0,\"On\"\r\n"
        "HKR,Ndi\\params\\Early,ParamDesc,0,\"Early\"\r\n"
        "HKR,Ndi\\params\\Early\\enum,\"2\",0,\"Two\"\r\n"
        "HKR,Ndi\\params\\*Flow,ParamDesc,0,\"Flow Control\"\r\n"
        "HKR,Ndi\\params\\*Flow,type,0,\"enum\"\r\n"
        "HKR,Ndi\\params\\*Flow,default,0,\"3\"\r\n"
        "HKR,Ndi\\params\\*Flow,flag,0,\"9\"\r\n"
        "HKR,Ndi\\params\\*Flow\\enum,\"0\",0,\"Disabled\"\r\n"
        "HKR,Ndi\\params\\*Flow\\enum,\"1\",0,\"Rx, Tx\"\r\n"
        "HKR,Ndi\\params\\*Flow\\enum,\"2\",0,\"Disabled\"\r\n"
        "HKR,Ndi\\params\\Mac,ParamDesc,0,\"Address\"\r\n"
        "HKR,Ndi\\params\\Mac,type,0,\"edit\"\r\n"
        "HKR,,*Flow,0,\"1\"\r\n"
        "HKLM,Ndi\\params\\Other,ParamDesc,0,\"x\"\r\n"
        "HKR,Other\\params\\X,ParamDesc,0,\"x\"\r\n");
    ASSERT_EQ(p.Params().size(), 2u);
    const netcard::PnpAdvParam& flow = p.Params().at("*Flow");
    EXPECT_EQ(flow.desc, "Flow Control");
    EXPECT_EQ(flow.type, "enum");
    EXPECT_EQ(flow.value, 1);
    EXPECT_EQ(flow.file, "x.reg");
    EXPECT_EQ(flow.options, (std::vector<PnpAdvOption>{{"0", "Disabled"}, {"1", "Rx, Tx"}}));
    EXPECT_EQ(p.Params().at("Early").options, (std::vector<PnpAdvOption>{{"2", "Two"}}));
    EXPECT_EQ(p.DirectValues().at("*Flow").value, 1);
}

// Whole off words only ("Disabled" is not one), the last off option wins, Max IRQ per Second
// takes its max option's text, other parameters are not written.
TEST(PnpAdvParams, selects_diskless_values) {
    const PnpAdvParams p = model(
        "HKR,Ndi\\params\\A,ParamDesc,0,\"Flow Control\"\r\n"
        "HKR,Ndi\\params\\A\\enum,\"0\",0,\"Disabled\"\r\n"
        "HKR,Ndi\\params\\A\\enum,\"3\",0,\"Rx & Tx Enabled\"\r\n"
        "HKR,Ndi\\params\\B,ParamDesc,0,\"流量控制\"\r\n"
        "HKR,Ndi\\params\\B\\enum,\"0\",0,\"关闭\"\r\n"
        "HKR,Ndi\\params\\B\\enum,\"1\",0,\"开启\"\r\n"
        "HKR,Ndi\\params\\C,ParamDesc,0,\"eee\"\r\n"
        "HKR,Ndi\\params\\C\\enum,\"4\",0,\"OFF\"\r\n"
        "HKR,Ndi\\params\\C\\enum,\"5\",0,\"off\"\r\n"
        "HKR,Ndi\\params\\D,ParamDesc,0,\"Max IRQ per Second\"\r\n"
        "HKR,Ndi\\params\\D\\enum,\"MAX\",0,\"100000\"\r\n"
        "HKR,Ndi\\params\\E,ParamDesc,0,\"Speed\"\r\n"
        "HKR,Ndi\\params\\E\\enum,\"0\",0,\"off\"\r\n");
    const std::map<std::string, int> chosen = netcard::SelectDisklessParams(p);
    EXPECT_EQ(chosen, (std::map<std::string, int>{{"B", 0}, {"C", 5}, {"D", 100000}}));
    EXPECT_EQ(netcard::DisklessParamLines(chosen),
              "HKR,,B,0,\"0\"\r\nHKR,,C,0,\"5\"\r\nHKR,,D,0,\"100000\"\r\nHKR,,Diskless,0,\"1\"\r\n");
    EXPECT_EQ(netcard::DisklessParamLines({}), "");
}
