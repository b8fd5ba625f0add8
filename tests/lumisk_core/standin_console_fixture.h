#pragma once
// A console core logged in to the stand-in bar server, for tests of the requests pages send.
#include <gtest/gtest.h>

#include "lumisk_core/console_link_fixture.h"
#include "peers/barserver_standin.h"

namespace lumisk_test {

class StandinConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bar_.start());
        bar_.answer(0x24, {peers::bar_answers::login(0)});
        ASSERT_TRUE(console_.start(bar_.port()));
        ASSERT_TRUE(console_.notes.wait_state(5));
    }
    peers::BarServerStandin bar_;
    ConsoleCore console_;
};

}  // namespace lumisk_test
