// The download module's entry of pkt::down packets: where each command id goes over TCP (a link
// of the block server or of the download linker) and over UDP (a peer session).
#include <gtest/gtest.h>

#include <string>

#include "down/down_packet_io.h"
#include "ssn/Pkgupdatemodulehelper.h"

namespace {

using Route = down::Pkgupdatemodulehelper::Route;
using namespace pkt::down;

std::string name(Route r) {
    switch (r) {
        case Route::kBlockServer: return "block server";
        case Route::kSpeedManager: return "speed manager";
        case Route::kTaskManager: return "task manager";
        case Route::kDowningBind: return "downing bind";
        case Route::kNone: return "none";
    }
    return "?";
}

// Every command id of the family, requests and answers, in both columns; ids outside the family
// go nowhere.
TEST(BlockPacketEntry, dispatch_table) {
    struct Row {
        uint32_t cmd_id;
        const char* tcp;
        const char* udp;
    };
    const Row rows[] = {
        {kBindQueryLink, "block server", "block server"},
        {kQueryBlock, "speed manager", "speed manager"},
        {kKeepAlive, "none", "none"},
        {kQueryIndexBlock, "none", "none"},
        {kBindDowningLink, "downing bind", "task manager"},
        {kQueryDowningBlock, "speed manager", "speed manager"},
        {kQueryDowningBlockSetInfo, "speed manager", "speed manager"},
        {kReportRecvDowningBlock, "speed manager", "speed manager"},
        {kBindQueryLink | kAckBit, "task manager", "task manager"},
        {kQueryBlock | kAckBit, "speed manager", "speed manager"},
        {kKeepAlive | kAckBit, "none", "none"},
        {kQueryIndexBlock | kAckBit, "task manager", "none"},  // index blocks only over TCP
        {kBindDowningLink | kAckBit, "task manager", "task manager"},
        {kQueryDowningBlock | kAckBit, "speed manager", "speed manager"},
        {kQueryDowningBlockSetInfo | kAckBit, "speed manager", "speed manager"},
        {kReportRecvDowningBlock | kAckBit, "speed manager", "speed manager"},
        {0, "none", "none"},
        {9, "none", "none"},
        {kAckBit, "none", "none"},
        {kAckBit | 9, "none", "none"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(name(down::Pkgupdatemodulehelper::route_of(r.cmd_id, false)), r.tcp) << std::hex << r.cmd_id;
        EXPECT_EQ(name(down::Pkgupdatemodulehelper::route_of(r.cmd_id, true)), r.udp) << std::hex << r.cmd_id;
    }
}

}  // namespace
