/*
 * Moves the diskless settings between the ini file and a DsIniRecord that the caller owns.
 * init_ini_cfg_data() has to set the path first, since load() and save() each fetch it through
 * path() and then work on the file itself. The mutex guards just that path, not the settings.
 * Section ServerIP holds its addresses as keys, so load() parses key names and save() formats them
 * back.
 */
#include "config/Dsinicfghelper.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/net_util.h"
#include "config/exe_location.h"
#include "platform/ini_file.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cybs::config {

namespace {
constexpr const char* kGeneral = "General";
constexpr const char* kServerIp = "ServerIP";
constexpr const char* kDefaultDiskPath = "D:\\image";
constexpr int32_t kDefaultSystemCacheSize = 2048;

std::mutex g_creation_mutex;
Dsinicfghelper* g_instance = nullptr;
}  // namespace

uint32_t parse_ds_server_ip(const std::string& text) {
    // Preset because the result of parse_ipv4 is not checked: this value is returned whenever the
    // parse leaves the address unwritten.
    uint32_t address = 0xFFFFFFFFu;
    base::parse_ipv4(text, &address);
    return address;
}

Dsinicfghelper& Dsinicfghelper::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    // Created under the lock on the first call and not freed afterwards, so a returned reference
    // stays valid until the process ends.
    if (g_instance == nullptr) g_instance = new Dsinicfghelper();
    return *g_instance;
}

bool Dsinicfghelper::init_ini_cfg_data() {
    return init_ini_cfg_data(exe_dir() + "/disklesscfg.ini");
}

bool Dsinicfghelper::init_ini_cfg_data(const std::string& path) {
    {
        // The lock covers the assignment alone; the stat call and the log line below use the
        // parameter and run without it.
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ustd::log::print(ustd::log::kError, __FILE__, __LINE__,
                         "cybs::config::Dsinicfghelper::init_ini_cfg_data",
                         "Dsinicfgheler:: cfgini file is not exist: %s", platform::log_name(path).c_str());
    }
    return true;
}

std::string Dsinicfghelper::path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void Dsinicfghelper::load(DsIniRecord& r) {
    namespace ini = platform::ini;
    // One copy serves the whole load, so a path changed meanwhile cannot mix the settings of two
    // files.
    const std::string file = path();
    r.disk_path = ini::read_string(file, kGeneral, "DiskPath");
    if (r.disk_path.empty()) r.disk_path = kDefaultDiskPath;
    r.temp_data_path = ini::read_string(file, kGeneral, "TempDataPath");
    r.auto_allocate_cache = ini::read_int(file, kGeneral, "AutoAllocateCache");
    r.cache_size = ini::read_int(file, kGeneral, "CacheSize");
    r.system_cache_size = ini::read_int(file, kGeneral, "SystemCacheSize");
    // A stored 0 counts as unset and becomes 2048, whereas cache_size above keeps its 0.
    if (r.system_cache_size == 0) r.system_cache_size = kDefaultSystemCacheSize;
    r.game_path = ini::read_string(file, kGeneral, "GamePath");
    for (const std::string& key : ini::read_section_keys(file, kServerIp)) {
        r.server_ips.push_back(DsServerIp{parse_ds_server_ip(key), 0, 0});
    }
}

bool Dsinicfghelper::save(const DsIniRecord& r) {
    namespace ini = platform::ini;
    const std::string file = path();
    ini::Changes changes;
    changes.set(kGeneral, "CacheSize", std::to_string(r.cache_size));
    changes.set(kGeneral, "SystemCacheSize", std::to_string(r.system_cache_size));
    changes.set(kGeneral, "AutoAllocateCache", std::to_string(r.auto_allocate_cache));
    changes.set(kGeneral, "GamePath", r.game_path);
    changes.set(kGeneral, "DiskPath", r.disk_path);
    changes.set(kGeneral, "TempDataPath", r.temp_data_path);
    ini::Entries entries;
    int index = 0;
    for (const DsServerIp& e : r.server_ips) {
        char key[16];
        // The highest byte comes first, the order parse_ds_server_ip gives: 0xC0A80001 becomes
        // 192.168.0.1.
        std::snprintf(key, sizeof key, "%d.%d.%d.%d", static_cast<int>((e.ip >> 24) & 0xFF),
                      static_cast<int>((e.ip >> 16) & 0xFF), static_cast<int>((e.ip >> 8) & 0xFF),
                      static_cast<int>(e.ip & 0xFF));
        entries.emplace_back(key, std::to_string(index++));
    }
    changes.section(kServerIp, std::move(entries));
    // One replacement of the file: the address list is never removed without its new keys.
    std::string reason;
    if (ini::write_changes(file, changes, &reason)) return true;
    USTD_LOG(ustd::log::kError, "%s not written, it keeps its old settings: %s", platform::log_name(file).c_str(),
             reason.c_str());
    return false;
}

}  // namespace cybs::config
