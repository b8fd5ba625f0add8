/*
 * Takes one image mount at a time from request to opened drive. request() records the choice once
 * it is sent, on_answer() takes it out again and starts the worker on a zero result, and run()
 * creates the volume, polls for its drive and reports through done. waiting_ is touched only by
 * the caller's thread; the worker gets its own copy of the choice and is steered through stop_ and
 * stop_event_.
 */
#include "Dlg/DlgDisklessModule/MountImageThread.h"

#include <vector>

#include "ustd/log.h"

namespace lumisk::diskless {

MountImageThread::MountImageThread(mountmgr::VDSVolManager& volumes, Hooks hooks)
    : volumes_(volumes), hooks_(std::move(hooks)) {}

// The worker uses this object's members, so it must be joined before they go; done may still be
// called on the worker meanwhile.
MountImageThread::~MountImageThread() {
    stop();
}

MountImageThread::Request MountImageThread::request(const MountChoice& choice) {
    if (pending() || running()) return Request::kPending;
    std::vector<mountmgr::ListedVolume> volumes;
    volumes_.ListVolumes(volumes);
    for (const mountmgr::ListedVolume& volume : volumes) {
        if (volume.image_id == choice.image_id) return Request::kAlreadyMounted;
    }
    if (!hooks_.send_mount || !hooks_.send_mount(choice.image_id, choice.snapshot_id)) return Request::kNotSent;
    // Recorded only after the send succeeded, so a failed one leaves nothing pending and can be
    // tried again at once.
    waiting_ = choice;
    return Request::kSent;
}

MountImageThread::Answer MountImageThread::on_answer(uint32_t server, int32_t result) {
    if (!waiting_) return Answer::kIgnored;
    const MountChoice choice = *waiting_;
    waiting_.reset();
    if (result != 0) return Answer::kRefused;
    // A finished thread stays joinable, and assigning over it would terminate the program.
    // request() refuses while one is running, so this waits at most for the last one's done hook.
    if (worker_.joinable()) worker_.join();
    // Cleared before the thread starts; a stop left over from the previous mount would end the new
    // one before its first probe.
    stop_ = false;
    finished_ = false;
    stop_event_.reset(0);
    worker_ = std::thread([this, choice, server] { run(choice, server); });
    return Answer::kStarted;
}

bool MountImageThread::give_up() {
    if (!waiting_) return false;
    USTD_LOG(ustd::log::kWarning, "mount request for image %u given up", waiting_->image_id);
    waiting_.reset();
    return true;
}

void MountImageThread::stop() {
    stop_ = true;
    // Wakes a worker that is between probes, which would otherwise sleep out its 200 ms; stop_ is
    // set first so that the loop sees it on waking.
    stop_event_.set(0);
    if (worker_.joinable()) worker_.join();
}

void MountImageThread::cancel_on_server(uint32_t image_id) {
    // Nobody waits on this worker to retry: a cancel that cannot leave is owed by the connection,
    // which sends it after the next log-in, whatever became of the dialog.
    if (hooks_.send_cancel && !hooks_.send_cancel(image_id, 0, ""))
        USTD_LOG(ustd::log::kWarning, "the end of the mount of image %u not sent: owed to the server", image_id);
}

void MountImageThread::run(MountChoice choice, uint32_t server) {
    bool ok = false;
    try {
        const mountmgr::VolumeContext record{choice.image_id, choice.snapshot_id, choice.letter};
        if (!volumes_.NotifyMountDiskInfor(record, server)) {
            cancel_on_server(choice.image_id);
        } else {
            // Five probes with 200 ms after each failed one give the drive about a second to
            // appear.
            for (int probe = 0; probe < kProbes && !stop_; ++probe) {
                if (volumes_.drive_present(choice.letter)) {
                    USTD_LOG(ustd::log::kInfo, "driver exist %c.", choice.letter);
                    if (hooks_.open_drive) hooks_.open_drive(choice.letter);
                    ok = true;
                    break;
                }
                stop_event_.wait(kProbeWaitMs);
            }
            if (!ok) {
                // The drive never came (or the dialog went): nobody could end this mount from a
                // notice, so it is taken back at once.
                volumes_.RemoveVolume(choice.letter);
                cancel_on_server(choice.image_id);
            }
        }
    } catch (...) {
        // An exception leaving a thread function would terminate the program, so it is reported as
        // a failed mount, even if open_drive threw after the drive was found.
        ok = false;
    }
    // Set before done is called, so running() is already false when the report is handled and a
    // new request can be made.
    finished_ = true;
    if (hooks_.done) hooks_.done(ok, choice);
}

}  // namespace lumisk::diskless
