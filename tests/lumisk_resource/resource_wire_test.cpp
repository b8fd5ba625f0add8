// The centre list's commands on the wire: a console core logged in to the stand-in bar server
// sends the requests the plans name, field by field (little-endian head of 24 bytes, then the
// body).
#include <gtest/gtest.h>

#include <cstring>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"
#include "resource_fixture.h"

namespace lumisk::resource {
namespace {

uint32_t word_at(const std::vector<char>& packet, size_t offset) {
    uint32_t value = 0;
    if (packet.size() >= offset + 4) std::memcpy(&value, packet.data() + offset, 4);
    return value;  // little-endian host
}

constexpr size_t kHead = 24;

class ResourceWire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bar_.start());
        bar_.answer(0x24, {peers::bar_answers::login(0)});
        ASSERT_TRUE(console_.start(bar_.port()));
        ASSERT_TRUE(console_.notes.wait_state(5));
        ASSERT_TRUE(bar_.wait_request(0x10041));
        lumisk_test::seed_model(console_.model, universal_);
    }
    std::vector<std::vector<char>> packets_of(uint32_t id) {
        std::vector<std::vector<char>> out;
        for (auto& packet : bar_.packets()) {
            if (word_at(packet, 4) == id) out.push_back(packet);
        }
        return out;
    }
    peers::BarServerStandin bar_;
    lumisk_test::ConsoleCore console_;
    bool universal_ = true;
    lumisk_test::RecordingNotifier bus_;
};

TEST_F(ResourceWire, DownloadWithTheUniversalDiskAndManualModeAndRefresh) {
    TcppktmgrResourceRequests requests(console_.manager);
    CommandUi ui;
    ResourceCommands commands(console_.model, console_.progress, requests, bus_, ui);
    commands.download_default({20001});
    commands.set_update_mode({20001}, false);
    commands.refresh();
    ASSERT_TRUE(bar_.wait_request(0x1D));
    ASSERT_TRUE(bar_.wait_request(0x10018, 2));
    std::vector<std::pair<uint32_t, uint32_t>> wanted;
    for (const auto& request : bar_.requests()) {
        if (request.first == 0xA || request.first == 0x10018 || request.first == 0x1003E || request.first == 0x1D)
            wanted.push_back(request);
    }
    // The download (first word the package), option 5 to the main server and to the
    // secondary server (first word the server), the attribute list (its count), the refresh.
    EXPECT_EQ(wanted, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0xA, 20001}, {0x10018, 0xC0A8000A}, {0x10018, 0xC0A8000C}, {0x1003E, 1}, {0x1D, 0}}));
    for (const auto& packet : bar_.packets()) {
        const uint32_t id = word_at(packet, 4);  // the head's command id
        if (id == 0xA) {
            EXPECT_EQ(word_at(packet, kHead + 4), 0u);      // always 0
            EXPECT_EQ(word_at(packet, kHead + 8), 3u);      // download
        } else if (id == 0x10018) {
            EXPECT_EQ(word_at(packet, kHead + 4), 20001u);  // package
            EXPECT_EQ(word_at(packet, kHead + 8), 5u);      // its centre version
            EXPECT_EQ(word_at(packet, kHead + 12), 5u);     // take it into the sync list
        } else if (id == 0x1003E) {
            EXPECT_EQ(word_at(packet, kHead + 4), 20001u);
            EXPECT_EQ(word_at(packet, kHead + 8), 1u);      // manual updating
        }
    }
}

}  // namespace
}  // namespace lumisk::resource
