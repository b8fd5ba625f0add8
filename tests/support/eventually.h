#pragma once
// The one way a test waits for something another thread or process does: until the condition
// holds, within a deadline. The deadline is a safety net against a hang on a loaded machine, never
// a measured period, so it is generous; the wait ends as soon as the condition holds.
#include <chrono>
#include <functional>

namespace support {

// Polls `holds` (first at once, then with a short back-off growing to `longest_pause`) until it
// returns true or `within` has passed on the real steady clock (not the process's driven clock,
// which may stand still); it is asked once more at the deadline. True when it held. A condition
// that is dear to ask (a sqlite3 process, a whole log file read) takes a longer `longest_pause`.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds within = std::chrono::seconds(20),
                std::chrono::milliseconds longest_pause = std::chrono::milliseconds(20));

}  // namespace support
