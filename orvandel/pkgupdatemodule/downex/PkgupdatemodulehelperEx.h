#pragma once
// Starts the main server's local sync module (the sync task manager and its linker) and is the
// entry of the pkt::down answers its links receive: link answers go straight to the sync task
// manager (a sync is not paced by the speed manager), everything else is dropped. It also
// installs the check every sync makes of the folder its begin callback names.
//
// Threads: start on the start-up thread; on_recv_tcp_packet on TCP completion threads, any
// number at once (no state); check_sync_folder any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "config/XmlConfig.h"
#include "down/down_packet_io.h"

namespace downex {

class PkgupdatemodulehelperEx {
public:
    static PkgupdatemodulehelperEx& instance();

    bool start(const cybs::config::XmlConfig& config);
    bool start_tcp_linker();
    void on_recv_tcp_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead>& packet);

    // A sync folder is taken only inside this server's game roots (';'-separated) and apart
    // from the package's own folder: not that folder, not inside it (the copy would read what
    // it overwrites) and not around it (cleaning the copy would delete the package). folder
    // becomes the cleaned path; false with the reason. Pure.
    static bool check_sync_folder(std::string& folder, const std::string& own_folder, const std::string& game_roots,
                                  std::string& reason);
    // The same with the roots and the package's folder from the data cache.
    static bool check_sync_folder_of(uint32_t pkg_id, std::string& folder, std::string& reason);
};

}  // namespace downex
