#pragma once
// Starts the download module (block server, download task manager, download linker, UDP
// transport) and is the one entry of every pkt::down packet the server receives: by command id
// alone a bind goes to the block server, block requests and block answers to the speed manager
// (which paces them and hands them on), link answers to the download task manager.
//
// Threads: on_recv_tcp_packet on TCP completion threads and on_recv_udp_packet on the NAT layer's
// threads, any number at once (no state); start
// on the start-up thread; the setters any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/XmlConfig.h"
#include "down/PackageFolder.h"
#include "down/down_packet_io.h"

namespace down {

class Pkgupdatemodulehelper {
public:
    static Pkgupdatemodulehelper& instance();

    bool start(const cybs::config::XmlConfig& config);
    bool start_tcp_linker();
    bool start_udp(const cybs::config::XmlConfig& config);
    void on_recv_tcp_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead>& packet);
    // The entry of packets that arrive inside peer sessions (NAT layer threads), with the session's
    // peer: its address shares the block server's turns and places with the peer's other links.
    void on_recv_udp_packet(uint32_t session_id, std::shared_ptr<pkt::down::PacketHead>& packet,
                            const std::string& peer_ip, uint16_t peer_port);

    // KiB/s of the bar parameters down_load_speed, up_load_speed, sync_speed.
    void set_speed_param(const uint32_t* down_kib, const uint32_t* up_kib, const uint32_t* sync_kib);
    void set_p2p_enable(bool on);
    // Connects the speed manager, the block server and the upload cache with each other and
    // with the download task manager. Part of start; tests call it alone.
    static void connect_services();
    // The folders other packages use, from the data cache (the task managers' hook). Any thread.
    static std::vector<OtherPackageFolder> other_package_folders(uint32_t pkg_id,
                                                                 const std::string& windows_folder);

    // Where a pkt::down packet goes, by command id alone (the two entries; tests). kDowningBind:
    // the task manager's bind of an accepted link, refused at once when nothing downloads.
    enum class Route { kNone, kBlockServer, kSpeedManager, kTaskManager, kDowningBind };
    static Route route_of(uint32_t cmd_id, bool over_udp);
};

}  // namespace down
