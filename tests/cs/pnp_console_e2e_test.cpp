// The real server program with a local driver store: a stand-in console asks for the device
// list (0x1001C), the index files change on disk, the console asks for a reload (0x1001E) and
// the list then holds the new files' devices with their values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "bv/bv_server.h"
#include "peers/console_standin.h"

namespace {

constexpr uint32_t kQueryClientPnpInfo = pkt::bsbv::kQueryClientPnpInfo;
constexpr uint32_t kReloadNetCardDriver = pkt::bsbv::kReloadNetCardDriver;

struct Device {
    uint32_t ven, sub, rev;
    std::string name;
    uint32_t id;
};

std::string first_xml(const std::vector<Device>& devices) {
    std::string x = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
    for (const Device& d : devices) {
        x += "<VenDev><VenDevID>" + std::to_string(d.ven) + "</VenDevID><SubVenDevID>" + std::to_string(d.sub) +
             "</SubVenDevID><RevisionID>" + std::to_string(d.rev) + "</RevisionID><NetworkCarName>" + d.name +
             "</NetworkCarName><ID>" + std::to_string(d.id) + "</ID></VenDev>";
    }
    return x + "</PNPInfoFirst>";
}

const char* const kSecond =
    "<PNPInfoSecond><SecondIndex><ID>10001</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>s</ServerName>"
    "<GroupName>g</GroupName><SysFileName><FileName>a\\a.sys</FileName></SysFileName></DevInfor></SecondIndex>"
    "</PNPInfoSecond>";

class PnpConsoleE2E : public bv_server::ServerFixture {
protected:
    // The device list: one line "ven sub rev requester flag name system" per element.
    std::vector<std::string> device_list(peers::ConsoleStandin& console) {
        EXPECT_TRUE(console.send_packet(kQueryClientPnpInfo));
        std::vector<char> packet;
        EXPECT_TRUE(console.wait_for(kQueryClientPnpInfo | 0x80000000u, packet)) << dir_.read(out_);
        peers::ConsoleReader r(packet);
        std::vector<std::string> out;
        const uint32_t count = r.u32();
        for (uint32_t i = 0; r.ok() && i < count; ++i) {
            // Wire order: driver flag, last client, name, system, revision, subsystem, vendor/device.
            const uint32_t flag = r.u32(), requester = r.u32();
            const std::string name = r.text();
            const uint32_t system = r.u32(), rev = r.u32(), sub = r.u32(), ven = r.u32();
            out.push_back(std::to_string(ven) + " " + std::to_string(sub) + " " + std::to_string(rev) + " " +
                          std::to_string(requester) + " " + std::to_string(flag) + " " + name + " " +
                          std::to_string(system));
        }
        EXPECT_TRUE(r.ok());
        return out;
    }
};

TEST_F(PnpConsoleE2E, reload_then_list_shows_the_index_files) {
    std::filesystem::create_directories(dir_.file("LPNP/6.1_x64"));
    dir_.write("LPNP/6.1_x64/PnpFirst.xml", first_xml({{1, 2, 3, "old", 10001}}));
    dir_.write("LPNP/6.1_x64/PnpSecond.xml", kSecond);
    ASSERT_NO_FATAL_FAILURE(start("pnp"));
    peers::ConsoleStandin console;
    ASSERT_NO_FATAL_FAILURE(console_login(console));
    EXPECT_EQ(device_list(console), std::vector<std::string>{"1 2 3 0 1 old 63"});

    std::filesystem::create_directories(dir_.file("LPNP/5.1_x86"));
    dir_.write("LPNP/5.1_x86/PnpFirst.xml", first_xml({{283902130, 7, 16, "RTL8168", 10001}, {5, 0, 0, "none", 4294967295u}}));
    dir_.write("LPNP/5.1_x86/PnpSecond.xml", kSecond);
    dir_.write("LPNP/6.1_x64/PnpFirst.xml", first_xml({}));
    ASSERT_TRUE(console.send_packet(kReloadNetCardDriver));
    EXPECT_EQ(device_list(console),
              (std::vector<std::string>{"5 0 0 0 0 none 51", "283902130 7 16 0 1 RTL8168 51"}));
    stop();
}

}  // namespace
