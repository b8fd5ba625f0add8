#include "down_net_tcp/LinkerTransport.h"

#include "down_net_tcp/Linker.h"

namespace down::tcp {

uint32_t LinkerTransport::create_link() { return Linker::instance().create_link(); }

void LinkerTransport::bind_link(uint32_t link_id, uint32_t pkg_id) {
    if (bind_) bind_(link_id, pkg_id);
}

bool LinkerTransport::connect(uint32_t link_id, uint32_t ip, uint16_t port, uint32_t pkg_id) {
    return Linker::instance().connect_ex({ip, port, pkg_id, link_id});
}

bool LinkerTransport::send(uint32_t link_id, const pkt::down::PacketHead& packet) {
    return Linker::send_packet(link_id, packet);
}

void LinkerTransport::close(uint32_t link_id) { Linker::close(link_id); }

}  // namespace down::tcp
