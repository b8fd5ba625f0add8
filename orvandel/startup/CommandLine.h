#pragma once
// The program's arguments, read before anything else happens: the server takes none, and
// answers only the two questions a daemon is asked from a terminal (`--version`, `--help`).
// Anything else ends it with a usage line, so a mistyped command never starts a server that
// takes the lock and the machine's ports. Main thread, before start-up.
#include <optional>

namespace orvandel {

// Exit status of a command line refused for an unknown argument (the usual one for a usage error).
constexpr int kUsageExitStatus = 2;

// Empty when the server is to run (no arguments). Otherwise the answer or the refusal has been
// written (to stdout, or to stderr for a refusal) and the program ends with the returned status.
std::optional<int> answer_command_line(int argc, const char* const* argv);

}  // namespace orvandel
