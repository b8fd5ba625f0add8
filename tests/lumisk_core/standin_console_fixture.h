#pragma once
// A console core logged in to the stand-in bar server, for tests of the requests pages send.
#include <gtest/gtest.h>

#include "bsbv/bsbv_packet_io.h"
#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"

namespace lumisk_test {

// Starts the stand-in bar server, which lets the console log in, and the console on it; returns
// once the console is logged in (a fatal failure otherwise).
inline void start_logged_in(peers::BarServerStandin& bar, ConsoleCore& console) {
    ASSERT_TRUE(bar.start());
    bar.answer(pkt::bsbv::kLoginBsEx, {peers::bar_answers::login(0)});
    ASSERT_TRUE(console.start(bar.port()));
    ASSERT_TRUE(console.notes.wait_state(5));
}

class StandinConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { start_logged_in(bar_, console_); }
    peers::BarServerStandin bar_;
    ConsoleCore console_;
};

}  // namespace lumisk_test
