/*
 * Loads values from ini files and keeps them in memory behind a lock, so that getters work from
 * the last load without touching the disk.
 */
#include "app/ConsoleIni.h"

#include "platform/ini_file.h"

namespace lumisk::app {

void ConsoleIni::read_console_ini(const std::string& path) {
    std::string main = platform::ini::read_string(path, "Main", "MainServerIp");
    std::string local = platform::ini::read_string(path, "Main", "LocalServerIp");
    const int32_t type = platform::ini::read_int(path, "Main", "Type", 0);
    // The file is read before the lock is taken, so readers do not wait for the disk, and the four
    // members change together. Two separate getter calls can still fall on either side of a
    // reload.
    std::lock_guard<std::mutex> guard(lock_);
    file_ = path;
    main_server_ip_ = std::move(main);
    local_server_ip_ = std::move(local);
    type_ = type;
}

std::string ConsoleIni::get_main_server_ip() const {
    std::lock_guard<std::mutex> guard(lock_);
    return main_server_ip_;
}

std::string ConsoleIni::get_local_server_ip() const {
    std::lock_guard<std::mutex> guard(lock_);
    return local_server_ip_;
}

int32_t ConsoleIni::get_type() const {
    std::lock_guard<std::mutex> guard(lock_);
    return type_;
}

void ServerIpList::read_server_ip_list(const std::string& path) {
    auto keys = platform::ini::read_section_keys(path, "ServerIP");
    std::lock_guard<std::mutex> guard(lock_);
    // Adds to the list without clearing it, so reading the same file twice leaves each address in
    // it twice.
    ips_.insert(ips_.end(), keys.begin(), keys.end());
}

void ServerIpList::get_server_ips(std::vector<std::string>& out) const {
    std::lock_guard<std::mutex> guard(lock_);
    out.insert(out.end(), ips_.begin(), ips_.end());
}

}  // namespace lumisk::app
