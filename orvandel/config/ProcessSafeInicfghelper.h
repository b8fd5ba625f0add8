#pragma once
// safecentercfg.ini: the safety-centre lists (ProcessProtect, ProcessDeny, WindowDeny,
// HostsDeny, one key per entry with an empty value) and the option word of General. Only the
// path is kept; every call goes to the file. Any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cybs::config {

// The lists' sections, in file order, with the kind that names each list in the packets of the
// consoles and the agents.
struct SafeListSection {
    const char* name;
    uint32_t kind;
};
inline constexpr SafeListSection kSafeListSections[] = {
    {"ProcessProtect", 1}, {"ProcessDeny", 2}, {"WindowDeny", 4}, {"HostsDeny", 8}};

class ProcessSafeInicfghelper {
public:
    static ProcessSafeInicfghelper& instance();

    // Sets the path beside the executable; always true (a missing file is logged at Info).
    bool init_ini_cfg_data();
    bool init_ini_cfg_data(const std::string& path);

    // Appends the key names of the section in file order; returns `options` of General (0 when
    // missing).
    int32_t read_list(std::vector<std::string>& list, const std::string& section);
    // A list and the section it is kept in.
    using SectionList = std::pair<std::string, std::vector<std::string>>;

    // Replaces the section by one key per entry, in list order, each with an empty value (an
    // empty list removes the section). The file is replaced whole or not at all: false with the
    // reason, the file as it was, when an entry cannot be a key (IniDocument::check_key_name)
    // or the file cannot be written.
    bool write_list(const std::vector<std::string>& list, const std::string& section, std::string* reason = nullptr);
    // Writes `options` of General ("%d"); false with the reason when the file cannot be written.
    bool write_options(int32_t options, std::string* reason = nullptr);
    // `options` and every list in one replacement of the file: all of them or none, as write_list.
    bool write_rules(int32_t options, const std::vector<SectionList>& lists, std::string* reason = nullptr);

private:
    ProcessSafeInicfghelper() = default;
    std::string path();

    std::mutex mutex_;
    std::string path_;  // guarded by mutex_
};

}  // namespace cybs::config
