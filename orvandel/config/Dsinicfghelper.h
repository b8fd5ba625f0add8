#pragma once
// disklesscfg.ini: this server's diskless settings and its address list. Nothing but the path is
// kept: every call goes to the file. Any thread (the ini layer serialises calls on one file).
#include <mutex>
#include <string>

#include "config/DsIniRecord.h"

namespace cybs::config {

class Dsinicfghelper {
public:
    static Dsinicfghelper& instance();

    // Sets the path beside the executable; always true (a missing file is logged at Error).
    bool init_ini_cfg_data();
    bool init_ini_cfg_data(const std::string& path);

    // Reads the keys into the record; the address list is appended to.
    void load(DsIniRecord& record);
    // Writes the settings and replaces section ServerIP by one key per address ("%d.%d.%d.%d",
    // value its index from 0), all in one replacement of the file. false (logged, the file as it
    // was) when a value cannot be stored or the file cannot be written.
    bool save(const DsIniRecord& record);
    // The file's path (for log lines).
    std::string path();

private:
    Dsinicfghelper() = default;

    std::mutex mutex_;
    std::string path_;  // guarded by mutex_
};

// "%u.%u.%u.%u" into (a << 24) | (b << 16) | (c << 8) | d; a text that is not four numbers of
// 0..255 gives 0xFFFFFFFF (numbers above 255 are refused, not folded into the next octet).
uint32_t parse_ds_server_ip(const std::string& text);

}  // namespace cybs::config
