/*
 * Lets the operator choose what to mount and follows the request from OnMount through the server's
 * answer in OnAnswer to the worker's result in OnMountDone. road_ holds the state of the mount and
 * judges each event, ticket_ names the request on the link, and the timer limits the wait. A
 * timeout, the loss of the link or closing the dialog ends the wait and drops the ticket. The
 * image box feeds the configuration box and that one the restore points, so a change refills what
 * depends on it.
 */
#include "Dlg/DlgDisklessModule/DlgMountDisk.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/DlgMountMonitor.h"
#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/ImageRules.h"
#include "Dlg/DlgDisklessModule/MountRequests.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgMountDisk::DlgMountDisk(ImageContext& context, app::PopupStack& stack, uint32_t image_id, QWidget* parent)
    : QDialog(parent), context_(context), stack_(stack), images_(new QComboBox(this)), configs_(new QComboBox(this)),
      snapshots_(new QComboBox(this)), letters_(new QComboBox(this)), answer_timer_(new QTimer(this)) {
    answer_timer_->setSingleShot(true);
    answer_timer_->setInterval(MountImageThread::kAnswerTimeoutMs);
    connect(answer_timer_, &QTimer::timeout, this, &DlgMountDisk::OnAnswerTimeout);
    setWindowTitle(toQString("挂载镜像"));
    PaintWhite(this);
    auto* grid = new QGridLayout;
    const std::pair<const char*, QComboBox*> rows[] = {
        {"挂载镜像：", images_}, {"镜像配置：", configs_}, {"还原点：", snapshots_}, {"挂载到：", letters_}};
    int r = 0;
    for (const auto& [label, combo] : rows) {
        grid->addWidget(new QLabel(toQString(label), this), r, 0);
        grid->addWidget(combo, r++, 1);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* mount = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "挂载镜像", 80);
    auto* cancel = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "取消", 80);
    buttons->addWidget(mount);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(mount, &QAbstractButton::clicked, this, [this] { OnMount(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });

    std::map<uint32_t, cy::bv::ImageInfo> images;
    context_.model->get_image_list(images);
    int selected = 0;
    for (const auto& [id, image] : images) {
        if (id == image_id) selected = images_->count();
        images_->addItem(toQString(image.name), id);
    }
    // An image_id not in the list leaves selected at 0, the first image; an empty list gives -1,
    // no selection.
    images_->setCurrentIndex(images_->count() > 0 ? selected : -1);
    // The handler connected below compares with this index and skips a signal that brings no
    // change, which would refill the boxes and lose the operator's choice.
    image_index_ = images_->currentIndex();
    // Without a used_letters callback the list is built as if no letter were in use.
    for (char letter : free_drive_letters(context_.used_letters ? context_.used_letters() : std::string()))
        letters_->addItem(QString(QChar(letter)));
    fillConfigs();
    connect(images_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == image_index_) return;
        image_index_ = index;
        fillConfigs();
    });
    connect(configs_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == config_index_) return;
        config_index_ = index;
        fillSnapshots();
    });

    MountImageThread::Hooks hooks;
    // False, or a ticket of 0, means nothing was sent. Through the QPointer an answer that comes
    // after the dialog has gone is ignored.
    hooks.send_mount = [this](uint32_t image, uint32_t snapshot) {
        if (!context_.mounts) return false;
        QPointer<DlgMountDisk> self(this);
        ticket_ = context_.mounts->send(image, snapshot, [self](uint32_t server, int32_t result) {
            if (self) self->OnAnswer(server, result);
        });
        return ticket_ != 0;
    };
    // Only a mount the worker could not complete is ended here: the console's own discard.
    hooks.send_cancel = [this](uint32_t image, uint32_t, const std::string&) {
        return context_.requests->discard_mount(image);
    };
    // Called from the worker, while the opener belongs to the UI thread, hence the queued call.
    hooks.open_drive = [this](char letter) {
        if (context_.open_drive) {
            QPointer<DlgMountDisk> self(this);
            QMetaObject::invokeMethod(this, [this, self, letter] {
                if (self) context_.open_drive(letter);
            }, Qt::QueuedConnection);
        }
    };
    // The choice travels by value, so OnMountDone gets what was mounted even if the boxes have
    // changed since.
    hooks.done = [this](bool ok, const MountChoice& choice) {
        QPointer<DlgMountDisk> self(this);
        QMetaObject::invokeMethod(this, [self, ok, choice] {
            if (self) self->OnMountDone(ok, choice);
        }, Qt::QueuedConnection);
    };
    // The volume manager is dereferenced here, so it must be set. The hooks capture this dialog,
    // which therefore has to outlive the road.
    road_ = std::make_unique<MountImageThread>(*context_.volumes, std::move(hooks));
    if (context_.bus) context_.bus->subscribe(cy::msg::kNotifyConnectionState, this);
}

DlgMountDisk::~DlgMountDisk() {
    if (context_.bus) context_.bus->unsubscribe(cy::msg::kNotifyConnectionState, this);
    // An answer still due is the link's to discard, never a later dialog's to mount on.
    dropTicket();
    road_.reset();  // stops and joins the worker while the dialog still exists
}

uint32_t DlgMountDisk::selectedId(const QComboBox& combo) {
    // 0xFFFFFFFF stands for no selection; OnMount tests for it.
    return combo.currentIndex() < 0 ? 0xFFFFFFFFu : combo.currentData().toUInt();
}

