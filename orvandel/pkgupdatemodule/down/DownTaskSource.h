#pragma once
// Private to the download task's own files: sending to the package source, and the links a local
// sync opens to each of its sources.
#include <cstdint>

#include "down/DownTask.h"
#include "services/LssservertcpmgrService.h"

namespace down {

// The links a local sync opens to each of its block sources.
constexpr uint32_t kSyncLinksPerSource = 5;

template <class Body, uint32_t Id>
[[nodiscard]] bool send_to_source(const Body& body) {
    pkt::lsssbs::Packet<Body, Id> packet;
    static_cast<Body&>(packet) = body;
    auto* source = cybs::lsssbs::LssservertcpmgrService::get();
    return source != nullptr && source->send_packet(packet);
}

template <class Body, uint32_t Id>
bool DownTask::ask_source() const {
    Body query;
    query.pkg_id = pkg_id_;
    query.version = version_;
    return send_to_source<Body, Id>(query);
}

}  // namespace down
