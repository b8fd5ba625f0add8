// The notification bus: subscription rules, delivery through a poster or on a worker, payload
// lifetime, unsubscribing during a delivery, and many notifying threads while observers come
// and go (run it under the ThreadSanitizer build); payloads never outlive the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumisk_core/queue_poster.h"
#include "msg/NotifyMgr.h"

namespace {

using namespace cy::msg;
using lumisk_test::QueuePoster;

// Records every delivery and lets a test wait for a number of them.
class Recorder : public Observer {
public:
    struct Call {
        uint32_t id;
        uint32_t wparam;
        int32_t lparam;
        int32_t user;
        std::thread::id thread;
        std::string text;
    };
    std::function<void(uint32_t)> on_call;

    void handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const Payload& payload, int32_t user) override {
        const std::string* text = payload_as<std::string>(payload);
        {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.push_back({id, wparam, lparam, user, std::this_thread::get_id(), text ? *text : ""});
        }
        cv_.notify_all();
        if (on_call) on_call(id);
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

class NotifyBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.init()); }
    NotifyMgr bus_;
};

TEST_F(NotifyBus, notification_without_subscriber_is_dropped_and_released) {
    Payload payload = make_payload(std::string("x"));
    std::weak_ptr<const std::any> watch = payload;
    bus_.notify(25603, 1, 2, std::move(payload));
    EXPECT_TRUE(watch.expired());
}

TEST_F(NotifyBus, delivered_on_a_worker_without_poster) {
    Recorder r;
    bus_.subscribe(25603, &r, 77);
    bus_.subscribe(25603, &r, 0);  // twice: one subscription
    bus_.subscribe(25604, nullptr);
    EXPECT_EQ(bus_.subscriber_count(25604), 0u);
    bus_.notify(25603, 5, -6);
    ASSERT_TRUE(r.wait_for(1));
    bus_.stop();
    const auto calls = r.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].wparam, 5u);
    EXPECT_EQ(calls[0].lparam, -6);
    EXPECT_EQ(calls[0].user, 0);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

// Through a poster every receiver runs on the poster's thread and shares one payload, which
// is released after the last of them.
TEST_F(NotifyBus, poster_delivers_on_its_thread_and_payload_outlives_receivers) {
    auto poster = std::make_shared<QueuePoster>();
    bus_.set_poster(poster);
    Recorder a, b;
    bus_.subscribe(25655, &a);
    bus_.subscribe(25655, &b);
    Payload payload = make_payload(std::string("错误"));
    std::weak_ptr<const std::any> watch = payload;
    bus_.notify(25655, 0, 1, std::move(payload));
    ASSERT_TRUE(poster->run(1));
    ASSERT_EQ(a.calls().size(), 1u);
    ASSERT_EQ(b.calls().size(), 1u);
    EXPECT_EQ(a.calls()[0].text, "错误");
    EXPECT_EQ(b.calls()[0].thread, std::this_thread::get_id());
    bus_.stop();  // the worker lets go of its task too
    EXPECT_TRUE(watch.expired());
}

// An observer that unsubscribes itself during a delivery is not called again; the others of
// that delivery still are.
TEST_F(NotifyBus, unsubscribe_during_delivery) {
    auto poster = std::make_shared<QueuePoster>();
    bus_.set_poster(poster);
    Recorder a, b;
    a.on_call = [&](uint32_t id) { bus_.unsubscribe(id, &a); bus_.unsubscribe(id, &b); };
    b.on_call = [&](uint32_t id) { bus_.unsubscribe(id, &a); bus_.unsubscribe(id, &b); };
    bus_.subscribe(25612, &a);
    bus_.subscribe(25612, &b);
    bus_.notify(25612, 0, 0);
    ASSERT_TRUE(poster->run(1));
    // Whoever ran first unsubscribed both, so exactly one of them was called.
    EXPECT_EQ(a.calls().size() + b.calls().size(), 1u);
    EXPECT_EQ(bus_.subscriber_count(25612), 0u);
    bus_.notify(25612, 0, 0);  // dropped: no subscriber left
    EXPECT_EQ(a.calls().size() + b.calls().size(), 1u);

    Recorder c, d;
    c.on_call = [&](uint32_t id) { bus_.unsubscribe(id, &c); };
    bus_.subscribe(25613, &c);
    bus_.subscribe(25613, &d);
    bus_.notify(25613, 0, 0);
    ASSERT_TRUE(poster->run(1));
    bus_.notify(25613, 0, 0);
    ASSERT_TRUE(poster->run(1));
    EXPECT_EQ(c.calls().size(), 1u);
    EXPECT_EQ(d.calls().size(), 2u);
}

// Eight threads notify while observers subscribe and unsubscribe; every delivery reaches an
// observer that is alive, and every payload is released.
TEST(NotifyBusThreads, many_notifiers_while_observers_come_and_go) {
    std::vector<std::unique_ptr<Recorder>> observers;
    for (int i = 0; i < 4; ++i) observers.push_back(std::make_unique<Recorder>());
    std::vector<std::weak_ptr<const std::any>> watches;
    std::mutex watches_lock;
    {
        NotifyMgr bus;
        ASSERT_TRUE(bus.init());
        bus.subscribe(25610, observers[0].get());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    Payload payload = make_payload(i);
                    {
                        std::lock_guard<std::mutex> guard(watches_lock);
                        watches.push_back(payload);
                    }
                    bus.notify(25610, static_cast<uint32_t>(t), i, std::move(payload));
                    Observer* o = observers[static_cast<size_t>(1 + (t + i) % 3)].get();
                    if (i % 2 == 0) {
                        bus.subscribe(25610, o);
                    } else {
                        bus.unsubscribe(25610, o);
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_TRUE(observers[0]->wait_for(1));
    }  // the bus ends before the recorders: no delivery outlives them
    for (const auto& w : watches) EXPECT_TRUE(w.expired());
}

}  // namespace
