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

std::mutex g_lock;
std::shared_ptr<const Published> g_published = std::make_shared<const Published>();

std::shared_ptr<const Published> published() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_published;
}

void publish_whole(Published whole) {
    auto fresh = std::make_shared<const Published>(std::move(whole));
    std::lock_guard<std::mutex> guard(g_lock);
    g_published = std::move(fresh);
}

// The last judgement, kept while neither the published set nor the addresses doubted change.
struct Judgement {
    std::mutex lock;
    std::shared_ptr<const Published> from;
    std::shared_ptr<const NeighbourCards::Cards> neighbours;
    std::vector<uint32_t> doubted;
    std::shared_ptr<const RegisteredPcs::Set> set;
};
Judgement g_judgement;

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

std::shared_ptr<const RegisteredPcs::Set> RegisteredPcs::snapshot() {
    std::shared_ptr<const Published> whole = published();
    const Set* addresses = &whole->addresses;
    return std::shared_ptr<const Set>(std::move(whole), addresses);
}

std::shared_ptr<const RegisteredPcs::Set> RegisteredPcs::judged() {
    std::shared_ptr<const Published> whole = published();
    // Nothing to check: the published set itself, and no read of the neighbour table.
    if (whole->cards.empty()) {
        const Set* addresses = &whole->addresses;
        return std::shared_ptr<const Set>(std::move(whole), addresses);
    }
    std::shared_ptr<const NeighbourCards::Cards> neighbours = NeighbourCards::snapshot();
    std::lock_guard<std::mutex> guard(g_judgement.lock);
    if (whole == g_judgement.from && neighbours == g_judgement.neighbours) return g_judgement.set;
    std::vector<uint32_t> doubted = RegisteredPcs::doubted(whole->cards, *neighbours);
    g_judgement.neighbours = std::move(neighbours);
    if (whole == g_judgement.from && doubted == g_judgement.doubted) return g_judgement.set;
    if (doubted.empty()) {
        const Set* addresses = &whole->addresses;
        g_judgement.set = std::shared_ptr<const Set>(whole, addresses);
    } else {
        Set judged = whole->addresses;
        for (const uint32_t address : doubted) judged.erase(address);
        g_judgement.set = std::make_shared<const Set>(std::move(judged));
    }
    g_judgement.from = std::move(whole);
    g_judgement.doubted = std::move(doubted);
    return g_judgement.set;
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
