/*
 * Finds the PNP/boot folder under a program directory whatever the case of its names, one path
 * component at a time; an empty string means not found.
 */
#include "cs/public/BootFolder.h"

#include <strings.h>

#include <filesystem>

namespace cs {

std::string find_entry_nocase(const std::string& folder, const std::string& name) {
    std::error_code ec;
    const std::filesystem::path exact = std::filesystem::path(folder) / name;
    if (std::filesystem::exists(exact, ec)) return exact.string();
    // The exact spelling wins; otherwise the first match in directory order, which is unspecified.
    // A folder that cannot be read ends the loop through ec.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (::strcasecmp(entry.c_str(), name.c_str()) == 0) return it->path().string();
    }
    return {};
}

std::string find_boot_folder(const std::string& program_dir) {
    const std::string pnp = find_entry_nocase(program_dir, "PNP");
    if (pnp.empty()) return {};
    const std::string boot = find_entry_nocase(pnp, "boot");
    std::error_code ec;
    // The lookup matches plain files too, hence the directory test.
    return !boot.empty() && std::filesystem::is_directory(boot, ec) ? boot : std::string();
}

}  // namespace cs
