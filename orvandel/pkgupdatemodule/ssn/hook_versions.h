#pragma once
// The hooks of a service that the start-up thread sets and every packet reads. Each version set
// is kept until the owner goes, so a reader takes the one in force with one load: no lock and no
// reference count shared by the network threads that serve blocks at once.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class Hooks>
class HookVersions {
public:
    explicit HookVersions(Hooks first = {}) { publish(std::move(first)); }
    HookVersions(const HookVersions&) = delete;
    HookVersions& operator=(const HookVersions&) = delete;

    // The version in force; valid as long as the owner. Any thread.
    const Hooks* get() const { return now_.load(std::memory_order_acquire); }
    // A new version in force (the older ones stay for readers that still hold them). Any thread.
    void publish(Hooks hooks) {
        std::lock_guard<std::mutex> guard(mutex_);
        versions_.push_back(std::make_unique<const Hooks>(std::move(hooks)));
        now_.store(versions_.back().get(), std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<const Hooks>> versions_;  // guarded by mutex_
    std::atomic<const Hooks*> now_{nullptr};
};
