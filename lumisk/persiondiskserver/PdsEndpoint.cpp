/*
 * Holds the console's settings and the server's address behind one mutex. Each getter returns a
 * copy, so the value stays usable after the lock is released. The mutex is not recursive: a method
 * that holds it must not call another one that takes it.
 */
#include "persiondiskserver/PdsEndpoint.h"

namespace cy::bv {

PdsEndpoint& PdsEndpoint::instance() {
    static PdsEndpoint* const endpoint = new PdsEndpoint();  // never destroyed: link callbacks may run at exit
    return *endpoint;
}

void PdsEndpoint::set_settings(const Settings& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

std::string PdsEndpoint::broadcast_address() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.broadcast_address;
}

std::string PdsEndpoint::bind_address() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.bind_address;
}

std::string PdsEndpoint::token() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.token;
}

uint16_t PdsEndpoint::udp_port() {
    std::lock_guard<std::mutex> guard(lock_);
    if (settings_.udp_port == 0) settings_.udp_port = kDefaultUdpPort;
    return settings_.udp_port;
}

void PdsEndpoint::set_server(const std::string& ip, uint16_t tcp_port) {
    std::lock_guard<std::mutex> guard(lock_);
    pds_ip_ = ip;
    pds_port_ = tcp_port;
}

std::string PdsEndpoint::get_pds_ip() {
    std::lock_guard<std::mutex> guard(lock_);
    return pds_ip_;
}

uint16_t PdsEndpoint::pds_port() {
    std::lock_guard<std::mutex> guard(lock_);
    // Before a discovery answer, or after one that announced port 0, this gives 8819; a later
    // set_server overwrites the stored default.
    if (pds_port_ == 0) pds_port_ = kDefaultTcpPort;
    return pds_port_;
}

}  // namespace cy::bv
