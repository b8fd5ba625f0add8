/*
 * Spreads a download over several block servers and routes connection events to the right one.
 * sources_ finds a server by address from open() onwards, while links_ finds it by link id once a
 * connection is up. on_connected makes that entry and binds, on_packet uses it, and on_closed
 * removes it, drops a server without connections and records its figures. Each of the two maps and
 * the history has its own mutex. No two of them are held together, and calls that reach the
 * transport are made after release.
 */
#include "down/SsnLinkMgr.h"

#include <set>

#include "down/LinkReport.h"
#include "down/SteadySeconds.h"

namespace down {

SsnLinkMgr::SsnLinkMgr(uint8_t mode, SsnLinkTask* task, LinkTransport* transport)
    : mode_(mode), task_(task), transport_(transport) {}

void SsnLinkMgr::open(const std::vector<SsnSource>& sources, uint32_t pkg_id, uint32_t version,
                      uint32_t want_links, bool from_bs) {
    for (const auto& source : sources) {
        if (source.ip == kSkipAddress) continue;
        std::shared_ptr<SsnLink> link;
        bool created = false;
        {
            std::lock_guard<std::mutex> guard(mutex_a_);
            // Indexing creates an empty slot for a new address. A server already present keeps its
            // object, with the window and connection count it was made with.
            auto& slot = sources_[{source.port, source.ip}];
            if (!slot) {
                slot = std::make_shared<SsnLink>(mode_, task_, transport_, source.ip, source.port, want_links,
                                                 from_bs, pkg_id, version);
                // While first_link_ is set, the new server gets the large window; later ones start
                // with 1. Three new servers opened with from_bs false get 4, 1 and 1.
                slot->set_window(first_link_ ? (from_bs ? kMainServerWindow : 4) : 1);
                slot->set_silence_seconds(silence_seconds_);
                first_link_ = false;
                created = true;
            }
            link = slot;
        }
        // Also tops up a known server that has lost connections. It runs outside mutex_a_, which
        // the connected and closed handlers need.
        if (created || link->link_count() < link->want_links()) link->ensure_links();
    }
}

bool SsnLinkMgr::on_connected(uint32_t link_id, uint32_t ip, uint16_t port) {
    // Two managers of one task may hold the same server: the link id tells whose connection it is.
    std::shared_ptr<SsnLink> link = find_source(ip, port);
    if (!link || !link->owns(link_id)) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        // Registered before the bind is sent, because on_packet finds the server for the bind's
        // answer through this map.
        links_[link_id] = link;
    }
    link->send_bind(link_id);
    return true;
}

bool SsnLinkMgr::on_packet(uint32_t link_id, const std::shared_ptr<pkt::down::PacketHead>& packet) {
    std::shared_ptr<SsnLink> link;
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        auto it = links_.find(link_id);
        if (it == links_.end()) return false;
        // The copied pointer keeps the server alive if another thread closes the connection during
        // the call.
        link = it->second;
    }
    return link->on_packet(link_id, packet);
}

// A link found in links_ had connected and leaves a history record. One that closed earlier is
// looked up by address instead, checked with owns(), and leaves no record.
bool SsnLinkMgr::on_closed(uint32_t link_id, uint16_t port, uint32_t ip) {
    std::shared_ptr<SsnLink> link;
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        auto it = links_.find(link_id);
        if (it != links_.end()) {
            link = it->second;
            links_.erase(it);
        }
    }
    if (link) {
        uint32_t bind_time = 0;
        uint64_t bytes = 0;
        // With two connections, the first close returns 1 and the server stays; the second returns
        // 0 and removes it.
        if (link->remove_link(link_id, &bind_time, &bytes) == 0) {
            std::lock_guard<std::mutex> guard(mutex_a_);
            auto it = sources_.find({link->port(), link->ip()});
            // Comparing the pointers protects a newer object that open() may have stored under the
            // same address in the meantime.
            if (it != sources_.end() && it->second == link) sources_.erase(it);
        }
        const uint32_t now = steady_seconds();
        add_link_history(source_record(link->ip(), bind_time, bytes, now));
        return true;
    }
    // A connection that closed before it connected.
    std::shared_ptr<SsnLink> source = find_source(ip, port);
    if (!source || !source->owns(link_id)) return false;
    uint32_t bind_time = 0;
    uint64_t bytes = 0;
    if (source->remove_link(link_id, &bind_time, &bytes) == 0) {
        std::lock_guard<std::mutex> guard(mutex_a_);
        auto it = sources_.find({port, ip});
        if (it != sources_.end() && it->second == source) sources_.erase(it);
    }
    return true;
}

