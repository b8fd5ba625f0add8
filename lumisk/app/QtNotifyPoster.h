#pragma once
// Hands the bus's deliveries to the UI thread as queued calls: post() may run on any thread
// (the bus's workers); the delivery runs later on the thread of `context`, in posting order,
// and is dropped when `context` is destroyed first. The owner takes the poster off the bus
// before it destroys `context`.
#include <QObject>

#include "msg/Observer.h"

namespace lumisk::app {

class QtNotifyPoster : public cy::msg::NotifyPoster {
public:
    explicit QtNotifyPoster(QObject* context) : context_(context) {}
    // Any thread.
    void post(std::function<void()> delivery) override;

private:
    QObject* context_;
};

}  // namespace lumisk::app
