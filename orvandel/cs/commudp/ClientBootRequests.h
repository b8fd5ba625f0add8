#pragma once
// The boot-time requests of diskless client PCs and the diskless tools over pkt::commudp: the
// discovers with the disk-server choice, the registration screen's paging, name query and
// address registration, the boot error text, the boot menu of system images, and the driver and
// file requests (the boot-data module first, then the driver store). Works on the client
// registry; every answer goes back through the diskless UDP service.
//
// Threads: the handlers run on the UDP pool's threads, several at once; each takes the registry
// lock for its registry accesses (the paging answer holds it across its computation and send).
// The driver and file requests of known PCs (they copy drivers and read files from disk) leave
// the thread that reads the socket: they queue per sender address on one driver worker, whose
// addresses take turns one request each, with at most kDriverBacklogPerAddress waiting for one
// address (past it a request is dropped, logged through the sender's budget). One PC's flood
// thus delays only its own requests. A device request whose card must first be copied from the
// official store moves on to a copy worker of its own, where addresses take turns the same way:
// a copy never holds up another PC's answer or file read.
// The settings (ports, LocalServerIp) are read per request; set_console_push and the parts are
// set on the start-up thread before register_handlers.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bs/BarServerList.h"
#include "bsbv/bsbv_client_bodies.h"
#include "clients/boot_handler_registrar.h"
#include "clients/client_manager.h"
#include "cs/commudp/CommonUdpNet.h"
#include "clients/pnp/PNPManager.h"
#include "kit/BootDataModule.h"
#include "ustd/task_thread_impl.h"

namespace cs {

class ClientBootRequests : public BootHandlerRegistrar {
public:
    using PacketPtr = net::commudp::CommonUdpNet::PacketPtr;
    using ConsolePush = std::function<void(const std::vector<pkt::bsbv::ClientPnpItem>&)>;
    static constexpr uint32_t kPieceBytes = 1280;
    static constexpr uint32_t kConsolePushMs = 2000;
    static constexpr size_t kDriverBacklogPerAddress = 16;

    ClientBootRequests(ClientManager& registry, pnp::PNPManager& store, BootDataModule boot_data,
                       cybs::bs::BarServerList& servers = cybs::bs::BarServerList::instance(),
                       net::commudp::CommonUdpNet& udp = net::commudp::CommonUdpNet::instance());
    ~ClientBootRequests() override;
    ClientBootRequests(const ClientBootRequests&) = delete;
    ClientBootRequests& operator=(const ClientBootRequests&) = delete;

    // The push of the driver store's device list to every console (0x8001001C): at most one per
    // kConsolePushMs; a change within that time goes when the interval ends.
    void set_console_push(ConsolePush push) { console_push_ = std::move(push); }
    // The thread of the held-back push (tests wait on it to know a clock step was handled).
    auto& flush_thread() { return flusher_; }
    // The control server's own address in the discover and boot-menu answers (LocalServerIp);
    // unset: read from the server ini per request.
    void set_local_server_ip(uint32_t ip) { local_server_ip_ = ip; }

    void register_handlers() override;

    void on_client_discover1(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_client_discover2(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_client_virtual_discover(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_ask_config_info(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    // Answers a page query with the pages of `card` (the slots its registration takes).
    void answer_config_page(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port,
                            const cs::ClientMac& card);
    void on_find_reg_client_infor(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_client_reg_addr(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_error_client_infor(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_get_multiple_images(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_set_select_image(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_pnp_get_device_infor(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_get_file_infor(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_read_file_data(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_uploader_tool_discover(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_diskless_server_discover(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    void on_ds_tool_discover(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);

    // The boot disk of a client: (image id, node id).
    static DiskSlot get_boot_disk(const ClientInfo& record);
    // The cache size in MB from the configured size and the client's memory.
    static uint32_t compute_cache_size(uint32_t configured_mb, uint32_t memory_mb);
    // Card addresses of the running servers for a disk, least-loaded server first; *chosen is set
    // only when a game-disk server ends the search.
    void get_diskless_server_load_list(uint32_t image_id, uint32_t node_id, uint32_t& chosen,
                                       std::vector<uint32_t>& list);
    // The cards of one server, least-loaded first (system or game-disk load).
    void get_server_nic_list(uint32_t server, std::vector<uint32_t>& list, bool system);
    // A GamePath text as pairs of characters (characters 0 and 2 of every group of four).
    static void parse_game_path(const std::string& text, std::vector<std::pair<int, int>>& pairs);

private:
    using Handler = void (ClientBootRequests::*)(uint32_t, const PacketPtr&, const std::string&, uint16_t);
    // A driver-store request waiting for the driver worker.
    struct DriverTask {
        Handler handler = nullptr;
        uint32_t link = 0;
        PacketPtr packet;
        std::string address;
        uint16_t port = 0;
    };
    // Reading thread: a known PC's request goes to the driver worker within its address's
    // backlog; another address's is refused at once by the handler itself.
    void queue_driver_request(Handler handler, uint32_t link, const PacketPtr& p, const std::string& address,
                              uint16_t port);
    // The device request on the copy worker: the card is copied and the PC answered.
    void on_pnp_copy_device(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port);
    // The device request's answer; without may_copy a card to be copied goes to the copy worker.
    void answer_device(uint32_t link, const PacketPtr& p, const std::string& address, uint16_t port, bool may_copy);
    uint32_t local_server_ip();
    void discover_servers(const ClientInfo& record, const DiskSlot& boot, std::vector<uint32_t>& list);
    // A discovering PC's record: by its card's MAC, else by the sender's address.
    bool find_discovering_client(const char* mac, uint32_t ip, ClientInfo& record);
    // Pushes the device list when it changed, at most once per kConsolePushMs.
    void push_devices_to_consoles(bool changed);

    ClientManager& registry_;
    pnp::PNPManager& store_;
    BootDataModule boot_data_;
    cybs::bs::BarServerList& servers_;
    net::commudp::CommonUdpNet& udp_;
    ConsolePush console_push_;
    uint32_t local_server_ip_ = 0;
    std::mutex push_lock_;
    bool push_pending_ = false;   // guarded by push_lock_; a change not pushed yet
    bool pushed_once_ = false;    // guarded by push_lock_
    uint32_t last_push_tick_ = 0;  // guarded by push_lock_
    bool flush_armed_ = false;     // guarded by push_lock_; the timer of a held-back change is set
    struct FlushTask {};
    static constexpr uint32_t kFlushTimer = 1;
    // Last members: their workers (the held-back push, the driver requests, the copies) stop
    // before anything they use goes.
    ustd::detail::TaskThreadImpl<FlushTask> flusher_;
    ustd::detail::TaskThreadImpl<DriverTask> driver_worker_;
    ustd::detail::TaskThreadImpl<DriverTask> copy_worker_;
};

}  // namespace cs