void SsnLinkMgr::check_links() {
    std::set<std::shared_ptr<SsnLink>> links;  // a server with several connections is checked once
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        for (const auto& [id, link] : links_) links.insert(link);
    }
    for (const auto& link : links) link->check_links();
}

void SsnLinkMgr::flush_asks() {
    // Taken from sources_, so each server appears once, whereas links_ repeats a server for every
    // connection.
    std::vector<std::shared_ptr<SsnLink>> links;
    {
        std::lock_guard<std::mutex> guard(mutex_a_);
        for (const auto& [key, link] : sources_) links.push_back(link);
    }
    for (const auto& link : links) link->flush_asks();
}

void SsnLinkMgr::close_all() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        for (const auto& [id, link] : links_) ids.push_back(id);
    }
    // links_ is not emptied here; each closed event removes its own entry and needs mutex_b_ to do
    // so.
    for (uint32_t id : ids) transport_->close(id);
}

// Counts established connections only; SsnLink::link_count also includes those still being opened.
size_t SsnLinkMgr::get_link_count() const {
    std::lock_guard<std::mutex> guard(mutex_b_);
    return links_.size();
}

size_t SsnLinkMgr::get_source_count() const {
    std::lock_guard<std::mutex> guard(mutex_a_);
    return sources_.size();
}

std::shared_ptr<SsnLink> SsnLinkMgr::find_source(uint32_t ip, uint16_t port) const {
    std::lock_guard<std::mutex> guard(mutex_a_);
    // The key holds the port first, the reverse of the parameter order.
    auto it = sources_.find({port, ip});
    return it == sources_.end() ? nullptr : it->second;
}

std::vector<LinkHistory> SsnLinkMgr::get_history() const {
    std::lock_guard<std::mutex> guard(mutex_h_);
    return history_;
}

LinkHistory SsnLinkMgr::source_record(uint32_t ip, uint32_t bind_time, uint64_t bytes, uint32_t now) {
    // A bind time of 0 means that no bind was recorded, so the duration is 0 instead of the time
    // since the clock's start.
    const uint32_t seconds = bind_time ? seconds_since(bind_time, now) : 0;
    // Bytes are reported in whole KiB, rounded down: 5000 bytes become 4, and anything under 1024
    // becomes 0.
    return {0, ip, kReportKindSource, seconds, static_cast<uint32_t>(bytes >> 10), 0};
}

void SsnLinkMgr::get_link_info(std::vector<LinkHistory>& out) const {
    std::vector<std::pair<uint32_t, std::shared_ptr<SsnLink>>> links;
    {
        std::lock_guard<std::mutex> guard(mutex_b_);
        // Works on a copy so that link_stats can take each server's own lock without mutex_b_
        // being held.
        links.assign(links_.begin(), links_.end());
    }
    // Read once, so all live records are measured to the same second.
    const uint32_t now = steady_seconds();
    std::vector<LinkHistory> live;
    for (const auto& [link_id, link] : links) {
        uint32_t bind_time = 0;
        uint64_t bytes = 0;
        link->link_stats(link_id, &bind_time, &bytes);
        live.push_back(source_record(link->ip(), bind_time, bytes, now));
    }
    append_link_records(out, get_history(), live, kReportKindSource, true);
}

void SsnLinkMgr::add_link_history(const LinkHistory& record) {
    // One record per address: a server that links and closes again and again adds nothing.
    std::lock_guard<std::mutex> guard(mutex_h_);
    merge_link_record(history_, record);
}

}  // namespace down
