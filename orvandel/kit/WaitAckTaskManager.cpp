/*
 * Keeps a table of pending acknowledgements keyed by a generated id. A wait enters through
 * add_task, may get its link through set_target, and leaves by whichever comes first: its answer,
 * the close of its link, the periodic sweep or eviction from a full table. Each path erases under
 * the same mutex, so a wait is handed out at most once.
 */
#include "kit/WaitAckTaskManager.h"

#include "kit/TaskThreadPool.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace businiess {

int64_t WaitAckTaskManager::now_s() {
    return ustd::Clock::steady_seconds();
}

WaitAckTaskManager& WaitAckTaskManager::instance() {
    static WaitAckTaskManager* manager = new WaitAckTaskManager(&TaskThreadPool::instance());
    return *manager;
}

WaitAckTaskManager::WaitAckTaskManager(TaskThreadPool* pool, size_t capacity) : capacity_(capacity), pool_(pool) {
    if (pool_ != nullptr) timer_id_ = pool_->add_timer(kSweepPeriodMs, [this](unsigned int) { on_check_timer(); });
}

WaitAckTaskManager::~WaitAckTaskManager() {
    // The timer's callback captures this, so it is cancelled before the members go.
    if (pool_ != nullptr) pool_->kill_timer(timer_id_);
}

uint32_t WaitAckTaskManager::add_task(const WaitAckTask& task) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids wrap after 2^32 waits; 0 stays the "no wait" of the disk servers' own polls, and an id
    // still waiting is not given out twice.
    do {
        ++counter_;
    } while (counter_ == 0 || tasks_.count(counter_) != 0);
    if (tasks_.size() >= capacity_) {
        auto oldest = tasks_.begin();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            // Strictly less, so on equal times the lowest id goes: ids 7, 8, 9 stamped 50, 40, 40
            // lose 8.
            if (it->second.time < oldest->second.time) oldest = it;
        }
        USTD_LOG(ustd::log::kWarning, "wait ack table full (%lu), drops wait %u",
                 static_cast<unsigned long>(tasks_.size()), oldest->first);
        tasks_.erase(oldest);
    }
    tasks_[counter_] = task;
    return counter_;
}

bool WaitAckTaskManager::take_task(uint32_t id, WaitAckTask& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return false;
    out = it->second;
    tasks_.erase(it);
    return true;
}

void WaitAckTaskManager::set_target(uint32_t id, uint32_t server_link, uint32_t cmd_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(id);
    // The wait may already be answered, swept or evicted; it must not be created anew here.
    if (it == tasks_.end()) return;
    it->second.server_link = server_link;
    it->second.cmd_id = cmd_id;
}

std::vector<WaitAckTask> WaitAckTaskManager::take_tasks_of_link(uint32_t server_link) {
    std::vector<WaitAckTask> taken;
    // 0 marks waits sent to several servers or none; matching it would take out all of those.
    if (server_link == 0) return taken;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second.server_link == server_link) {
            taken.push_back(it->second);
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void WaitAckTaskManager::on_check_timer() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = now_s();
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        const int64_t age = now - it->second.time;
        // An age of exactly 600000 stays and 600001 goes; since sweeps are periodic, a wait can
        // outlive the limit until the next one.
        if (age > kMaxAgeS || age < 0) {
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t WaitAckTaskManager::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

}  // namespace businiess
