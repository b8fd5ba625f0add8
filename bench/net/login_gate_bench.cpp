// The log-in gate's admission when a port's pool of links not logged in is full (512): each
// iteration asks who gives way to one newcomer. A registered PC's newcomer beside one link from
// each of 512 addresses no PC is registered under (one of them gives way; the newcomer then leaves
// and a fresh address takes the room again, so the pool stays full), and a newcomer from a fresh
// unregistered address beside such a flood (given room, or refused while the flood's links are
// within their grace); and a registered PC's newcomer beside fresh links from 32 registered addresses.
// Last, the block server's gate: a peer bar server's newcomer beside fresh links from 200 registered
// addresses of the own subnet, counted the servers' way and, as it was, the PCs' way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "net/login_gate.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"
#include "ustd/registered_pcs.h"

namespace {

using cy::net::LoginGate;

constexpr uint32_t kTotal = 512;
constexpr uint32_t kPc = 0x0A000001;  // a registered PC

uint32_t unregistered(uint32_t k) { return 0x0B000000u + k % 60000; }

// A gate whose total is filled by one link from each of kTotal unregistered addresses.
struct FullGate {
    support::RegisteredPcsScope registered_scope;
    LoginGate gate;
    uint32_t next_id = 1;
    uint32_t next_address = 0;

    FullGate() {
        cy::net::LoginLimits limits;
        limits.per_address = 64;
        limits.total = kTotal;
        gate.set_limits(limits);
        ustd::RegisteredPcs::publish({kPc});
        for (uint32_t k = 0; k < kTotal; ++k) admit(unregistered(next_address++));
    }
    LoginGate::Admission admit(uint32_t ip) {
        uint32_t evicted = 0;
        return gate.admit(ip, next_id++, evicted);
    }
};

void gate_admits_a_registered_pc_at_a_full_total(benchmark::State& state) {
    FullGate full;
    size_t admitted = 0;
    for (auto _ : state) {
        const uint32_t id = full.next_id;
        admitted += full.admit(kPc) == LoginGate::Admission::kAdmitted ? 1 : 0;
        full.gate.leave_link(id);
        full.admit(unregistered(full.next_address++));
    }
    state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(state.iterations());
    state.counters["links"] = static_cast<double>(full.gate.links());
}
BENCHMARK(gate_admits_a_registered_pc_at_a_full_total);

void gate_weighs_a_flood_newcomer_at_a_full_total(benchmark::State& state) {
    FullGate full;
    size_t admitted = 0;
    for (auto _ : state) admitted += full.admit(unregistered(full.next_address++)) == LoginGate::Admission::kAdmitted;
    state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(state.iterations());
    state.counters["links"] = static_cast<double>(full.gate.links());
}
BENCHMARK(gate_weighs_a_flood_newcomer_at_a_full_total);

// Fills the gate's pool with links from `flood` in turn, kept fresh by a driven clock that stands;
// then each iteration a link of `newcomer` asks in: admitted, it leaves and the flood takes the room
// again.
void admit_beside_a_fresh_flood(benchmark::State& state, LoginGate& gate, uint32_t newcomer,
                                const std::vector<uint32_t>& flood) {
    cy::net::LoginLimits limits;
    limits.per_address = 64;
    limits.total = kTotal;
    gate.set_limits(limits);
    uint32_t next_id = 1;
    uint32_t evicted = 0;
    for (uint32_t k = 0; k < kTotal; ++k) gate.admit(flood[k % flood.size()], next_id++, evicted);
    size_t admitted = 0;
    for (auto _ : state) {
        const uint32_t id = next_id++;
        if (gate.admit(newcomer, id, evicted) == LoginGate::Admission::kAdmitted) {
            ++admitted;
            gate.leave_link(id);
            gate.admit(flood[id % flood.size()], next_id++, evicted);
        }
    }
    state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(state.iterations());
    state.counters["links"] = static_cast<double>(gate.links());
}

// A registered PC's newcomer beside 16 fresh links from each of 32 registered addresses (a café
// PC opening links that never log in from switched-off PCs' addresses), within their grace: one of
// them gives way (a TCP link's address is proven by its handshake, so nothing shelters them).
void gate_admits_a_registered_pc_beside_a_fresh_flood_of_its_kind(benchmark::State& state) {
    const support::ProcessStateScope process_state;
    ustd::Clock::drive(0, 0);
    LoginGate gate;
    std::vector<uint32_t> flood;
    for (uint32_t a = 0; a < 32; ++a) flood.push_back(0x0C000001u + a);
    std::vector<uint32_t> registered = flood;
    registered.push_back(kPc);
    ustd::RegisteredPcs::publish(registered);
    admit_beside_a_fresh_flood(state, gate, kPc, flood);
}
BENCHMARK(gate_admits_a_registered_pc_beside_a_fresh_flood_of_its_kind);

// The block server's gate: a peer bar server's newcomer (outside the subnet) beside fresh links
// from 200 registered addresses of the own subnet. Argument 1: counted the servers' way, as the
// block server's gate counts (the subnet is one claimant: one of its links gives way); 0: the PCs'
// way, as it counted before (each registered address alone, ahead of the peer: refused).
void gate_admits_a_peer_beside_a_fresh_flood_from_200_registered_addresses(benchmark::State& state) {
    const support::ProcessStateScope process_state;
    ustd::Clock::drive(0, 0);
    LoginGate gate(LoginGate::Kind::kLogin,
                   state.range(0) != 0 ? ustd::Counting::kServers : ustd::Counting::kPcs);
    gate.pin_subnets({{0x0C000000u, 0xFFFFFF00u}});
    std::vector<uint32_t> flood;
    for (uint32_t a = 1; a <= 200; ++a) flood.push_back(0x0C000000u + a);
    ustd::RegisteredPcs::publish(flood);
    admit_beside_a_fresh_flood(state, gate, 0x0A090001u, flood);
}
BENCHMARK(gate_admits_a_peer_beside_a_fresh_flood_from_200_registered_addresses)->Arg(0)->Arg(1);

}  // namespace
