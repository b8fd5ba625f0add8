/*
 * Holds the server's main settings in memory, filled from section Main by init_ini_cfg_data() and
 * handed out by the getters through guarded(). Setters pass the field, its key and the new value
 * to store(), and the write_value() overloads put a value into the ini file. The bind address, the
 * disk reserve and MoreOsWaitTime are not kept as fields: their getters ask the ini layer on each
 * call. So init_ini_cfg_data() must run first, both to load the fields and to set the path that
 * later reads and writes use.
 */
#include "config/Inicfghelper.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "config/exe_location.h"
#include "platform/ini_file.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace cybs::config {

namespace {
constexpr const char* kSection = "Main";
constexpr int32_t kDefaultBsListenPort = 8890;
constexpr int32_t kDefaultDsListenPort = 8809;

std::mutex g_creation_mutex;
Inicfghelper* g_instance = nullptr;

bool file_exists(const std::string& path) {
    struct stat st {};
    // A directory or device of that name does not count as the file; a symbolic link to a regular
    // file does, because stat follows links.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

Inicfghelper& Inicfghelper::instance() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    if (g_instance == nullptr) g_instance = new Inicfghelper();
    return *g_instance;
}

bool Inicfghelper::init_ini_cfg_data() {
    return init_ini_cfg_data(exe_dir() + "/orvandel.ini");
}

bool Inicfghelper::init_ini_cfg_data(const std::string& path) {
    // A missing file is only logged: the path is still set and the reads below still run, so later
    // writes have a target.
    if (!file_exists(path)) {
        ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__,
                         "cybs::config::Inicfghelper::init_ini_cfg_data",
                         "Inicfghelper::server ini cfg is not exist: %s", platform::log_name(path).c_str());
    }
    namespace ini = platform::ini;
    // Loading runs before any service: the lock is taken only to keep the fields' rule simple.
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    main_server_ip_ = ini::read_string(path, kSection, "MainServerIp");
    local_server_ip_ = ini::read_string(path, kSection, "LocalServerIp");
    type_ = ini::read_int(path, kSection, "Type");
    enable_server_ = ini::read_int(path, kSection, "EnableServer");
    server_state_ = ini::read_int(path, kSection, "ServerState");
    bs_listen_port_ = ini::read_int(path, kSection, "Bslistenport");
    // 0 stands for "not set" here, so port 0 cannot be chosen through the file; the same holds for
    // the Dslistenport value below.
    if (bs_listen_port_ == 0) bs_listen_port_ = kDefaultBsListenPort;
    ds_listen_port_ = ini::read_int(path, kSection, "Dslistenport");
    if (ds_listen_port_ == 0) ds_listen_port_ = kDefaultDsListenPort;
    ssd_ = ini::read_string(path, kSection, "SSD");
    conver_type_ = ini::read_int(path, kSection, "ConverType");
    return true;
}

void Inicfghelper::write_value(const char* key, int32_t value) {
    // A failed write leaves the in-memory value changed all the same.
    platform::ini::write_int(path(), kSection, key, value);
}

void Inicfghelper::write_value(const char* key, const std::string& value) {
    platform::ini::write_string(path(), kSection, key, value);
}

std::string Inicfghelper::get_peers_bind_address() {
    const std::string bind = platform::ini::find_string(path(), "Peers", "BindAddress").value_or("");
    // A missing key and an empty value end alike, in the IPv4 wildcard address that stands for all
    // interfaces.
    return bind.empty() ? "0.0.0.0" : bind;
}

uint64_t Inicfghelper::get_disk_keep_free_bytes(uint64_t def) {
    const std::optional<std::string> text = platform::ini::find_string(path(), "Disk", "KeepFreeMB");
    // A missing key is normal and gives the default silently; only a value that is present but
    // unusable earns the warning below.
    if (!text) return def;
    uint64_t mib = 0;
    const char* end = text->data() + text->size();
    const auto [at, ec] = std::from_chars(text->data(), end, mib);
    // The whole text must be digits: "512MB" stops before the end, and an empty text or a leading
    // sign or space fails at once. The upper bound keeps the shift below from losing high bits.
    if (ec != std::errc() || at != end || mib > (UINT64_MAX >> 20)) {
        USTD_LOG(ustd::log::kWarning, "orvandel.ini [Disk] KeepFreeMB=%s is not a number of MiB; %llu MiB kept free",
                 text->c_str(), static_cast<unsigned long long>(def >> 20));
        return def;
    }
    // MiB to bytes: 512 becomes 536870912. A plain 0 is accepted and returns 0, not the default.
    return mib << 20;
}

std::string Inicfghelper::path() {
    return guarded(path_);
}

int32_t Inicfghelper::get_type() {
    return guarded(type_);
}

void Inicfghelper::set_type(int32_t type) {
    // The key text here must equal the one init_ini_cfg_data() reads, otherwise the saved value
    // would not come back at the next load; this goes for each setter.
    store(type_, "Type", type);
}

int32_t Inicfghelper::get_enable_server() {
    return guarded(enable_server_);
}

void Inicfghelper::set_enable_server(int32_t value) {
    store(enable_server_, "EnableServer", value);
}

int32_t Inicfghelper::get_server_state() {
    return guarded(server_state_);
}

void Inicfghelper::set_server_state(int32_t value) {
    store(server_state_, "ServerState", value);
}

std::string Inicfghelper::get_main_server_ip() {
    return guarded(main_server_ip_);
}

void Inicfghelper::set_main_server_ip(const std::string& ip) {
    store(main_server_ip_, "MainServerIp", ip);
}

std::string Inicfghelper::get_local_server_ip() {
    return guarded(local_server_ip_);
}

int32_t Inicfghelper::get_bs_listen_port() {
    return guarded(bs_listen_port_);
}

int32_t Inicfghelper::get_ds_listen_port() {
    return guarded(ds_listen_port_);
}

std::string Inicfghelper::get_ssd() {
    return guarded(ssd_);
}

void Inicfghelper::set_ssd(const std::string& ssd) {
    store(ssd_, "SSD", ssd);
}

// Appends to `letters` without clearing it and always returns true, even for an empty setting.
// "C:D:" is consumed piece by piece: C is taken and "C:" removed, then D, and the empty rest ends
// the loop.
bool Inicfghelper::get_ssd_disk_list(std::vector<char>& letters) {
    std::string rest = get_ssd();
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            // A last piece without a colon still counts, so "C:D" gives C and D too.
            letters.push_back(rest[0]);
            break;
        }
        // An empty piece, as between the colons of "C::D:", has no letter to take and is skipped.
        if (colon > 0) letters.push_back(rest[0]);
        rest.erase(0, colon + 1);
    }
    return true;
}

void Inicfghelper::set_ssd_disk_list(const std::vector<char>& letters) {
    std::string text;
    // Each letter goes in front of the text, so C then D is stored as "D:C:" and
    // get_ssd_disk_list() gives D first.
    for (char letter : letters) text = std::string(1, letter) + ":" + text;
    set_ssd(text);
}

int32_t Inicfghelper::get_conver_type() {
    return guarded(conver_type_);
}

void Inicfghelper::set_conver_type(int32_t value) {
    store(conver_type_, "ConverType", value);
}

int32_t Inicfghelper::get_more_os_wait_time() {
    return platform::ini::read_int(path(), kSection, "MoreOsWaitTime");
}

uint32_t Inicfghelper::get_boot_file_kind() {
    return guarded(boot_file_kind_);
}

}  // namespace cybs::config
