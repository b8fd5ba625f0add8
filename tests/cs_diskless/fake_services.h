/*
 * Replaces three services with objects that record calls or give fixed answers, so tests can check
 * what would have gone out. Each one puts itself into its service's slot when constructed and
 * empties the slot when destroyed, so a test keeps one of a kind alive for as long as code may
 * call it. Calls may come from worker threads, so recorded data sits behind a mutex or in an
 * atomic.
 */
#pragma once
// Stand-ins for the services the diskless-server manager reaches through slots: the consoles
// (every packet kept as encoded bytes), the cloud link's alarms and the secondary servers' push.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "services/BsClientMgrService.h"
#include "services/BvClientMgrService.h"
#include "services/LsvservertcpmgrService.h"

namespace cs_test {

class FakeConsoles : public cybs::bv::BvClientMgrService {
public:
    FakeConsoles() { set(this); }
    ~FakeConsoles() override { set(nullptr); }

    // Encoding is done before taking the lock. A packet that fails to encode is dropped silently,
    // so a test sees it only as missing.
    void send_packet_to_all(const pkt::bsbv::PacketHead& packet) override {
        std::vector<char> bytes;
        if (!pkt::bsbv::PacketIo::write(packet, bytes)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(std::move(bytes));
        cv_.notify_all();
    }

    // Reads the little-endian 32-bit word at a word index, not a byte offset: bytes 78 56 34 12
    // give 0x12345678. There is no length check, so the packet must hold at least index * 4 + 4
    // bytes.
    static uint32_t word(const std::vector<char>& p, int index) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[index * 4 + i]);
        return v;
    }

    // The first kept packet with that command id (removed); false after 10 s.
    bool wait_for(uint32_t cmd_id, std::vector<char>& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also takes the packet out. It runs under the lock and once before any
        // waiting, so a packet that came earlier is found at once; others stay queued for later
        // calls.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto it = packets_.begin(); it != packets_.end(); ++it) {
                if (word(*it, 1) == cmd_id) {
                    out = std::move(*it);
                    packets_.erase(it);
                    return true;
                }
            }
            return false;
        });
    }
    // Counts only packets still kept; those taken by wait_for or dropped by clear are not
    // included.
    size_t count(uint32_t cmd_id) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& p : packets_) n += word(p, 1) == cmd_id ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<char>> packets_;  // guarded by mutex_
};

class FakeCloud : public cybs::lsvs::LsvservertcpmgrService {
public:
    struct Alarm {
        uint32_t address, kind, time;
    };
    FakeCloud() { set(this); }
    ~FakeCloud() override { set(nullptr); }
    void send_pkg_click(const cybs::lsvs::PkgClickReport&) override {}
    void report_alarm_info(uint32_t address, uint32_t kind, uint32_t time) override {
        std::lock_guard<std::mutex> lock(mutex);
        alarms.push_back(Alarm{address, kind, time});
    }
    // Public so that a test can hold it while reading alarms.
    std::mutex mutex;
    std::vector<Alarm> alarms;  // guarded by mutex
};

class FakeSecondaries : public cybs::bs::BsClientMgrService {
public:
    FakeSecondaries() { set(this); }
    ~FakeSecondaries() override { set(nullptr); }
    // The answers describe a site without secondary servers, and the output arguments are left
    // untouched.
    bool has_client(uint32_t) override { return false; }
    bool convert_client_path(uint32_t, uint32_t, std::string&) override { return false; }
    bool convert_client_path_ex(uint32_t, std::string&) override { return false; }
    bool get_second_paths(uint32_t, std::map<uint32_t, std::string>&) override { return false; }
    void notify_all_client_info() override { ++pushes; }
    std::atomic<int> pushes{0};
};

}  // namespace cs_test
