/*
 * Carries notifications from the thread that raises them to the observers of their id. notify
 * drops an id nobody listens to and queues the rest under order_key; a worker's on_task then calls
 * dispatch, directly or inside a call handed to the poster. dispatch looks the observers up at
 * that moment, so what counts is who is subscribed at delivery, not at notify. init must have
 * started the workers before queued work can be delivered.
 */
#include "msg/NotifyMgr.h"

#include <vector>

#include "msg/notify_ids.h"
#include "ustd/log.h"

namespace cy::msg {

NotifyMgr& NotifyMgr::instance() {
    static NotifyMgr* const bus = new NotifyMgr();  // never destroyed: observers may notify until exit
    return *bus;
}

NotifyMgr::~NotifyMgr() {
    stop();
}

bool NotifyMgr::init() {
    // The handler captures this, so the workers have to end before the members they use go; the
    // destructor calls stop for that.
    if (!workers_.begin([this](const NotifyTask& task) { on_task(task); }, 2)) {
        USTD_LOG(ustd::log::kError, "消息处理线程池创建失败！");
        return false;
    }
    return true;
}

void NotifyMgr::stop() {
    workers_.stop();
}

void NotifyMgr::set_poster(std::shared_ptr<NotifyPoster> poster) {
    std::lock_guard<std::mutex> guard(lock_);
    poster_ = std::move(poster);
}

void NotifyMgr::subscribe(uint32_t id, Observer* observer, int32_t /*user*/) {
    if (observer == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    std::shared_ptr<NotifyItem>& item = items_[id];
    if (!item) {
        item = std::make_shared<NotifyItem>();
        item->id = id;
    }
    auto subscription = std::make_shared<Subscription>();
    subscription->observer = observer;
    std::lock_guard<std::mutex> item_guard(item->lock);
    // A second subscribe of the same observer replaces its record. The old one is marked dead
    // first, because a running dispatch may hold a copy of it and must not deliver through it
    // beside the new one.
    auto& slot = item->subscriptions[observer];
    if (slot) {
        std::lock_guard<std::mutex> old_guard(slot->lock);
        slot->alive = false;
    }
    slot = std::move(subscription);
}

void NotifyMgr::unsubscribe(uint32_t id, Observer* observer) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = items_.find(id);
    if (found == items_.end()) return;
    std::shared_ptr<NotifyItem> item = found->second;
    bool empty = false;
    {
        std::lock_guard<std::mutex> item_guard(item->lock);
        auto sub = item->subscriptions.find(observer);
        if (sub != item->subscriptions.end()) {
            {
                std::lock_guard<std::mutex> sub_guard(sub->second->lock);
                // Erasing alone would not reach a dispatch that has already copied the record; the
                // flag makes it skip the observer if it has not checked it yet.
                sub->second->alive = false;
            }
            item->subscriptions.erase(sub);
        }
        empty = item->subscriptions.empty();
    }
    // An id without observers leaves the map, which is what lets notify drop its notifications
    // early.
    if (empty) items_.erase(found);
}

size_t NotifyMgr::subscriber_count(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = items_.find(id);
    if (found == items_.end()) return 0;
    std::lock_guard<std::mutex> item_guard(found->second->lock);
    return found->second->subscriptions.size();
}

void NotifyMgr::notify(uint32_t id, uint32_t wparam, int32_t lparam, Payload payload) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (items_.count(id) == 0) return;  // nobody listens: dropped, payload released here
    }
    NotifyTask task;
    task.type = 0;
    task.id = id;
    task.wparam = wparam;
    task.lparam = lparam;
    task.payload = std::move(payload);
    // Keyed: the workers take one key's tasks one at a time, so each is posted on (or delivered)
    // before the next of its key is taken.
    workers_.post(order_key(id), std::move(task));
}

uint32_t NotifyMgr::order_key(uint32_t id) {
    // Answers the console matches to its requests by order: an answer that came before the link
    // went reaches its observers before the news of the loss, never after.
    switch (id) {
    case kNotifyMountResult:
    case kNotifyCancelClientAdmin:
    case kNotifyResetCache:
        // A mount answer (25652) gets key 25600. The link state itself (25600) falls to the
        // default and gets 25600 too, so both wait in one queue.
        return kNotifyConnectionState;
    default:
        return id;
    }
}

void NotifyMgr::dispatch(uint32_t id, uint32_t wparam, int32_t lparam, const Payload& payload) {
    std::shared_ptr<NotifyItem> item;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = items_.find(id);
        if (found == items_.end()) return;
        item = found->second;
    }
    std::vector<std::shared_ptr<Subscription>> subscriptions;
    {
        std::lock_guard<std::mutex> item_guard(item->lock);
        // Copied so that no lock is held during the calls: a handler may subscribe or unsubscribe,
        // which would deadlock on these mutexes. The map is ordered by observer address, so the
        // calls do not follow the order of subscription.
        for (const auto& entry : item->subscriptions) subscriptions.push_back(entry.second);
    }
    for (const auto& subscription : subscriptions) {
        if (subscription->observer == nullptr) continue;
        bool alive = false;
        {
            // Read just before each call, so an observer that an earlier handler of this loop
            // unsubscribed is passed over.
            std::lock_guard<std::mutex> sub_guard(subscription->lock);
            alive = subscription->alive;
        }
        if (alive) subscription->observer->handle_notify(id, wparam, lparam, payload, 0);
    }
}

void NotifyMgr::on_task(const NotifyTask& task) {
    if (task.type == 1) {
        unsubscribe(task.id, task.observer);
        return;
    }
    std::shared_ptr<NotifyPoster> poster;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Read per task: a new poster also applies to tasks still queued, and the copy keeps the
        // old one alive through a post in progress.
        poster = poster_;
    }
    if (!poster) {
        dispatch(task.id, task.wparam, task.lparam, task.payload);
        return;
    }
    // The delivery holds its own reference to the payload, which goes with the last receiver.
    poster->post([this, id = task.id, wparam = task.wparam, lparam = task.lparam, payload = task.payload] {
        dispatch(id, wparam, lparam, payload);
    });
}

}  // namespace cy::msg
