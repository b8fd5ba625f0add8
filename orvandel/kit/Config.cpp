/*
 * Fills one process-wide settings object from an ini file. The plain load collects this machine's
 * addresses and the ini path, then hands both to the other load, which does all the reading.
 * Values that cannot be used fall back to a built-in one or to 0 instead of failing the load, so
 * callers get no error result.
 */
#include "kit/Config.h"

#include <mutex>

#include "base/net_util.h"
#include "config/exe_location.h"
#include "platform/ini_file.h"
#include "ustd/log.h"

namespace cs {

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kPorts = "Ports";

// A decimal value as the numeric reads take it: 0 when missing, empty or not a number.
int32_t read_number(const std::string& file, const char* section, const char* key) {
    return platform::ini::read_int(file, section, key, 0);
}

// A port setting: the built-in value unless the key holds a port number.
uint16_t read_port(const std::string& file, const char* key, uint16_t built_in) {
    const int32_t v = platform::ini::read_int(file, kPorts, key, built_in);
    // The range is checked before narrowing; otherwise 70000 would wrap to port 4464.
    if (v <= 0 || v > 65535) return built_in;
    return static_cast<uint16_t>(v);
}

}  // namespace

Config& Config::instance() {
    // Never deleted, so threads still running at exit can go on reading it.
    static Config* config = new Config();
    return *config;
}

void Config::load() {
    std::vector<std::string> ips;
    base::get_local_ips(ips);
    load(cybs::config::exe_dir() + "/ControlServer.ini", ips);
}

void Config::load(const std::string& path, const std::vector<std::string>& local_ips) {
    namespace ini = platform::ini;
    ini_path = path;
    ip = ini::read_string(path, kGeneral, "IP");
    for (const std::string& candidate : local_ips) {
        if (candidate == "127.0.0.1" || candidate == "0.0.0.0") continue;
        ip = candidate;
        std::string reason;
        if (!ini::write_string(path, kGeneral, "IP", ip, &reason)) {
            USTD_LOG(ustd::log::kError, "write %s failed: %s", path.c_str(), reason.c_str());
        }
        break;
    }
    USTD_LOG(ustd::log::kInfo, "common ip:%s.", ip.c_str());
    password = ini::read_string(path, kGeneral, "Password");
    if (password.empty()) password = "579";
    quick_shut_down = read_number(path, kGeneral, "QuickShutDown");
    const int32_t loan_ms = read_number(path, kGeneral, "DhcpLoanMs");
    // A negative number would turn into a huge period when cast, so it counts as 0.
    dhcp_loan_ms = loan_ms > 0 ? static_cast<uint32_t>(loan_ms) : 0;
    version_id = read_number(path, "ServerInfor", "VersionID");
    key = ini::read_string(path, "ServerInfor", "Key");
    const std::string letter_text = ini::read_string(path, "Debug", "Letter");
    letters.clear();
    // Takes every second character, so "D,E,F" gives D, E and F; the characters between are not
    // checked.
    for (size_t i = 0; i < letter_text.size(); i += 2) letters.push_back(letter_text[i]);
    main_bar_server_ip = ini::read_string(path, kGeneral, "MainBarServerIP");

    // These fallbacks repeat the field initialisers in the header, so change both together.
    uploader_port = read_port(path, "UploaderPort", 914);
    diskless_port = read_port(path, "DisklessPort", 904);
    common_udp_port = read_port(path, "CommonUdpPort", 900);
    disk_server_port = read_port(path, "DiskServerPort", 910);
    disk_server_port2 = read_port(path, "DiskServerPort2", 910);
    tool_port = read_port(path, "ToolPort", 915);
    cs_port = read_port(path, "CsPort", 916);
    dhcp_port = read_port(path, "DhcpPort", 67);
    dhcp_client_port = read_port(path, "DhcpClientPort", 68);
    tftp_port = read_port(path, "TftpPort", 69);
    const int32_t max_transfers = read_number(path, kGeneral, "TftpMaxTransfers");
    tftp_max_transfers = max_transfers > 0 ? static_cast<uint32_t>(max_transfers) : 0;
    uint32_t broadcast = 0;
    const std::string target = ini::read_string(path, kPorts, "DhcpBroadcast", "255.255.255.255");
    // Parsing serves only as a check; the setting is kept as text.
    dhcp_broadcast = base::parse_ipv4(target, &broadcast) ? target : "255.255.255.255";
}

}  // namespace cs
