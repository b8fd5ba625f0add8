#pragma once
// A package row of the data cache's pkg_info, as SQL for the sqlite3 program, for the tests and
// benchmarks that sync a package from a main server to a secondary server: the main server's row
// names the installed version and folder, the secondary's an empty one.
#include <cstdint>
#include <string>

#include "bsbv/bsbv_packet_io.h"

namespace bs_test {

inline std::string sync_package_row(uint32_t pkg_id, uint32_t version, uint32_t local_version, uint32_t status,
                                    const std::string& path) {
    const std::string columns =
        "pkg_id, pkg_name, pkg_resource_type, pkg_type, pkg_specialtype, pkg_run_exe, pkg_main_exe, "
        "pkg_run_param, pkg_idc_version, pkg_local_version, pkg_issuever, pkg_issue_time, pkg_option_time, "
        "pkg_size, pkg_localdp, pkg_globaldp, pkg_assoc_id, pkg_source, pkg_alias, pkg_vdisk, pkg_idc_time, "
        "pkg_local_time, pkg_idc_delete_status, pkg_down_status, pkg_down_path, pkg_issue_local_ver";
    return "insert into pkg_info (" + columns + ") values (" + std::to_string(pkg_id) + ", 'sync" +
           std::to_string(pkg_id) + "', 0, 1, 1, '', '', '', " + std::to_string(version) + ", " +
           std::to_string(local_version) + ", 0, 0, 0, 0, 0, 5, 0, '', '', '', 0, 0, 0, " + std::to_string(status) +
           ", '" + path + "', 0);";
}

// The console's sync request (SyncPkgOption) for a secondary server at `secondary` (host order):
// option 3 into `path` on that server.
inline constexpr uint32_t kSyncPkgOption = pkt::bsbv::kUpdatePkgSyncOptionInfo;

}  // namespace bs_test
