#pragma once
// A console core in the test process (model, stores, dispatcher, connection) wired to a
// recording notifier, so tests can wait for connection states and notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Dispatch/PktProcessHelper.h"
#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"
#include "ustd/net/asio/asio.h"

namespace lumisk_test {

class WaitingNotifier : public cy::msg::Notifier {
public:
    struct Note {
        uint32_t id;
        uint32_t wparam;
        int32_t lparam;
        uint32_t state;  // the connection state when a 25600 was posted
    };
    explicit WaitingNotifier(cy::bv::DataMgr& model) : model_(model) {}
    // Receives every notification with its payload as well (tests that read payloads).
    std::atomic<cy::msg::Notifier*> forward{nullptr};
    void notify(uint32_t id, uint32_t wparam, int32_t lparam, cy::msg::Payload payload) override {
        if (cy::msg::Notifier* to = forward.load()) to->notify(id, wparam, lparam, payload);
        const uint32_t state = id == 25600 ? model_.get_connection_state() : 0;
        std::lock_guard<std::mutex> guard(lock_);
        notes_.push_back({id, wparam, lparam, state});
        cv_.notify_all();
    }
    // Waits until a 25600 reports the state, counting from note index `from`.
    bool wait_state(uint32_t state, size_t from = 0, int seconds = 30) {
        return wait([&] {
            for (size_t i = from; i < notes_.size(); ++i) {
                if (notes_[i].id == 25600 && notes_[i].state == state) return true;
            }
            return false;
        }, seconds);
    }
    bool wait_ids(const std::set<uint32_t>& ids, int seconds = 30) {
        return wait([&] {
            std::set<uint32_t> seen;
            for (const Note& n : notes_) seen.insert(n.id);
            for (uint32_t id : ids) {
                if (seen.count(id) == 0) return false;
            }
            return true;
        }, seconds);
    }
    size_t count(uint32_t id) {
        std::lock_guard<std::mutex> guard(lock_);
        size_t n = 0;
        for (const Note& note : notes_) n += note.id == id ? 1 : 0;
        return n;
    }
    bool wait_count(uint32_t id, size_t count, int seconds = 30) {
        return wait([&] {
            size_t n = 0;
            for (const Note& note : notes_) n += note.id == id ? 1 : 0;
            return n >= count;
        }, seconds);
    }
    size_t size() {
        std::lock_guard<std::mutex> guard(lock_);
        return notes_.size();
    }
    // The first argument of the last note with this id (0 when none).
    uint32_t last_wparam(uint32_t id) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto note = notes_.rbegin(); note != notes_.rend(); ++note) {
            if (note->id == id) return note->wparam;
        }
        return 0;
    }

private:
    template <class Pred>
    bool wait(Pred pred, int seconds) {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, std::chrono::seconds(seconds), pred);
    }
    cy::bv::DataMgr& model_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Note> notes_;
};

class NoViewer : public cy::bv::ViewerLauncher {
public:
    void start_viewer(const std::string&, const std::string&, bool) override {}
};

// One console core; start() connects to 127.0.0.1:port (or the given server address).
struct ConsoleCore {
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    WaitingNotifier notes{model};
    cy::bv::BsbvProxySink sink{cy::bv::BsbvProxy::instance()};
    NoViewer viewer;
    cy::bv::PktProcessHelper dispatcher{model, progress, notes, sink, viewer};
    cy::bv::Tcppktmgr manager{model, notes, dispatcher, cy::bv::BsbvProxy::instance()};

    bool start(uint16_t port, const std::string& password = "", const std::string& bind = "0.0.0.0",
               const std::string& server = "127.0.0.1") {
        if (!ustd::net::asio::tcp_init()) return false;
        model.set_server_address(server, password);
        manager.set_settings({port, bind});
        if (!manager.start_module()) return false;
        manager.reconnect(true);  // as the log-in dialog does
        return true;
    }
    ~ConsoleCore() { manager.stop_module(); }
};

}  // namespace lumisk_test
