#pragma once
// The block-source links' transport over the download linker. The binding of a new link to its
// package goes to the download manager's hook (empty until the manager installs itself).
#include <functional>

#include "down/SsnLinkTask.h"

namespace down::tcp {

class LinkerTransport : public down::LinkTransport {
public:
    using BindHook = std::function<void(uint32_t link_id, uint32_t pkg_id)>;
    explicit LinkerTransport(BindHook bind = {}) : bind_(std::move(bind)) {}

    uint32_t create_link() override;
    void bind_link(uint32_t link_id, uint32_t pkg_id) override;
    bool connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id) override;
    bool send(uint32_t link_id, const pkt::down::PacketHead& packet) override;
    void close(uint32_t link_id) override;

private:
    BindHook bind_;
};

}  // namespace down::tcp
