#pragma once
// What the download manager hands a new download: the package, its folders, the road and the
// four callbacks. The callbacks run on the download's own thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "down/PackageFolder.h"

namespace down {

struct DownOption {
    bool from_main_server = false;  // true: a secondary server fetching from the main server
    // true: the main server copying a package from its own block server into the package's local
    // sync folder (implies the main-server road for the information and the block links).
    bool local_sync = false;
    uint32_t pkg_id = 0;
    uint32_t version = 0;
    std::string pkg_path;  // Windows form, "D:\Games\x"
    std::string predown_path;
    uint32_t down_type = 0;
    uint32_t bar_id = 0;  // seeds where in the missing blocks this bar starts asking

    // First step: may fill both folders; false fails the download before any traffic.
    std::function<bool(uint32_t* pkg_id, uint32_t* version, std::string* pkg_path, std::string* predown_path,
                       uint32_t* down_type)>
        on_down_bengin_prepare_option_function;
    // After the comparison, with the bytes to fetch; false fails the download ("disk full").
    std::function<bool(uint32_t* pkg_id, uint32_t* version, uint64_t* need_down_bytes,
                       std::vector<std::string>* names, uint32_t* down_type)>
        on_down_middle_option_function;
    // After the files are switched in and the index is written.
    std::function<void(uint32_t* pkg_id, uint32_t* version, uint32_t* down_type)>
        on_down_finish_option_function;
    std::function<void(uint32_t pkg_id, uint32_t version, std::string message, uint32_t down_type)>
        on_down_failed_option_function;
    // The clean-up of pkg_path kept what other packages use: their folders inside it, or the whole
    // folder (not cleaned) when one is the same or holds it.
    std::function<void(uint32_t pkg_id, const std::string& pkg_path, const std::vector<OtherPackageFolder>& kept)>
        on_down_kept_folders_function;
};

}  // namespace down
