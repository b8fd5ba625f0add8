#include "Dlg/DlgDisklessModule/MountRequests.h"

#include <set>

#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "ustd/log.h"

namespace lumisk::diskless {

MountRequests::MountRequests(ImageRequests& requests, cy::msg::NotifyMgr* bus) : requests_(requests), bus_(bus) {
    if (bus_) {
        bus_->subscribe(cy::msg::kNotifyMountResult, this);
        bus_->subscribe(cy::msg::kNotifyConnectionState, this);
    }
}

MountRequests::~MountRequests() {
    if (bus_) {
        bus_->unsubscribe(cy::msg::kNotifyMountResult, this);
        bus_->unsubscribe(cy::msg::kNotifyConnectionState, this);
    }
}

uint64_t MountRequests::send(uint32_t image_id, uint32_t snapshot_id, Answer answer) {
    const uint32_t link = requests_.mount(image_id, snapshot_id);
    if (link == 0) return 0;
    sent_.push_back({++last_ticket_, image_id, link, std::move(answer)});
    return last_ticket_;
}

uint32_t MountRequests::link_of(uint64_t ticket) const {
    for (const Sent& s : sent_) {
        if (s.ticket == ticket) return s.link;
    }
    return 0;
}

void MountRequests::drop(uint64_t ticket) {
    for (Sent& s : sent_) {
        if (s.ticket == ticket) s.answer = nullptr;
    }
}

void MountRequests::on_answer(uint32_t server, int32_t result) {
    if (sent_.empty()) {
        USTD_LOG(ustd::log::kWarning, "mount answer %d with no request waiting", result);
        return;
    }
    Sent answered = std::move(sent_.front());
    sent_.pop_front();
    if (answered.answer) {
        answered.answer(server, result);
        return;
    }
    USTD_LOG(ustd::log::kWarning, "late mount answer %d for image %u", result, answered.image_id);
    // Nobody waits for this mount any more: what the server prepared for it is discarded. A
    // discard that did not leave (the link went meanwhile) is owed by the connection and goes
    // after the next log-in.
    if (result == 0 && !requests_.discard_mount(answered.image_id)) {
        USTD_LOG(ustd::log::kWarning, "discard of the late mount of image %u not sent: owed to the server",
                 answered.image_id);
    }
}

void MountRequests::on_link_state(uint32_t state, uint32_t link) {
    // Down: that link's requests are lost. Any other state names the link now up: requests of
    // every other link were lost with it, whether its down was seen or not.
    // Link ids grow with every link the process makes (compared as serial numbers, for the
    // wrap), so a late note of an older link never drops a newer link's requests.
    const bool down = state == cy::bv::DataMgr::kLinkDown;
    std::set<uint32_t> lost_images;
    std::erase_if(sent_, [&](const Sent& s) {
        const bool lost = down ? s.link == link : static_cast<int32_t>(s.link - link) < 0;
        if (lost) lost_images.insert(s.image_id);
        return lost;
    });
    // The server may have mounted a lost request's image before its answer went with the link,
    // and nothing else would end that mount: it is discarded like any the console no longer
    // holds, now or, owed by the connection, after the next log-in (before anything a page
    // sends then, so never after a new mount of the image). The console does that by itself:
    // no box asks the operator for anything; the mount dialog says the mount was not made.
    for (uint32_t image : lost_images) {
        USTD_LOG(ustd::log::kInfo, "mount request for image %u lost with its link: the mount is discarded", image);
        if (!requests_.discard_mount(image)) {
            USTD_LOG(ustd::log::kInfo, "discard of the lost mount of image %u owed to the server", image);
        }
    }
}

void MountRequests::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload& payload,
                                  int32_t) {
    if (id == cy::msg::kNotifyMountResult) on_answer(wparam, lparam);
    if (id != cy::msg::kNotifyConnectionState) return;
    if (const auto* note = cy::msg::payload_as<cy::msg::LinkStateNote>(payload)) on_link_state(note->state, note->link);
}

}  // namespace lumisk::diskless
