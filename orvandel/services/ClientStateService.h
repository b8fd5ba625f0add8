#pragma once
// How reports about the diskless PCs change the client registry and reach the consoles and the
// secondary servers: the disk servers' on-line and off-line reports, the client agents' on-line
// status, the end of admin mode (with or without keeping the changes), and the moves of the
// clients' disks when an image list shows new configuration points. Every change of the client
// list is pushed whole to every console and every secondary server.
//
// Threads: any (the disk-server link's completion threads, the client-agent service, the console
// service). Each call takes the registry lock for its walk; the image look-ups of the
// diskless-server manager are made with it held (the manager never calls the registry while
// holding its own locks). Nothing is sent with the registry lock held.
// Implemented in clients/ClientStateService.cpp over ClientManager; any thread; made in cs::init (start-up
// step cs::init), which sets it as the ClientNoticeService.
#include <cstdint>
#include <vector>

#include "services/ClientNoticeService.h"
#include "services/DisklessServerView.h"

class ClientManager;

namespace cs {

// One client of a disk server's on-line report.
struct OnlineClient {
    uint32_t client_ip = 0;
    uint32_t disk_id = 0;
    uint32_t admin = 0;      // 1: the client runs in admin mode
    uint32_t server_ip = 0;  // the reporting disk server
};

class ClientStateService : public ClientNoticeService {
public:
    // images: the diskless-server manager (or a stand-in); both outlive this object.
    ClientStateService(ClientManager& registry, DisklessServerView& images);

    void notify_client_online(const std::vector<OnlineClient>& list);
    void notify_client_offline(uint32_t client_ip, uint32_t disk_id);
    void notify_client_client_online_status(uint32_t client_ip, uint32_t status) override;
    void notify_client_set_admin(uint32_t client_ip, uint32_t node_id);
    void notify_client_cancel_admin(uint32_t client_ip, bool keep, uint32_t father_node_id, uint32_t child_node_id);
    // Moves every client slot of the image that lies in father's configuration group to child.
    void set_client_start_system(uint32_t image_id, uint32_t father_node_id, uint32_t child_node_id);
    // Keeps every client's disks on the current node of their configuration group; writes only
    // the clients that changed.
    void refresh_client_nodes();
    // The whole client list to every console and every secondary server.
    void notify_client_infor_changed() override;

    ClientManager& registry() { return registry_; }

private:
    ClientManager& registry_;
    DisklessServerView& images_;
};

}  // namespace cs
