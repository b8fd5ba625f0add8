// Linked into every fuzz target and replay program: they log nowhere. Refused input is their
// normal case, and a log file in the working folder would grow with every run (a few MB a
// second under libFuzzer).
#include "ustd/logger.h"

namespace {

const bool g_log_is_quiet = [] {
    ustd::log::Logger& logger = ustd::log::Logger::instance();
    logger.set_mask(0);
    logger.set_outputs(0);
    return true;
}();

}  // namespace
