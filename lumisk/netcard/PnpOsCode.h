#pragma once
// Target systems of a driver store: the INF decorations wanted for each and the decoration of
// its install sections. Pure; any thread.
#include <string>
#include <vector>

namespace netcard {

// The wanted decorations of an OS code, in their order; empty for an unknown code.
std::vector<std::string> WantedDecorations(int os_code);
// ".ntx86" or ".ntamd64"; empty for an unknown code.
std::string InstallDecoration(int os_code);

}  // namespace netcard
