#pragma once
// A gate in the driver store's copy step: copies of files whose target names a given text wait
// at it until it is opened (at the latest when the gate goes).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/file_util.h"
#include "clients/pnp/PNPManager.h"

namespace pnp_test {

class CopyGate {
public:
    ~CopyGate() { open(); }
    // The step for the store: files whose target names `held` wait; every file is then copied.
    pnp::PNPManager::CopyStep step(std::string held) {
        return [this, held](const std::string& source, const std::string& target) {
            if (target.find(held) != std::string::npos) {
                std::unique_lock<std::mutex> lock(lock_);
                ++reached_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
            }
            return ustd::copy_file(source, target);
        };
    }
    // Waits until `n` copies reached the gate (at most a minute); false when they did not.
    bool reached(int n) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return reached_ >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int reached_ = 0;
    bool open_ = false;
};

}  // namespace pnp_test
