/*
 * Turns each call on the safety-centre lists into a read or a rewrite of one ini file, holding
 * nothing but its path. An init call has to come first, because the path is empty until then. The
 * mutex covers the path only: each method takes a copy and does its file work without the lock.
 * Writers collect their edits in a change set and hand it over in one call.
 */
#include "config/ProcessSafeInicfghelper.h"

#include <sys/stat.h>

#include "config/exe_location.h"
#include "platform/ini_file.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cybs::config {

namespace {
std::mutex g_creation_mutex;
ProcessSafeInicfghelper* g_instance = nullptr;
}  // namespace

ProcessSafeInicfghelper& ProcessSafeInicfghelper::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    // Created at the first call and never deleted, so threads still running at exit can go on
    // using it.
    if (g_instance == nullptr) g_instance = new ProcessSafeInicfghelper();
    return *g_instance;
}

bool ProcessSafeInicfghelper::init_ini_cfg_data() {
    return init_ini_cfg_data(exe_dir() + "/safecentercfg.ini");
}

bool ProcessSafeInicfghelper::init_ini_cfg_data(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    // The check serves the log line only; the path is already stored, so a missing file does not
    // make the start fail.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__,
                         "cybs::config::ProcessSafeInicfghelper::init_ini_cfg_data",
                         "Inicfghelper::server ini cfg is not exist: %s", platform::log_name(path).c_str());
    }
    return true;
}

std::string ProcessSafeInicfghelper::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

int32_t ProcessSafeInicfghelper::read_list(std::vector<std::string>& list, const std::string& section) {
    const std::string file = path();
    for (std::string& key : platform::ini::read_section_keys(file, section)) list.push_back(std::move(key));
    return platform::ini::read_int(file, "General", "options");
}

namespace {

// Only collects: names "a" and "b" become the entries ("a", "") and ("b", ""), and the file
// changes when the caller passes changes to write_changes.
void add_list(platform::ini::Changes& changes, const ProcessSafeInicfghelper::SectionList& list) {
    platform::ini::Entries entries;
    for (const std::string& name : list.second) entries.emplace_back(name, std::string());
    changes.section(list.first, std::move(entries));
}

}  // namespace

bool ProcessSafeInicfghelper::write_list(const std::vector<std::string>& list, const std::string& section,
                                         std::string* reason) {
    platform::ini::Changes changes;
    add_list(changes, {section, list});
    return platform::ini::write_changes(path(), changes, reason);
}

bool ProcessSafeInicfghelper::write_options(int32_t options, std::string* reason) {
    return platform::ini::write_int(path(), "General", "options", options, reason);
}

bool ProcessSafeInicfghelper::write_rules(int32_t options, const std::vector<SectionList>& lists, std::string* reason) {
    platform::ini::Changes changes;
    // The option word and the lists must share this one change set; calling write_options and
    // write_list in turn could leave the file with only part of the rules.
    changes.set("General", "options", std::to_string(options));
    for (const SectionList& list : lists) add_list(changes, list);
    return platform::ini::write_changes(path(), changes, reason);
}

}  // namespace cybs::config
