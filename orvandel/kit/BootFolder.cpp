/*
 * Finds the boot folder one level at a time with a lookup that ignores case, giving "" once a
 * level is missing.
 */
#include "kit/BootFolder.h"

#include <filesystem>

#include "platform/path_guard.h"

namespace cs {

std::string find_entry_nocase(const std::string& folder, const std::string& name) {
    return platform::find_entry_nocase(folder, name);
}

std::string find_boot_folder(const std::string& program_dir) {
    const std::string pnp = find_entry_nocase(program_dir, "PNP");
    if (pnp.empty()) return {};
    const std::string boot = find_entry_nocase(pnp, "boot");
    std::error_code ec;
    // A plain file named boot gives "" too; with ec, a failed check yields false instead of an
    // exception.
    return !boot.empty() && std::filesystem::is_directory(boot, ec) ? boot : std::string();
}

}  // namespace cs