void DlgMountDisk::fillConfigs() {
    // Clearing and filling change the current index, and the connected handler would then read
    // restore points for a half-filled list. With signals blocked, fillSnapshots runs once at the
    // end.
    configs_->blockSignals(true);
    configs_->clear();
    std::map<uint32_t, cy::bv::ConfigNodeInfo> nodes;
    if (images_->currentIndex() >= 0) context_.model->get_config_node_list(selectedId(*images_), nodes);
    // The map ascends by key, so walking it backwards puts the highest first: keys 1, 2, 5 appear
    // as 5, 2, 1, and index 0 preselects 5.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        configs_->addItem(toQString(it->second.name), it->second.node_id);
    configs_->setCurrentIndex(configs_->count() > 0 ? 0 : -1);
    configs_->blockSignals(false);
    config_index_ = 0;
    fillSnapshots();
}

void DlgMountDisk::fillSnapshots() {
    snapshots_->clear();
    std::map<uint32_t, cy::bv::SnapshotInfo> snaps;
    if (images_->currentIndex() >= 0 && configs_->currentIndex() >= 0)
        context_.model->get_snapshots(selectedId(*images_), selectedId(*configs_), snaps);
    for (auto it = snaps.rbegin(); it != snaps.rend(); ++it)
        snapshots_->addItem(toQString(snapshot_description(it->second)), it->second.snapshot_id);
    snapshots_->setCurrentIndex(snapshots_->count() > 0 ? 0 : -1);
}

void DlgMountDisk::OnMount() {
    MountChoice choice;
    choice.image_id = selectedId(*images_);
    choice.config_id = selectedId(*configs_);
    choice.snapshot_id = selectedId(*snapshots_);
    choice.letter = letters_->currentText().isEmpty() ? 0 : static_cast<char>(letters_->currentText().at(0).toLatin1());
    // The configuration needs no test of its own: without one, fillSnapshots leaves the restore
    // points empty and snapshot_id is 0xFFFFFFFF.
    if (choice.letter == 0 || choice.image_id == 0xFFFFFFFFu || choice.snapshot_id == 0xFFFFFFFFu) return;
    // One mount request out on the link at a time: answers name no request, so one the disk
    // server never answers would otherwise take the next request's answer.
    if (!road_->pending() && context_.mounts && context_.mounts->outstanding() != 0) {
        if (context_.inform) context_.inform("", kMountStillOut);
        return;
    }
    // A press while this dialog's own mount is pending passes the check above and is left for the
    // road to judge.
    const MountImageThread::Request sent = road_->request(choice);
    if (sent == MountImageThread::Request::kAlreadyMounted && context_.inform) context_.inform("", "镜像已经被挂载！");
    // Started only for a request that left, so a repeated press does not prolong the wait for the
    // earlier one.
    if (sent == MountImageThread::Request::kSent) answer_timer_->start();
}

void DlgMountDisk::OnAnswerTimeout() {
    answer_timer_->stop();
    // False when no answer was being waited for; then there is nothing to drop or report.
    if (!road_->give_up()) return;
    dropTicket();
    if (context_.inform) context_.inform("", "服务器未响应挂载请求，请稍后重试！");
}

bool DlgMountDisk::answerTimerActive() const {
    return answer_timer_->isActive();
}

void DlgMountDisk::OnAnswer(uint32_t server, int32_t result) {
    // An answered request has nothing left to drop.
    ticket_ = 0;
    answer_timer_->stop();
    if (road_->on_answer(server, result) == MountImageThread::Answer::kRefused && context_.inform)
        context_.inform("", "申请挂载失败！");
}

void DlgMountDisk::handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload& payload, int32_t) {
    if (id != cy::msg::kNotifyConnectionState) return;
    const auto* note = cy::msg::payload_as<cy::msg::LinkStateNote>(payload);
    if (note == nullptr || note->state != cy::bv::DataMgr::kLinkDown) return;
    // Only the loss of the link this dialog's request left on ends the wait (the link's
    // requests may have dropped it already); a late note of an older link does not.
    const uint32_t link = context_.mounts && ticket_ != 0 ? context_.mounts->link_of(ticket_) : 0;
    // A request sent on link 7 survives a late note about link 6. A link of 0 leaves nothing to
    // compare, for example when no ticket is held, and the wait ends.
    if (link == 0 || link == note->link) {
        // Tells whether a mount was waiting, so a link lost while the dialog is idle brings up no
        // box.
        const bool waited = road_->give_up();
        dropTicket();
        answer_timer_->stop();
        // The request is lost with the link; the console discards what the server may have
        // prepared for it. The operator asks again once the link is back.
        if (waited && context_.inform) context_.inform("", kMountLostWithLink);
    }
}

void DlgMountDisk::dropTicket() {
    if (context_.mounts && ticket_ != 0) context_.mounts->drop(ticket_);
    // Zeroed so that a second call does nothing; reject() and the destructor both come here.
    ticket_ = 0;
}

void DlgMountDisk::OnMountDone(bool ok, const MountChoice& choice) {
    if (!ok) {
        if (context_.inform) context_.inform("", "挂载失败！");
    } else {
        // Created without a parent, because the notice must live on after this dialog closes.
        auto* notice = new DlgMountMonitor(context_, stack_, choice);
        notice->ShowNotice();
        last_notice_ = notice;
    }
    // The dialog closes after a failure too; a new try starts from a fresh one.
    accept();
}

void DlgMountDisk::reject() {
    // The road stops before the ticket is dropped and the dialog hides, so a cancelled dialog does
    // not go on to mount.
    road_->stop();
    dropTicket();
    QDialog::reject();
}

}  // namespace lumisk::diskless
