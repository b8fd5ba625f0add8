#pragma once
// The boot folder "PNP\boot" under the program folder. Windows names ignore case, so "pnp/boot",
// "PNP/boot" and "Pnp/Boot" are the same folder here too: each level is matched without case.
// Any thread.
#include <string>

namespace cs {

// The native path of program_dir/PNP/boot as it exists on disk; "" when it does not exist.
std::string find_boot_folder(const std::string& program_dir);

// The entry `name` of a folder matched without case; "" when there is none.
std::string find_entry_nocase(const std::string& folder, const std::string& name);

}  // namespace cs
