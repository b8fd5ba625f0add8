#pragma once
// What the console learns from the server's ini files in the three-level-update folder: the
// role and the two addresses of "orvandel.ini" (section "Main") and the server addresses of
// "disklesscfg.ini" (the key names of section "ServerIP"). Any thread (a lock guards them).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumisk::app {

class ConsoleIni {
public:
    // Reads MainServerIp, LocalServerIp and Type (atoi, 0 when missing); a missing file leaves
    // everything empty and Type 0.
    void read_console_ini(const std::string& path);
    std::string get_main_server_ip() const;
    std::string get_local_server_ip() const;
    int32_t get_type() const;

private:
    mutable std::mutex lock_;
    std::string file_;             // guarded by lock_
    std::string main_server_ip_;   // guarded by lock_
    std::string local_server_ip_;  // guarded by lock_
    int32_t type_ = 0;             // guarded by lock_
};

class ServerIpList {
public:
    // Appends the key names of section "ServerIP" of path, in file order.
    void read_server_ip_list(const std::string& path);
    void get_server_ips(std::vector<std::string>& out) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> ips_;  // guarded by lock_
};

}  // namespace lumisk::app
