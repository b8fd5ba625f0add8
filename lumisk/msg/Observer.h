#pragma once
// A receiver of console notifications (dialogs and pages derive from it), and the payload a
// notification may carry.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>

namespace cy::msg {

// An object handed to every receiver of one notification; shared, read-only, and released
// after the last receiver has let go of it.
using Payload = std::shared_ptr<const std::any>;

template <class T>
Payload make_payload(T value) {
    return std::make_shared<const std::any>(std::move(value));
}

// The payload's value when it holds a T; nullptr otherwise (also for no payload).
template <class T>
const T* payload_as(const Payload& payload) {
    return payload ? std::any_cast<T>(payload.get()) : nullptr;
}

class Observer {
public:
    virtual ~Observer() = default;
    // Called on the delivering thread (the UI thread once a poster is set); user is always 0.
    virtual void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const Payload& payload,
                               int32_t user) = 0;
};

// What posts notifications: the bus, or a recorder in tests.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(uint32_t id, uint32_t wparam, int32_t lparam, Payload payload = nullptr) = 0;
};

// Hands a delivery to the thread that must run it (the GUI: a queued call to its UI thread).
// post may be called from the bus's worker threads.
class NotifyPoster {
public:
    virtual ~NotifyPoster() = default;
    virtual void post(std::function<void()> delivery) = 0;
};

}  // namespace cy::msg
