#include "Dlg/DlgDisklessModule/MountRequests.h"

#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "ustd/log.h"

namespace lumisk::diskless {

MountRequests::MountRequests(ImageRequests& requests, cy::bv::DataMgr* model, cy::msg::NotifyMgr* bus)
    : requests_(requests), model_(model), bus_(bus) {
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
    if (!requests_.mount(image_id, snapshot_id)) return 0;
    sent_.push_back({++last_ticket_, image_id, std::move(answer)});
    return last_ticket_;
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
    // Nobody waits for this mount any more: what the server prepared for it is discarded.
    if (result == 0) requests_.cancel_mount(answered.image_id, 0, "");
}

void MountRequests::link_lost() {
    sent_.clear();
}

void MountRequests::handle_notify(uint32_t id, uint32_t wparam, int32_t lparam, const cy::msg::Payload&, int32_t) {
    if (id == cy::msg::kNotifyMountResult) on_answer(wparam, lparam);
    if (id == cy::msg::kNotifyConnectionState && model_ &&
        model_->get_connection_state() == cy::bv::DataMgr::kLinkDown)
        link_lost();
}

}  // namespace lumisk::diskless
