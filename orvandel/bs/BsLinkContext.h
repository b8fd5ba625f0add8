#pragma once
// What the sessions of the server-to-server listener reach: the stores they answer from, the
// link they send on and the consoles they relay to. The manager fills it once before it starts
// (tests fill their own); the stores are read under their own locks, so any thread may use it.
#include <cstdint>
#include <functional>
#include <vector>

#include "bs2bs/bs2bs_packet_io.h"
#include "bsbv/bsbv_packet_io.h"

class ClientManager;

namespace cy::dbdatacache {
class DbDataCache;
struct PkgInfo;
}
namespace platform {
class DriveMap;
}

namespace cybs::bs {

class BarServerList;

// The package item of the server-to-server family for a data cache record (the answer's form:
// the record's local version as it is). Pure; any thread.
pkt::bs2bs::PkgInfoItem to_wire_pkg_item(const cy::dbdatacache::PkgInfo& pkg);

struct BsLinkContext {
    cy::dbdatacache::DbDataCache* cache = nullptr;
    BarServerList* servers = nullptr;
    ClientManager* registry = nullptr;   // null: the client list answer is empty
    platform::DriveMap* drives = nullptr;  // null: boot-task files are never read
    // This server's LocalServerIp, host order (0xFFFFFFFF when it is no address).
    std::function<uint32_t()> local_server_ip;
    // The block server's TCP port, read under its lock; null until the block server runs.
    std::function<uint16_t()> block_server_port;
    // True while the download task manager runs a task for the package; null: none runs.
    std::function<bool(uint32_t pkg_id)> downloading;
    // Sends one packet to every logged-in console; null: relays are dropped.
    std::function<void(const pkt::bsbv::PacketHead&)> to_consoles;
    // Sends one packet on a server-to-server link; false when it could not be queued.
    std::function<bool(uint32_t link, const pkt::bs2bs::PacketHead&)> send;
    // Sends one packet whose encoding the function appends to the vector it is given (a list too
    // large to be built whole first); false as for send. Null: such packets are built and go
    // through send.
    std::function<bool(uint32_t link, const std::function<bool(std::vector<char>&)>& encode)> send_encoded;
};

}  // namespace cybs::bs
