#include "ustd/registered_pcs.h"

#include <mutex>

namespace ustd {
namespace {

std::mutex g_lock;
std::shared_ptr<const RegisteredPcs::Set> g_registered = std::make_shared<const RegisteredPcs::Set>();

}  // namespace

void RegisteredPcs::publish(const std::vector<uint32_t>& addresses) {
    publish_set(Set(addresses.begin(), addresses.end()));
}

void RegisteredPcs::publish_set(Set addresses) {
    auto fresh = std::make_shared<const Set>(std::move(addresses));
    std::lock_guard<std::mutex> guard(g_lock);
    g_registered = std::move(fresh);
}

std::shared_ptr<const RegisteredPcs::Set> RegisteredPcs::snapshot() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_registered;
}

bool RegisteredPcs::contains(uint32_t ip) { return snapshot()->count(ip) != 0; }

size_t RegisteredPcs::count() { return snapshot()->size(); }

}  // namespace ustd
