// The client registry's save of a PC's record with 1,000, 6,000 and 25,000 PCs registered, in
// process and without a store (the registry's own work): a save that changes no card (each agent
// log-in saves the PC's on-line state), and every record saved in turn with a new node, as a
// snapshot's change does for the whole café. The console's client list (ClientList, 0x80010001)
// built and encoded from the registry at 1,000 and 6,000 PCs, ten of them DHCP loans, beside its
// anchor: the same list built record by record without naming its loans (the earlier build).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "clients/client_manager.h"
#include "clients/client_store.h"
#include "clients/client_wire_records.h"

namespace {

// The registry's records, loaded once; writes go nowhere.
class MemoryStore : public cs::ClientStore {
public:
    explicit MemoryStore(std::vector<cs::ClientInfo> records) : records_(std::move(records)) {}
    bool load_all(std::vector<cs::ClientInfo>& out) override {
        out = records_;
        return true;
    }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }

private:
    std::vector<cs::ClientInfo> records_;
};

constexpr uint32_t kFirstAddress = 0x0A000000;  // 10.0.0.0 and up

cs::ClientInfo pc(uint32_t n) {
    cs::ClientInfo record;
    record.client_ip = kFirstAddress + n;
    const uint8_t mac[6] = {0x02, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n), 1};
    record.client_mac = cs::ClientMac::from_bytes(mac);
    record.disks[0] = cs::DiskSlot{301, 5};
    return record;
}

std::unique_ptr<ClientManager> registry_of(uint32_t pcs) {
    std::vector<cs::ClientInfo> records;
    for (uint32_t n = 0; n < pcs; ++n) records.push_back(pc(n));
    auto registry = std::make_unique<ClientManager>();
    registry->set_store(std::make_shared<MemoryStore>(std::move(records)));
    registry->init();
    return registry;
}

// One PC's record saved with its on-line state flipped (a log-in, a log-out).
void BM_SaveOneRecord(benchmark::State& state) {
    const uint32_t pcs = static_cast<uint32_t>(state.range(0));
    auto registry = registry_of(pcs);
    uint32_t n = 0;
    for (auto _ : state) {
        cs::ClientInfo record = pc(n % pcs);
        record.online_status = (n / pcs) % 2 == 0 ? 1 : 0;
        registry->save_client_infor(record);
        ++n;
    }
}
BENCHMARK(BM_SaveOneRecord)->Arg(1000)->Arg(6000)->Arg(25000);

// Every record saved in turn with a new node (the whole pass is one iteration).
void BM_SaveEveryRecord(benchmark::State& state) {
    const uint32_t pcs = static_cast<uint32_t>(state.range(0));
    auto registry = registry_of(pcs);
    uint32_t node = 5;
    for (auto _ : state) {
        ++node;
        for (uint32_t n = 0; n < pcs; ++n) {
            cs::ClientInfo record = pc(n);
            record.disks[0].node_id = node;
            registry->save_client_infor(record);
        }
    }
}
BENCHMARK(BM_SaveEveryRecord)->Arg(6000)->Arg(25000)->Unit(benchmark::kMillisecond);

// A registry of `pcs` records whose ten highest are free slots, each lent to a new card.
std::unique_ptr<ClientManager> registry_with_loans(uint32_t pcs) {
    std::vector<cs::ClientInfo> records;
    for (uint32_t n = 0; n < pcs; ++n) {
        records.push_back(pc(n));
        if (n + 10 >= pcs) records.back().client_mac = cs::ClientMac();
    }
    auto registry = std::make_unique<ClientManager>();
    registry->set_store(std::make_shared<MemoryStore>(std::move(records)));
    registry->init();
    for (uint8_t k = 0; k < 10; ++k) {
        const uint8_t card[6] = {0x02, 0x77, 0, 0, 0, k};
        DHCPGetDiscoverInfo answer;
        registry->find_free_dhcp_ip_info(card, answer);
    }
    return registry;
}

template <class Build>
void client_list(benchmark::State& state, Build build) {
    auto registry = registry_with_loans(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<cs::ClientInfo> clients;
        registry->get_all_client_infor(clients);
        pkt::bsbv::Packet<pkt::bsbv::ClientInforList, pkt::bsbv::kQueryClientInfor | pkt::bsbv::kAckBit> list;
        build(clients, list);
        std::vector<char> bytes;
        benchmark::DoNotOptimize(pkt::bsbv::PacketIo::write(list, bytes));
    }
}

// The list as the server sends it: its loans named after the records.
void BM_ClientList(benchmark::State& state) {
    client_list(state, [](const std::vector<cs::ClientInfo>& clients, pkt::bsbv::ClientInforList& list) {
        list = cs::to_console_list(clients);
    });
}
BENCHMARK(BM_ClientList)->Arg(1000)->Arg(6000)->Unit(benchmark::kMicrosecond);

// Anchor: the records alone, one by one.
void BM_ClientListRecordByRecord(benchmark::State& state) {
    client_list(state, [](const std::vector<cs::ClientInfo>& clients, pkt::bsbv::ClientInforList& list) {
        for (const cs::ClientInfo& c : clients) list.clients.push_back(cs::to_console_record(c));
    });
}
BENCHMARK(BM_ClientListRecordByRecord)->Arg(1000)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
