#pragma once
// The base of a fixture whose tests touch state the whole process shares: the registered PCs, the
// clock (a test may drive it), the log's per-peer budgets and the privileged peers. It is made of
// a ProcessStateScope: each test starts from, and leaves, the state a fresh process has, so that no
// test passes or fails because of the one run before it in the same program.
#include <gtest/gtest.h>

#include "support/process_state_scope.h"

namespace support {

class ProcessStateTest : public ::testing::Test {
public:
    // Puts the fresh-process state in place now (as the fixture does before and after each test).
    static void reset_process_state() { ProcessStateScope::reset(); }

private:
    ProcessStateScope process_state_;
};

}  // namespace support
