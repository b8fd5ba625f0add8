#pragma once
// The download side of the block transfer protocol over TCP: one process-wide object that opens
// connections to block servers and peers (it never listens), remembers for each the address,
// port and package it belongs to, passes connected and closed events on with that context,
// answers keep-alives itself and hands every other packet to the handler of its command id.
//
// Threads: connect and connect_ex on task threads; the event entries on TCP workers (closed
// also on the thread that closed a link). Handlers and callbacks are set at module start,
// before any connection exists; they are called after every lock is released but while the
// calls gate is held shared, so once a setter returned no earlier handler or callback still runs
// (an owner that replaces its own may then go). Handlers and callbacks never set them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "down/down_packet_io.h"
#include "net/tcp_framework.h"

namespace down::tcp {

class Linker : public cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, 0> {
public:
    using Framework = cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, 0>;
    using Handler = std::function<void(uint32_t link_id, PacketPtr& packet)>;
    // (link id, address in host order, port, package id)
    using LinkCallback = std::function<void(uint32_t, uint32_t, uint16_t, uint32_t)>;

    struct ConnectContext {
        uint32_t ip = 0;  // host order
        uint16_t port = 0;
        uint32_t pkg_id = 0;
        uint32_t link_id = 0;
    };

    // Largest frame body a block server or peer may send: a block answer of the longest block.
    // Anything longer is refused when its head arrives (the link is closed), unless a running
    // download allowed a longer block set.
    static constexpr uint32_t kBlockAnswerFrame = 16 + 1 + 4 + 4 + 4 + pkt::down::kMaxBlockBytes;

    // Created on first use, kept until the process ends. Any thread.
    static Linker& instance();
    ~Linker() override;

    // Module start.
    void add_packet_handler(const std::vector<uint32_t>& cmd_ids, const Handler& handler);
    void set_connected_callback(LinkCallback callback);
    void set_closed_callback(LinkCallback callback);
    // Local address outgoing links bind (default 0.0.0.0).
    void set_local_address(std::string host);

    // An unconnected link on the local address, port 0; 0 on failure. Any thread.
    uint32_t create_link();
    // Opens a new connection; *link_id gets its id when a local link could be made. Task threads.
    bool connect(uint32_t ip, uint16_t port, uint32_t pkg_id, uint32_t* link_id);
    // Connects a link made by create_link and already registered by the caller. Task threads.
    bool connect_ex(const ConnectContext& context);

    size_t context_count() const;
    // A download whose block set has block_count blocks raises the limit to carry that set
    // (links made afterwards). Task threads.
    void allow_block_set(uint32_t block_count);

protected:
    void on_connected(uint32_t id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    Linker() : Framework(kBlockAnswerFrame) {}
    bool start_connect(const ConnectContext& context);
    bool find_context(uint32_t id, bool erase, ConnectContext* out);

    std::shared_mutex calls_gate_;  // shared while a handler or callback runs; setters take it whole
    mutable std::mutex handlers_mutex_;
    std::map<uint32_t, Handler> handlers_;  // guarded by handlers_mutex_
    LinkCallback connected_;                // guarded by handlers_mutex_
    LinkCallback closed_;                   // guarded by handlers_mutex_
    std::string local_host_ = "0.0.0.0";    // guarded by handlers_mutex_
    mutable std::mutex contexts_mutex_;
    std::map<uint32_t, ConnectContext> contexts_;  // guarded by contexts_mutex_
    uint32_t max_body_ = kBlockAnswerFrame;        // guarded by contexts_mutex_
};

}  // namespace down::tcp
