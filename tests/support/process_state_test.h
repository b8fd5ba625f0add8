#pragma once
// The base of a fixture whose tests touch state the whole process shares: the registered PCs, the
// clock (a test may drive it) and the log's per-peer budgets. Each test starts from, and leaves,
// the state a fresh process has, so that no test passes or fails because of the one run before it
// in the same program.
#include <gtest/gtest.h>

namespace support {

class ProcessStateTest : public ::testing::Test {
public:
    // No PC registered, the system clock, and no peer's log budget spent.
    static void reset_process_state();

protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace support
