#pragma once
// One image mount from request to drive: refuses an image that already has a local volume,
// sends MountDiskInfor and remembers what it asked for (image, configuration, restore point,
// letter), and runs the worker that creates the volume, waits for the drive and opens it once
// the server's answer (25652) to that request arrives. A volume that cannot be completed is
// removed again and the server told to discard the mount (keep 0). The server answers the
// requests of one link in order and the answer names no request, so every request sent stays
// in a queue until its answer: a request that timed out keeps its place, and its late answer
// is taken as its own (a late success is cancelled at once, keep 0) instead of being taken for
// a later request. The worker is stopped and joined by stop() and by the destructor. Methods:
// UI thread; the worker reports through `done`, called on the worker (the dialog posts it on
// to its own thread).
#include <atomic>
#include <cstdint>
#include <deque>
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
        std::function<void(uint32_t image_id, uint32_t snapshot_id)> send_mount;
        std::function<void(uint32_t image_id, uint32_t keep, const std::string& text)> send_cancel;
        std::function<void(char letter)> open_drive;  // shows the drive's root to the operator
        std::function<void(bool ok, const MountChoice& choice)> done;
    };
    enum class Request { kSent, kAlreadyMounted, kPending };
    // kLate: the answer to a request that had timed out (cancelled when it was a success).
    enum class Answer { kIgnored, kRefused, kStarted, kLate };
    static constexpr int kProbes = 5;
    static constexpr uint32_t kProbeWaitMs = 200;
    static constexpr int kAnswerTimeoutMs = 30000;  // how long a mount request waits for its answer

    MountImageThread(mountmgr::VDSVolManager& volumes, Hooks hooks);
    ~MountImageThread();

    Request request(const MountChoice& choice);
    // The mount answer: server address and result (0 success).
    Answer on_answer(uint32_t server, int32_t result);
    // The server did not answer in time: another request may be made, and the late answer of
    // this one will be cancelled. false when none was pending.
    bool expire();
    // The link to the server went: no request sent on it will be answered.
    void link_lost() { sent_.clear(); }
    // A request waits for its answer and has not timed out.
    bool pending() const { return !sent_.empty() && !sent_.back().expired; }
    bool running() const { return worker_.joinable() && !finished_.load(); }
    // Stops the worker between its steps and waits for it.
    void stop();

private:
    void run(MountChoice choice, uint32_t server);

    mountmgr::VDSVolManager& volumes_;
    Hooks hooks_;
    struct Sent {
        MountChoice choice;
        bool expired = false;
    };
    std::deque<Sent> sent_;  // unanswered requests, oldest first; only the newest may be live
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    ustd::detail::WaitSet stop_event_{ustd::detail::WaitSet::Reset::kManual};
};

}  // namespace lumisk::diskless
