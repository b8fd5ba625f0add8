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
    auto c = counter(drive);
    c->claim.lock();
    c->busy.store(true);
}

void IoLock::unlock(char drive) {
    auto c = counter(drive);
    c->busy.store(false);
    c->claim.unlock();
}

bool IoLock::is_locked(char drive) {
    std::lock_guard<std::mutex> guard(table_mutex_);
    auto it = table_.find(drive);
    return it != table_.end() && it->second->busy.load();
}

}  // namespace bs::io
