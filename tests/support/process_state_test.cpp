/*
 * Puts the registered PCs, the clock and the log's per-peer window back through one function,
 * before and after each test.
 */
#include "support/process_state_test.h"

#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/registered_pcs.h"

namespace support {

void ProcessStateTest::reset_process_state() {
    ustd::RegisteredPcs::publish({});
    ustd::Clock::use_system();
    ustd::log::reset_peer_window();
}

void ProcessStateTest::SetUp() { reset_process_state(); }

void ProcessStateTest::TearDown() { reset_process_state(); }

}  // namespace support
