#pragma once
// The records of the client-side tables of the bar data cache: boot tasks, desktop shortcuts
// and shortcut groups, and the hardware reported by each client PC. Handed out by value; texts
// are GBK bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cy::dbdatacache {

// One client boot task (auto_run_task_info with its auto_run_task_group rows).
struct AutoRunTaskInfo {
    uint32_t auto_run_task_id = 0;
    std::string auto_run_task_name;
    uint32_t auto_run_task_type = 0;
    std::vector<std::string> target_client_group;  // one per group row, in row order
    uint32_t delay_time = 0;
    std::string run_file_path;
    std::string down_run_file_path;
    std::string run_param;
    uint32_t enable = 0;

    friend bool operator==(const AutoRunTaskInfo&, const AutoRunTaskInfo&) = default;
};

// One desktop shortcut (desktop_shutcut_info).
struct DeskTopShortCutInfo {
    uint32_t shortcut_id = 0;
    uint32_t shortcut_type = 0;      // 1 package class, 2 package, 3 custom, 4 system tool
    uint32_t shortcut_sub_type = 0;  // custom: 1 file, 2 folder, 3 web page
    std::string shortcut_name;
    std::string shortcut_param;
    uint32_t shortcut_app_type = 0;
    uint32_t shortcut_app_id = 0;

    friend bool operator==(const DeskTopShortCutInfo&, const DeskTopShortCutInfo&) = default;
};

// One shortcut group row (desktop_shutcutandgroup_info).
struct DeskTopShortCutGroupInfo {
    uint32_t shortcutgroup_id = 0;
    std::string shortcutgroup_name;
    uint32_t shortcutgroup_pos = 0;

    friend bool operator==(const DeskTopShortCutGroupInfo&, const DeskTopShortCutGroupInfo&) = default;
};

// One hardware item of a client PC. value == new_value unless a reported change waits for the
// operator's confirmation.
struct ClientHardwareItem {
    uint32_t type = 0;
    std::string value;
    std::string new_value;

    friend bool operator==(const ClientHardwareItem&, const ClientHardwareItem&) = default;
};

// The hardware of one client PC, keyed by its MAC in canonical form (hex digits, upper case).
struct ClientHardwareInfo {
    std::string mac;
    std::map<uint32_t, ClientHardwareItem> items;  // by type

    friend bool operator==(const ClientHardwareInfo&, const ClientHardwareInfo&) = default;
};

// The canonical form of a MAC text as the hardware table keys it: the hexadecimal digits in upper
// case, separators ('-', ':', '.', blanks) dropped, reading up to the first other byte (a NUL
// ends the text) and keeping at most 16 digits. "00-1a-2b-3c-4d-5e" and "001A2B3C4D5E" are one
// client. Applying it twice changes nothing. Pure; any thread.
std::string normalize_hardware_mac(const std::string& text);

}  // namespace cy::dbdatacache
