#include "app/WindowTimers.h"

#include <QTimer>

namespace lumisk::app {

QtWindowTimers::QtWindowTimers() = default;
QtWindowTimers::~QtWindowTimers() = default;

void QtWindowTimers::start(int id, int period_ms, std::function<void()> callback) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period_ms);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(callback));
    timer->start();
    timers_[id] = std::move(timer);
}

void QtWindowTimers::stop(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // A callback may stop its own timer: delete it later, outside its own signal.
    it->second.release()->deleteLater();
    timers_.erase(it);
}

bool QtWindowTimers::running(int id) const {
    return timers_.count(id) != 0;
}

}  // namespace lumisk::app
