// Random pkt::bs2bs packets handed to one logged-in server-to-server session, each also nested
// in a CommonPacket envelope: decoding, dispatch, reports, relays and answers must neither crash
// nor leak. The stores are empty and nothing is sent on a socket.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bs/BarServerList.h"
#include "bs/BsClient.h"
#include "dbcache/db_data_cache.h"

namespace {

struct Session {
    cybs::bs::BarServerList servers;
    cy::dbdatacache::DbDataCache cache{"fuzz_bs_session", "/nonexistent"};
    cybs::bs::BsLinkContext ctx;
    std::unique_ptr<cybs::bs::BsClient> client;

    Session() {
        ctx.cache = &cache;
        ctx.servers = &servers;
        ctx.local_server_ip = [] { return 0x7F000001u; };
        ctx.block_server_port = [] { return uint16_t{9802}; };
        ctx.send = [](uint32_t, const pkt::bs2bs::PacketHead& packet) {
            std::vector<char> bytes;
            return pkt::bs2bs::PacketIo::write(packet, bytes);
        };
        ctx.to_consoles = [](const pkt::bsbv::PacketHead& packet) {
            std::vector<char> bytes;
            pkt::bsbv::PacketIo::write(packet, bytes);
        };
        client = std::make_unique<cybs::bs::BsClient>(ctx, 7, "1.0", "1.0", 0x7F000002u);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    if (size > (1u << 20)) return 0;
    std::shared_ptr<pkt::bs2bs::PacketHead> packet;
    if (pkt::bs2bs::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        session.client->on_packet(packet);
    }
    pkt::bs2bs::Packet<pkt::bs2bs::CommonPacket, pkt::bs2bs::kCommonPacket> envelope;
    envelope.inner.assign(reinterpret_cast<const char*>(data), size);
    std::vector<char> bytes;
    if (pkt::bs2bs::PacketIo::write(envelope, bytes)) {
        std::shared_ptr<pkt::bs2bs::PacketHead> wrapped;
        if (pkt::bs2bs::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), wrapped)) {
            session.client->on_packet(wrapped);
        }
    }
    return 0;
}
