#pragma once
// One image mount from request to drive: refuses an image that already has a local volume,
// sends MountDiskInfor and remembers what it asked for (image, configuration, restore point,
// letter), takes the server's answer (25652) only while that request is pending, and runs the
// worker that creates the volume, waits for the drive and opens it. A volume that cannot be
// completed is removed again and the server told to discard the mount (keep 0). The worker
// is stopped and joined by stop() and by the destructor. Methods: UI thread; the worker
// reports through `done`, called on the worker (the dialog posts it on to its own thread).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "mountmgr/VDSVolManager.h"
#include "ustd/wait_set.h"

namespace lumisk::diskless {

struct MountChoice {
    uint32_t image_id = 0;
    uint32_t config_id = 0;
    uint32_t snapshot_id = 0;
    char letter = 0;
    bool operator==(const MountChoice&) const = default;
};

class MountImageThread {
public:
    struct Hooks {
        std::function<void(uint32_t image_id, uint32_t snapshot_id)> send_mount;
        std::function<void(uint32_t image_id, uint32_t keep, const std::string& text)> send_cancel;
        std::function<void(char letter)> open_drive;  // shows the drive's root to the operator
        std::function<void(bool ok, const MountChoice& choice)> done;
    };
    enum class Request { kSent, kAlreadyMounted, kPending };
    enum class Answer { kIgnored, kRefused, kStarted };
    static constexpr int kProbes = 5;
    static constexpr uint32_t kProbeWaitMs = 200;
    static constexpr int kAnswerTimeoutMs = 30000;  // how long a mount request waits for its answer

    MountImageThread(mountmgr::VDSVolManager& volumes, Hooks hooks);
    ~MountImageThread();

    Request request(const MountChoice& choice);
    // The mount answer: server address and result (0 success).
    Answer on_answer(uint32_t server, int32_t result);
    // The server did not answer in time: the request is dropped (a late answer is then ignored)
    // and another may be made. false when none was pending.
    bool expire();
    bool pending() const { return pending_.has_value(); }
    bool running() const { return worker_.joinable() && !finished_.load(); }
    // Stops the worker between its steps and waits for it.
    void stop();

private:
    void run(MountChoice choice, uint32_t server);

    mountmgr::VDSVolManager& volumes_;
    Hooks hooks_;
    std::optional<MountChoice> pending_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    ustd::detail::WaitSet stop_event_{ustd::detail::WaitSet::Reset::kManual};
};

}  // namespace lumisk::diskless
