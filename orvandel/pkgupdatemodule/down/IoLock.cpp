/*
 * Keeps one claim per drive key, each with its own mutex and condition, so waiting for one drive
 * does not hold up another. The table mutex covers only the lookup of a counter, never a wait.
 */
#include "down/IoLock.h"

#include "ustd/singleton.h"

namespace bs::io {

namespace {
constinit ustd::SingletonHolder<IoLock> g_io_lock;
}

IoLock& IoLock::instance() { return *g_io_lock.get([] { return new IoLock(); }); }

std::shared_ptr<IoLock::Counter> IoLock::counter(char drive) {
    std::lock_guard<std::mutex> guard(table_mutex_);
    auto& slot = table_[drive];
    if (!slot) slot = std::make_shared<Counter>(drive);
    return slot;
}

void IoLock::lock(char drive) {
    // This flag is never set, so the wait can end only with the claim made.
    const std::atomic<bool> never{false};
    lock(drive, never);
}

bool IoLock::lock(char drive, const std::atomic<bool>& cancel) {
    auto c = counter(drive);
    std::unique_lock<std::mutex> guard(c->mutex);
    c->freed.wait(guard, [&] { return !c->busy.load() || cancel.load(); });
    // Cancel wins even when the drive has just become free.
    if (cancel.load()) return false;
    c->busy.store(true);
    return true;
}

// The caller must hold the claim; ownership is not checked here.
void IoLock::unlock(char drive) {
    auto c = counter(drive);
    {
        std::lock_guard<std::mutex> guard(c->mutex);
        c->busy.store(false);
    }
    c->freed.notify_all();
}

void IoLock::wake(char drive) {
    auto c = counter(drive);
    {
        // Taken so that a waiter is either before its look at the flag or already waiting.
        std::lock_guard<std::mutex> guard(c->mutex);
    }
    c->freed.notify_all();
}

bool IoLock::is_locked(char drive) {
    std::lock_guard<std::mutex> guard(table_mutex_);
    auto it = table_.find(drive);
    return it != table_.end() && it->second->busy.load();
}

}  // namespace bs::io
