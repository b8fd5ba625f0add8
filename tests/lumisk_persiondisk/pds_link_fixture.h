#pragma once
// The personal-disk link in the test process over its own data model and a recording bus,
// pointed at stand-in servers on loopback (or inside a test's network namespace).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "persiondiskserver/TcpPersionDiskpktmgr.h"
#include "peers/pds_standin.h"
#include "support/eventually.h"
#include "ustd/clock.h"
#include "ustd/net/asio/asio.h"

namespace pds_test {

class RecordingBus : public cy::msg::Notifier {
public:
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload) override {
        std::lock_guard<std::mutex> g(lock_);
        ids_.push_back(id);
    }
    size_t count(uint32_t id) {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (uint32_t i : ids_) n += i == id;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<uint32_t> ids_;
};

// Waits for a condition that other threads make true (bounded real wait; no clock is moved).
using support::eventually;

struct PdsLink {
    cy::bv::DataMgr model;
    RecordingBus bus;
    cy::bv::PdsEndpoint endpoint;
    std::unique_ptr<cy::bv::TcpPersionDiskpktmgr> link;

    // Broadcasts go to address:udp_port.
    bool start(const std::string& address, uint16_t udp_port, const std::string& token = "vlk_trenoqu") {
        if (!ustd::net::asio::tcp_init() || !ustd::net::asio::udp_init()) return false;
        cy::bv::PdsEndpoint::Settings s;
        s.broadcast_address = address;
        s.udp_port = udp_port;
        s.token = token;
        endpoint.set_settings(s);
        link = std::make_unique<cy::bv::TcpPersionDiskpktmgr>(model, bus, endpoint, cy::bv::PdsProxy::instance());
        return link->start_module();
    }
    ~PdsLink() {
        if (link) link->stop_module();
        link.reset();
    }
};

}  // namespace pds_test
