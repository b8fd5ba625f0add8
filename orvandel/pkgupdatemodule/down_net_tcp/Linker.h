#pragma once
// The download side of the block transfer protocol over TCP: one process-wide object that opens
// connections to block servers and peers (it never listens), remembers for each the address,
// port and package it belongs to, passes connected and closed events on with that context,
// answers keep-alives itself and hands every other packet to the handler of its command id.
//
// Two instances exist, each with its own links, tables and handlers: down::tcp::Linker for the
// downloads and down::tcpex::LinkerEx for the main server's local syncs.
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

// What the transport and the managers use of a linker, whichever instance it is.
class LinkerBase {
public:
    using PacketPtr = std::shared_ptr<pkt::down::PacketHead>;
    using Handler = std::function<void(uint32_t link_id, PacketPtr& packet)>;
    // (link id, address in host order, port, package id)
    using LinkCallback = std::function<void(uint32_t, uint32_t, uint16_t, uint32_t)>;

    struct ConnectContext {
        uint32_t ip = 0;  // host order
        uint16_t port = 0;
        uint32_t pkg_id = 0;
        uint32_t link_id = 0;
    };

    virtual ~LinkerBase() = default;

    // Module start.
    virtual void add_packet_handler(const std::vector<uint32_t>& cmd_ids, const Handler& handler) = 0;
    virtual void set_connected_callback(LinkCallback callback) = 0;
    virtual void set_closed_callback(LinkCallback callback) = 0;
    // Local address outgoing links bind (default 0.0.0.0).
    virtual void set_local_address(std::string host) = 0;

    // An unconnected link on the local address, port 0; 0 on failure. Any thread.
    virtual uint32_t create_link() = 0;
    // Connects a link made by create_link and already registered by the caller. Task threads.
    virtual bool connect_ex(const ConnectContext& context) = 0;
    // Sends on / closes one of this instance's links. Any thread.
    [[nodiscard]] virtual bool send_link(uint32_t link_id, const pkt::down::PacketHead& packet) = 0;
    // QueryBlock for each block, all framed into one send. Any thread.
    [[nodiscard]] virtual bool send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) = 0;
    virtual void close_link(uint32_t link_id) = 0;
    virtual size_t context_count() const = 0;
    // A download whose package has block_count blocks raises the frame limit to carry a downing
    // peer's block set and reports of that package (links made afterwards). Task threads.
    virtual void allow_block_set(uint32_t block_count) = 0;
};

template <int N>
class BasicLinker : public LinkerBase, public cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, N> {
public:
    using Framework = cy::net::TcpFramework<pkt::down::PacketHead, pkt::down::PacketIo, N>;
    using PacketPtr = LinkerBase::PacketPtr;
    using Framework::close;
    using Framework::send_packet;

    // Largest frame body a block server or peer may send: a block answer of the longest block.
    // Anything longer is refused when its head arrives (the link is closed), unless a running
    // download allowed a longer block set.
    static constexpr uint32_t kBlockAnswerFrame = 16 + 1 + 4 + 4 + 4 + pkt::down::kMaxBlockBytes;

    // Created on first use, kept until the process ends. Any thread.
    static BasicLinker& instance();
    ~BasicLinker() override;

    void add_packet_handler(const std::vector<uint32_t>& cmd_ids, const Handler& handler) override;
    void set_connected_callback(LinkCallback callback) override;
    void set_closed_callback(LinkCallback callback) override;
    void set_local_address(std::string host) override;

    uint32_t create_link() override;
    // Opens a new connection; *link_id gets its id when a local link could be made. Task threads.
    bool connect(uint32_t ip, uint16_t port, uint32_t pkg_id, uint32_t* link_id);
    bool connect_ex(const ConnectContext& context) override;
    [[nodiscard]] bool send_link(uint32_t link_id, const pkt::down::PacketHead& packet) override {
        return send_packet(link_id, packet);
    }
    [[nodiscard]] bool send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) override;
    void close_link(uint32_t link_id) override { close(link_id); }

    size_t context_count() const override;
    void allow_block_set(uint32_t block_count) override;

protected:
    void on_connected(uint32_t id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    BasicLinker() : Framework(kBlockAnswerFrame) {}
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

extern template class BasicLinker<0>;
extern template class BasicLinker<1>;

// The downloads' linker.
using Linker = BasicLinker<0>;

}  // namespace down::tcp

namespace down::tcpex {

// The local syncs' linker: the same transport as the downloads', a separate instance.
using LinkerEx = tcp::BasicLinker<1>;

}  // namespace down::tcpex
