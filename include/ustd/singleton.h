#pragma once
// The instance getter that every singleton service shares: the holder is read without a lock;
// when it is empty the service's own creation lock is taken, the holder is tested again and the
// object is created once. A release function destroys the object under the same lock.
//
// Declare the holder at namespace scope so that its lock exists before main starts any thread:
//
//     namespace { constinit ustd::SingletonHolder<ClientMgr> g_client_mgr; }
//     ClientMgr* ClientMgr::instance() { return g_client_mgr.get([] { return new ClientMgr(); }); }
//
// The four objects of the network library use std::recursive_mutex as their Lock.
#include <atomic>
#include <mutex>

namespace ustd {

template <class T, class Lock = std::mutex>
class SingletonHolder {
public:
    constexpr SingletonHolder() noexcept = default;
    SingletonHolder(const SingletonHolder&) = delete;
    SingletonHolder& operator=(const SingletonHolder&) = delete;
    // Never destroys the object: singletons end only through their release function.
    ~SingletonHolder() = default;

    // Returns the object, creating it with `make()` (which returns a T* from new) on the first
    // call. The constructor runs under the creation lock. Any thread.
    template <class Factory>
    T* get(Factory&& make) {
        T* p = holder_.load(std::memory_order_acquire);
        if (p != nullptr) {
            return p;
        }
        std::lock_guard<Lock> guard(lock_);
        p = holder_.load(std::memory_order_relaxed);
        if (p == nullptr) {
            p = make();
            holder_.store(p, std::memory_order_release);
        }
        return p;
    }
    T* get() {
        return get([] { return new T(); });
    }

    // Destroys the object with `destroy(p)` and clears the holder; a later get() creates a new
    // one. Returns at once when there is none. Any thread; callers must no longer use it.
    template <class Deleter>
    void release(Deleter&& destroy) {
        if (holder_.load(std::memory_order_acquire) == nullptr) {
            return;
        }
        std::lock_guard<Lock> guard(lock_);
        T* p = holder_.load(std::memory_order_relaxed);
        if (p != nullptr) {
            destroy(p);
            holder_.store(nullptr, std::memory_order_release);
        }
    }
    void release() {
        release([](T* p) { delete p; });
    }

    // The current object or null, without creating it. Any thread.
    T* peek() const { return holder_.load(std::memory_order_acquire); }
    Lock& lock() { return lock_; }

private:
    std::atomic<T*> holder_{nullptr};
    Lock lock_;
};

}  // namespace ustd
