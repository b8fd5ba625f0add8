#pragma once
// The download links' transport: outgoing TCP links over the download linker, links that peers
// opened to the block server (through hooks the module start installs, since the block server
// sits above this library) and peer sessions over down::udp with the NAT layer's session
// hooks. Every hook may be unset: its operation then fails or does nothing.
//
// Threads: set_peer_hooks at start-up (guarded all the same); the rest any thread.
#include <functional>
#include <mutex>

#include "down/SsnLinkTask.h"
#include "down_net_tcp/Linker.h"

namespace down::tcp {

class LinkerTransport : public down::LinkTransport {
public:
    using BindHook = std::function<void(uint32_t link_id, uint32_t pkg_id)>;
    struct PeerHooks {
        // Links accepted by the block server.
        std::function<bool(uint32_t link_id, const pkt::down::PacketHead& packet)> accepted_send;
        std::function<void(uint32_t link_id)> accepted_close;
        // The link is a downing link of a task now: the block server stops timing it as unbound.
        std::function<void(uint32_t link_id)> accepted_adopted;
        // The frame limit of links the block server accepts from now on: a downing peer's block
        // set and reports for a package of that many blocks.
        std::function<void(uint32_t block_count)> accepted_allow_block_set;
        // Peer sessions of the NAT traversal layer.
        std::function<bool(uint32_t peer_id, uint32_t& session_id)> session_start;
        std::function<void(uint32_t session_id)> session_release;
        std::function<bool(uint32_t session_id, uint32_t& ip, uint16_t& port)> session_address;
    };

    // linker: the linker instance whose links this transport makes (the downloads' by default);
    // called on use, so the instance is made only when a link is.
    explicit LinkerTransport(BindHook bind = {}, BindHook adopt = {}, BindHook bind_session = {},
                             LinkerBase& (*linker)() = nullptr)
        : bind_(std::move(bind)), adopt_(std::move(adopt)), bind_session_(std::move(bind_session)),
          linker_(linker) {}

    void set_peer_hooks(PeerHooks hooks);

    uint32_t create_link() override;
    void bind_link(uint32_t link_id, uint32_t pkg_id) override;
    bool connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id) override;
    [[nodiscard]] bool send(uint32_t link_id, const pkt::down::PacketHead& packet) override;
    [[nodiscard]] bool send_block_queries(uint32_t link_id, const std::vector<uint32_t>& blocks) override;
    void close(uint32_t link_id) override;
    void allow_block_set(uint32_t block_count) override;

    [[nodiscard]] bool send_accepted(uint32_t link_id, const pkt::down::PacketHead& packet) override;
    void close_accepted(uint32_t link_id) override;
    bool remote_address(uint32_t link_id, uint32_t& ip, uint16_t& port) override;
    bool local_address(uint32_t link_id, uint32_t& ip) override;
    void adopt_accepted(uint32_t link_id, uint32_t pkg_id) override;
    bool start_session(uint32_t peer_id, uint32_t& session_id) override;
    void release_session(uint32_t session_id) override;
    bool session_address(uint32_t session_id, uint32_t& ip, uint16_t& port) override;
    [[nodiscard]] bool send_session(uint32_t session_id, const pkt::down::PacketHead& packet) override;
    void bind_session(uint32_t session_id, uint32_t pkg_id) override;

private:
    PeerHooks hooks() const;
    LinkerBase& linker() const;

    BindHook bind_;
    BindHook adopt_;
    BindHook bind_session_;
    LinkerBase& (*const linker_)();
    mutable std::mutex mutex_;
    PeerHooks hooks_;  // guarded by mutex_
};

}  // namespace down::tcp
