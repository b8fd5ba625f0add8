// Dispatching the package list of 20,000 packages and the client list of 500 clients: decode,
// store in the data model, notify one subscriber through the bus, copy out as a page does; the
// anchor is decoding the same bytes alone. Prints both times and their ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "Dispatch/PktProcessHelper.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts every packet and drops it, so the dispatch time holds no cost of sending.
class NullSink : public cy::bv::RequestSink {
public:
    bool send(const pkt::bsbv::PacketHead&) override { return true; }
};
class NullViewer : public cy::bv::ViewerLauncher {
public:
    void start_viewer(const std::string&, const std::string&, bool) override {}
};
// The count is atomic, so handle_notify needs no lock whichever thread the bus calls it on.
class CountingObserver : public cy::msg::Observer {
public:
    void handle_notify(uint32_t, uint32_t, int32_t, const cy::msg::Payload&, int32_t) override { ++count; }
    std::atomic<size_t> count{0};
};

// Ids run from 10001 to 30000 without repeats, so a map keyed by id keeps all 20,000 records; the
// largest size, 19999 * 1024 = 20,478,976, fits 32 bits.
std::vector<char> package_list() {
    pkt::bsbv::Packet<pkt::bsbv::PkgInfoAck, pkt::bsbv::kPkgInfo | pkt::bsbv::kAckBit> packet;
    for (uint32_t i = 0; i < 20000; ++i) {
        pkt::bsbv::PkgInfoItem p;
        p.pkg_id = 10001 + i;
        p.pkg_name = "游戏" + std::to_string(i);
        p.pkg_specialtype = 1;
        p.pkg_down_path = "D:\\Games\\game" + std::to_string(i);
        p.pkg_size = i * 1024;
        packet.pkgs.push_back(std::move(p));
    }
    std::vector<char> bytes;
    pkt::bsbv::PacketIo::write(packet, bytes);
    return bytes;
}

std::vector<char> client_list() {
    pkt::bsbv::Packet<pkt::bsbv::ClientInforList, pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit> packet;
    for (uint32_t i = 0; i < 500; ++i) {
        pkt::bsbv::ClientInfor c;
        c.client_name = "pc" + std::to_string(i);
        c.client_ip = 0x0A000100 + i;
        c.client_mac = "001A2B3C4D5E";
        // Packs two numbers into one id, 301 in the upper 16 bits and 1 in the lower: 301 * 65536
        // + 1 = 19,726,337.
        c.disk_ids = {301u << 16 | 1};
        c.client_group_name = "默认分组";
        packet.clients.push_back(std::move(c));
    }
    std::vector<char> bytes;
    pkt::bsbv::PacketIo::write(packet, bytes);
    return bytes;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    // Both packets are encoded once, before either timed loop, so building and writing them counts
    // in neither time.
    const std::vector<std::vector<char>> inputs = {package_list(), client_list()};
    // The fastest of many rounds: the machine is shared, and the minimum is the least disturbed.
    constexpr int kRounds = 40;
    size_t decoded = 0;
    double decode_ms = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        for (const auto& bytes : inputs) {
            std::shared_ptr<pkt::bsbv::PacketHead> packet;
            // Counts successful reads only: two inputs over 40 rounds give 80, printed as 80 / 40
            // = 2 packets per round. The packet is released inside the timed span, at the end of
            // each pass.
            decoded += pkt::bsbv::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet) ? 1 : 0;
        }
        decode_ms = std::min(decode_ms, ms_since(start));
    }

    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    cy::msg::NotifyMgr bus;
    bus.init();
    CountingObserver observer;
    // Both subscriptions are in place before the first dispatch, and the bus is stopped while the
    // observer still exists.
    bus.subscribe(25605, &observer);
    bus.subscribe(25612, &observer);
    NullSink sink;
    NullViewer viewer;
    cy::bv::PktProcessHelper helper(model, progress, bus, sink, viewer);
    size_t copied = 0;
    double dispatch_ms = 1e9;
    // The model lives across rounds, so from the second round on the same records reach a model
    // that has already received them, and the minimum may come from such a round.
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        for (const auto& bytes : inputs) {
            std::shared_ptr<pkt::bsbv::PacketHead> packet;
            pkt::bsbv::PacketIo::read(bytes.data(), static_cast<uint32_t>(bytes.size()), packet);
            helper.on_packet(packet);
        }
        // Fresh maps each round make the copy pay for its allocations; they are freed after the
        // time is taken.
        std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
        model.get_pkg_info_map(pkgs);
        cy::bv::DataMgr::ClientMap clients;
        model.get_client_map(clients);
        copied += pkgs.size() + clients.size();
        dispatch_ms = std::min(dispatch_ms, ms_since(start));
    }
    bus.stop();
    std::printf("decode alone      %8.2f ms per round (%zu packets)\n", decode_ms, decoded / kRounds);
    std::printf("dispatch + copy   %8.2f ms per round (%zu records copied out)\n", dispatch_ms, copied / kRounds);
    // The dispatch loop decodes too, so a ratio of 1.00 would mean that storing, notifying and
    // copying cost nothing.
    std::printf("ratio             %8.2f\n", dispatch_ms / decode_ms);
    return 0;
}
