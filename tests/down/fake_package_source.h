#pragma once
// The package source as a download task sees it, scripted from the protocol, for tests and
// benchmarks of the download engine.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "down/DownTask.h"
#include "down_net_tcp/TaskManager.h"
#include "services/LssservertcpmgrService.h"

namespace down_test {

// A package source scripted from the protocol: answers the index of index and the index
// blocks from an index file, and names one block server. Sends fail while `answer` is false.
class FakePackageSource : public cybs::lsssbs::LssservertcpmgrService {
public:
    bool do_report_pkg_down_status(uint32_t, uint32_t, uint32_t) override { return true; }
    bool send_packet(const pkt::lsssbs::PacketHead& packet) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++sends[packet.cmd_id];
        if (!answer || (task == nullptr && manager == nullptr)) return false;
        using namespace pkt::lsssbs;
        if (packet.cmd_id == kQueryIndexOfPkgIndex) {
            auto ack = std::make_shared<Packet<QueryIndexOfPkgIndexAck, kQueryIndexOfPkgIndex | kAckBit>>();
            ack->pkg_id = pkg_id;
            ack->version = version;
            ack->index_of_index.word2 = static_cast<uint32_t>(index_bytes.size());
            for (size_t at = 0; at < index_bytes.size(); at += 32768) {
                const auto n = static_cast<int>(std::min<size_t>(32768, index_bytes.size() - at));
                ack->index_of_index.block_crcs.push_back(ustd::crc32(index_bytes.data() + at, n));
            }
            ack->index_of_index.word3 =
                static_cast<uint32_t>(ack->index_of_index.block_crcs.size()) + short_list;
            if (short_list) ack->index_of_index.block_crcs.pop_back();
            if (nodes_with_index) ack->nodes = nodes();
            post(ack);
        } else if (packet.cmd_id == kQueryPkgDownList) {
            auto ack = std::make_shared<Packet<QueryPkgDownListAck, kQueryPkgDownList | kAckBit>>();
            ack->pkg_id = pkg_id;
            ack->version = version;
            ack->nodes = nodes();
            post(ack);
        } else if (packet.cmd_id == kQueryPkgP2pFinish || packet.cmd_id == kQueryPkgP2pDowningList) {
            const bool finish = packet.cmd_id == kQueryPkgP2pFinish;
            std::shared_ptr<PacketHead> ack;
            PeerList* list = nullptr;
            if (finish) {
                auto a = std::make_shared<Packet<QueryPkgP2pFinishAck, kQueryPkgP2pFinish | kAckBit>>();
                list = a.get();
                ack = a;
            } else {
                auto a = std::make_shared<Packet<QueryPkgP2pDowningListAck, kQueryPkgP2pDowningList | kAckBit>>();
                list = a.get();
                ack = a;
            }
            list->pkg_id = pkg_id;
            list->version = version;
            list->peers = finish ? finish_peers : downing_peers;
            post(ack);
        } else if (packet.cmd_id == kQueryIndexBlock) {
            const auto& query = static_cast<const Packet<QueryIndexBlock, kQueryIndexBlock>&>(packet);
            auto ack = std::make_shared<Packet<QueryIndexBlockAck, kQueryIndexBlock | kAckBit>>();
            ack->pkg_id = pkg_id;
            ack->index_block = query.third;
            const size_t at = size_t{query.third} * 32768;
            ack->data.assign(
                index_bytes.begin() + static_cast<long>(at),
                index_bytes.begin() + static_cast<long>(std::min(index_bytes.size(), at + 32768)));
            if (corrupt_index_answers > 0) {
                ack->data[0] = static_cast<char>(ack->data[0] ^ 1);
                --corrupt_index_answers;
            }
            ack->checksum = ustd::crc32(ack->data.data(), static_cast<int>(ack->data.size()));  // its own CRC
            post(ack);
        }
        return true;
    }
    void post(std::shared_ptr<pkt::lsssbs::PacketHead> packet) {
        if (manager != nullptr) {
            manager->on_sss_packet(packet);
        } else {
            task->post_sss_packet(std::move(packet));
        }
    }
    pkt::lsssbs::PkgDownNode node() const { return node_at(port); }
    static pkt::lsssbs::PkgDownNode node_at(uint16_t node_port) {
        pkt::lsssbs::PkgDownNode n;
        n.address = 0x7F000001;
        n.port = node_port;
        return n;
    }
    std::vector<pkt::lsssbs::PkgDownNode> nodes() const {
        std::vector<pkt::lsssbs::PkgDownNode> out{node()};
        for (uint16_t extra : extra_ports) out.push_back(node_at(extra));
        return out;
    }

    std::mutex mutex;
    std::map<uint32_t, int> sends;  // guarded by mutex
    bool answer = true;
    int corrupt_index_answers = 0;
    bool nodes_with_index = true;
    uint32_t short_list = 0;
    std::string index_bytes;
    uint16_t port = 0;
    std::vector<uint16_t> extra_ports;  // more block servers named beside port
    // The peer lists: bar servers holding the version, and bar servers downloading it.
    std::vector<pkt::lsssbs::P2pPeerNode> finish_peers, downing_peers;
    uint32_t pkg_id = 50123;
    uint32_t version = 7;
    down::DownTask* task = nullptr;
    down::TaskManager* manager = nullptr;
};

// Starts a download manager as the tests drive it: its files never sleep, the download linker's
// events reach it, and the package source answers through it.
inline bool start_manager(down::TaskManager& manager, FakePackageSource& source) {
    manager.set_file_sleep([](uint32_t) {});
    if (!manager.start()) return false;
    manager.attach_linker();
    source.manager = &manager;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    return true;
}

}  // namespace down_test
