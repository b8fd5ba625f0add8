#include "ustd/registered_pcs.h"

#include <algorithm>
#include <mutex>

#include "ustd/neighbour_cards.h"

namespace ustd {
namespace {

// What the client table published last: the addresses and, where known, their cards.
struct Published {
    RegisteredPcs::Set addresses;
    RegisteredPcs::Cards cards;
};

std::shared_ptr<const RegisteredPcs::Set> addresses_of(std::shared_ptr<const Published> whole) {
    const RegisteredPcs::Set* addresses = &whole->addresses;
    return std::shared_ptr<const RegisteredPcs::Set>(std::move(whole), addresses);
}

// Never destroyed: the neighbour table's reader judges on its own thread, to the process's end.
struct State {
    // What the tables take: pointer copies under a lock no one holds for longer.
    std::mutex lock;
    std::shared_ptr<const Published> published = std::make_shared<const Published>();
    std::shared_ptr<const RegisteredPcs::Set> judged = addresses_of(published);
    // The judging, by a publisher for its set and by the reader for each table it reads, one at a
    // time; never under a table's lock. The last judgement is kept while neither the published set
    // nor the addresses doubted change, so that the tables see no new set.
    std::mutex judging;
    std::shared_ptr<const Published> judged_from;
    std::vector<uint32_t> doubted;
};

State& state() {
    static State* const s = new State;
    return *s;
}

std::shared_ptr<const Published> published() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.published;
}

// Judges `whole` by the neighbour table `neighbours` and publishes the set the tables count by;
// s.judging held.
void judge_locked(State& s, std::shared_ptr<const Published> whole, const NeighbourCards::Cards& neighbours) {
    std::vector<uint32_t> doubted;
    if (!whole->cards.empty()) doubted = RegisteredPcs::doubted(whole->cards, neighbours);
    if (whole == s.judged_from && doubted == s.doubted) return;
    std::shared_ptr<const RegisteredPcs::Set> set;
    if (doubted.empty()) {
        set = addresses_of(whole);
    } else {
        RegisteredPcs::Set judged = whole->addresses;
        for (const uint32_t address : doubted) judged.erase(address);
        set = std::make_shared<const RegisteredPcs::Set>(std::move(judged));
    }
    s.judged_from = std::move(whole);
    s.doubted = std::move(doubted);
    std::lock_guard<std::mutex> guard(s.lock);
    s.judged = std::move(set);
}

void publish_whole(Published whole) {
    State& s = state();
    if (!whole.cards.empty()) {
        // Before the first set with cards is published, so before the first table is read.
        static std::once_flag listening;
        std::call_once(listening, [] {
            NeighbourCards::on_read([](const std::shared_ptr<const NeighbourCards::Cards>& neighbours) {
                State& s = state();
                std::lock_guard<std::mutex> judging(s.judging);
                judge_locked(s, published(), *neighbours);
            });
        });
    }
    auto fresh = std::make_shared<const Published>(std::move(whole));
    std::lock_guard<std::mutex> judging(s.judging);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.published = fresh;
    }
    judge_locked(s, std::move(fresh), *NeighbourCards::last());
}

}  // namespace

void RegisteredPcs::publish(const std::vector<uint32_t>& addresses) {
    publish_set(Set(addresses.begin(), addresses.end()));
}

void RegisteredPcs::publish_set(Set addresses) { publish_whole(Published{std::move(addresses), {}}); }

void RegisteredPcs::publish_cards(Cards cards) {
    Published whole;
    whole.addresses.reserve(cards.size());
    for (const auto& [address, card] : cards) whole.addresses.insert(address);
    whole.cards = std::move(cards);
    publish_whole(std::move(whole));
}

std::shared_ptr<const RegisteredPcs::Set> RegisteredPcs::snapshot() { return addresses_of(published()); }

std::shared_ptr<const RegisteredPcs::Set> RegisteredPcs::judged() {
    State& s = state();
    std::shared_ptr<const Set> set;
    bool cards = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        set = s.judged;
        cards = !s.published->cards.empty();
    }
    // Nothing to check while no address has a card: the neighbour table is not read.
    if (cards) NeighbourCards::ask();
    return set;
}

std::vector<uint32_t> RegisteredPcs::doubted(const Cards& registered, const Cards& neighbours) {
    std::vector<uint32_t> out;
    // The smaller of the two is walked: the neighbour table of a large café, or a few records.
    if (neighbours.size() <= registered.size()) {
        for (const auto& [address, card] : neighbours) {
            const auto record = registered.find(address);
            if (record != registered.end() && record->second != card) out.push_back(address);
        }
    } else {
        for (const auto& [address, card] : registered) {
            const auto entry = neighbours.find(address);
            if (entry != neighbours.end() && entry->second != card) out.push_back(address);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool RegisteredPcs::contains(uint32_t ip) { return published()->addresses.count(ip) != 0; }

size_t RegisteredPcs::count() { return published()->addresses.size(); }

}  // namespace ustd
