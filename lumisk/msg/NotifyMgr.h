#pragma once
// The console's notification bus: any thread notifies (an id, two words and an optional
// payload); two workers take the notification over and deliver it, through the poster when
// one is set (the GUI's UI thread), else on the worker, to every observer subscribed to the
// id. A notification whose id has no subscriber is dropped at once. Notifications of one id are
// handed on one at a time, in the order they were posted, so they reach the observers in that
// order; a mount answer, a cancel of super-administrator mode's answer and a cache reset's answer
// keep their order with the link-state changes as well (their requesters match answers to
// requests by order and drop them when the link goes). Different ids may pass each other.
//
// Locks, always in this order: lock_, an item's lock, a subscription's lock; none is held
// while an observer runs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "msg/Observer.h"
#include "ustd/task_multi_thread_impl.h"

namespace cy::msg {

class NotifyMgr : public Notifier {
public:
    struct NotifyTask {
        int32_t type = 0;  // 0 deliver, 1 unsubscribe `observer`
        uint32_t id = 0;
        uint32_t wparam = 0;
        int32_t lparam = 0;
        Payload payload;
        Observer* observer = nullptr;
    };

    // The console's one bus, created on first call.
    static NotifyMgr& instance();

    NotifyMgr() = default;
    ~NotifyMgr() override;
    NotifyMgr(const NotifyMgr&) = delete;
    NotifyMgr& operator=(const NotifyMgr&) = delete;

    // Starts the two workers; false (logged) when they cannot start. Start-up thread.
    bool init();
    // Ends the workers; queued notifications are dropped. Shut-down thread.
    void stop();
    // Deliveries go through `poster` from now on (nullptr: on the worker). Any thread.
    void set_poster(std::shared_ptr<NotifyPoster> poster);

    // Any thread. A null observer is refused; subscribing twice keeps one subscription.
    void subscribe(uint32_t id, Observer* observer, int32_t user = 0);
    void unsubscribe(uint32_t id, Observer* observer);
    // Queues the notification when the id has a subscriber. Any thread; never waits.
    void notify(uint32_t id, uint32_t wparam, int32_t lparam, Payload payload = nullptr) override;
    // Delivers to the id's observers now, on the calling thread. Any thread.
    void dispatch(uint32_t id, uint32_t wparam, int32_t lparam, const Payload& payload);
    // Observers subscribed to the id. Any thread.
    size_t subscriber_count(uint32_t id);

private:
    struct Subscription {
        std::mutex lock;
        bool alive = true;  // guarded by lock
        Observer* observer = nullptr;
        int32_t user = 0;
    };
    struct NotifyItem {
        uint32_t id = 0;
        std::mutex lock;
        std::map<Observer*, std::shared_ptr<Subscription>> subscriptions;  // guarded by lock
    };

    void on_task(const NotifyTask& task);
    // The queue key that keeps the id's notifications in order.
    static uint32_t order_key(uint32_t id);

    std::mutex lock_;
    std::map<uint32_t, std::shared_ptr<NotifyItem>> items_;  // guarded by lock_
    std::shared_ptr<NotifyPoster> poster_;                   // guarded by lock_
    ustd::detail::TaskMultiThreadImpl<NotifyTask> workers_;
};

}  // namespace cy::msg
