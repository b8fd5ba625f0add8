#pragma once
// The configuration record filled from config.xml at start-up. A plain value: main owns one
// and hands copies to the services; nothing changes it after LoadConfig.
#include <cstdint>
#include <string>
#include <vector>

namespace cybs::config {

// One database: the name the data cache uses ("qndsbsdb") and its file.
struct DbConfig {
    std::string name;
    std::string path;
};

struct LogConfig {
    std::string directory;      // after loading: a folder below the executable's folder, ending in '/'
    std::string prefix_name;    // after loading: the executable's file name
    uint32_t level = 0;         // read, not applied
    uint32_t storage_type = 0;  // read, not applied
    // Size cap of a day's log file in MiB (0: none); past it lines below Error wait for the next day.
    uint32_t max_day_mb = 256;
};

// <net>: what one peer may take from the server (each element optional).
struct NetLimitsConfig {
    uint32_t send_queue_limit = 64u << 20;       // bytes queued for one link that does not read
    uint32_t login_links_per_address = 64;       // open links not logged in, per source address
    uint32_t login_links_total = 512;            // open links not logged in, all addresses
    uint32_t login_held_bytes = 32u << 20;       // bytes buffered by such links together
    uint32_t login_silent_ms = 5000;             // such a link that has sent nothing by then is closed
    uint32_t logged_in_held_bytes = 64u << 20;   // bytes buffered by one port's logged-in links together
    // One claimant's share of those (ustd/claimants.h: the own subnets' unregistered addresses are
    // one); read also under its older name logged_in_address_bytes.
    uint32_t logged_in_claimant_bytes = 16u << 20;
    uint32_t login_deadline_ms = 10000;          // a link not logged in by then is closed, whatever it sent
    uint32_t logged_in_links_per_address = 16;   // logged-in agent or tool links of one address
    uint32_t logged_in_idle_s = 300;             // a logged-in tool link that receives nothing by then is closed
    uint32_t agent_idle_s = 60;                  // an agent link that receives nothing by then is closed
    uint32_t server_idle_s = 60;                 // a secondary server's link (servers, control server) likewise
    uint32_t logged_in_frame_ms = 30000;         // while links wait for room, a link finishes its frame by then (read time) or is closed
    uint32_t descriptor_reserve = 256;           // descriptors kept for 127.0.0.1 and the privileged peers
    // Requests of one logged-in link waiting to be handled, and their bytes: past either the
    // link is not read until half of them are done.
    uint32_t link_queued_requests = 256;
    uint32_t link_queued_bytes = 16u << 20;
};

struct XmlConfig {
    std::vector<DbConfig> dbs;
    LogConfig log;
    NetLimitsConfig net;
    // bsparam
    uint16_t client_listen_port = 0;
    uint16_t bs_listen_udp_port = 0;
    uint16_t barview_listen_port = 0;
    uint16_t bm_listen_port = 0;
    uint16_t ds_listen_port = 0;
    std::string bs_listen_ip;
    std::string bs_listen_sync_ip;
    // idc
    uint16_t bsp2p_port = 0;
    uint16_t ibgs_udp_port = 0;
    std::string ibgs_server_ip;
    uint16_t globalp2p_regsvr_port = 0;
    std::string globalp2p_regsvr_ip;
    uint16_t globalp2p_session_port = 0;
    std::string globalp2p_session_server_ip;
};

// Defaults that loading gives to absent, empty or zero values.
inline constexpr uint16_t kDefaultClientListenPort = 8805;
inline constexpr uint16_t kDefaultBsListenUdpPort = 8806;
inline constexpr uint16_t kDefaultBmListenPort = 8807;
inline constexpr uint16_t kDefaultBarviewListenPort = 8808;
inline constexpr uint16_t kDefaultDsListenPort = 8809;
inline constexpr uint16_t kDefaultIbgsUdpPort = 9987;
inline constexpr uint16_t kDefaultGlobalp2pRegsvrPort = 9014;
inline constexpr uint16_t kDefaultGlobalp2pSessionPort = 9003;
inline constexpr uint16_t kDefaultBsp2pPort = 9802;

// Cloud host names are deployment values, set at build time (CMake cache variables
// ORV_IBGS_HOST, ORV_P2P_REGSVR_HOST, ORV_P2P_SESSION_HOST; loopback when not given).
const char* default_ibgs_server_ip();
const char* default_globalp2p_regsvr_ip();
const char* default_globalp2p_session_server_ip();

}  // namespace cybs::config
