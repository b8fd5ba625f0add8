#pragma once
// One image mount from request to drive: refuses an image that already has a local volume,
// sends MountDiskInfor and remembers what it asked for (image, configuration, restore point,
// letter), and runs the worker that creates the volume, waits for the drive and opens it once
// the answer (25652) to that request arrives. A volume that cannot be completed is removed again
// and the server told to discard the mount (keep 0). Which answer belongs to which request is
// the link's business (MountRequests): this road only hears its own request's answer, and none
// once its request timed out. The worker is stopped and joined by stop() and by the destructor.
// Methods: UI thread; the worker reports through `done`, called on the worker (the dialog posts
// it on to its own thread).
#include <atomic>
#include <cstdint>
#include <optional>
#include <functional>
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
        // false: the request did not leave.
        std::function<bool(uint32_t image_id, uint32_t snapshot_id)> send_mount;
        // false: it did not leave (no link).
        std::function<bool(uint32_t image_id, uint32_t keep, const std::string& text)> send_cancel;
        std::function<void(char letter)> open_drive;  // shows the drive's root to the operator
        std::function<void(bool ok, const MountChoice& choice)> done;
    };
    enum class Request { kSent, kAlreadyMounted, kPending, kNotSent };
    enum class Answer { kIgnored, kRefused, kStarted };
    static constexpr int kProbes = 5;
    static constexpr uint32_t kProbeWaitMs = 200;
    static constexpr int kAnswerTimeoutMs = 30000;  // how long a mount request waits for its answer

    MountImageThread(mountmgr::VDSVolManager& volumes, Hooks hooks);
    ~MountImageThread();

    Request request(const MountChoice& choice);
    // The answer to the request: server address and result (0 success).
    Answer on_answer(uint32_t server, int32_t result);
    // The request is given up (no answer in time, or the link went): another may be made, and
    // this one's answer never reaches the road. false when none was pending.
    bool give_up();
    // A request waits for its answer.
    bool pending() const { return waiting_.has_value(); }
    bool running() const { return worker_.joinable() && !finished_.load(); }
    // Stops the worker between its steps and waits for it.
    void stop();

private:
    void run(MountChoice choice, uint32_t server);
    void cancel_on_server(uint32_t image_id);

    mountmgr::VDSVolManager& volumes_;
    Hooks hooks_;
    std::optional<MountChoice> waiting_;  // the request out, until its answer or give_up
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    ustd::detail::WaitSet stop_event_{ustd::detail::WaitSet::Reset::kManual};
};

}  // namespace lumisk::diskless
