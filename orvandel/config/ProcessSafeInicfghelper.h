#pragma once
// safecentercfg.ini: the safety-centre lists (ProcessProtect, ProcessDeny, WindowDeny,
// HostsDeny, one key per entry with an empty value) and the option word of General. Only the
// path is kept; every call goes to the file. Any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace cybs::config {

class ProcessSafeInicfghelper {
public:
    static ProcessSafeInicfghelper& instance();

    // Sets the path beside the executable; always true (a missing file is logged at Info).
    bool init_ini_cfg_data();
    bool init_ini_cfg_data(const std::string& path);

    // Appends the key names of the section in file order; returns `options` of General (0 when
    // missing).
    int32_t read_list(std::vector<std::string>& list, const std::string& section);
    // Replaces the section by one key per entry, in list order, each with an empty value.
    void write_list(const std::vector<std::string>& list, const std::string& section);
    // Writes `options` of General ("%d").
    void write_options(int32_t options);

private:
    ProcessSafeInicfghelper() = default;
    std::string path();

    std::mutex mutex_;
    std::string path_;  // guarded by mutex_
};

}  // namespace cybs::config
