#pragma once
// A notification poster that queues the bus's deliveries for the test thread to run, as the
// GUI's UI thread would (and lets a test hold them, as a busy UI thread does).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "msg/Observer.h"

namespace lumisk_test {

class QueuePoster : public cy::msg::NotifyPoster {
public:
    void post(std::function<void()> delivery) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(delivery));
        }
        cv_.notify_all();
    }
    // Runs `count` deliveries on the calling thread, waiting for each.
    bool run(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            std::function<void()> delivery;
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (!cv_.wait_for(guard, std::chrono::seconds(20), [&] { return !queue_.empty(); })) return false;
                delivery = std::move(queue_.front());
                queue_.pop_front();
            }
            delivery();
        }
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace lumisk_test
