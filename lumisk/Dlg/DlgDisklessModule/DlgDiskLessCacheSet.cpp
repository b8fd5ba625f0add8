/*
 * Edits the image and game cache sizes of one server and can ask for its game cache to be reset.
 * The constructor loads the record and the memory figures once; if either is missing, loaded_
 * stays false and exec returns without showing the dialog. Saving checks the typed sizes against
 * the total memory, sends a changed copy of the record and updates the data model only after the
 * send succeeded. Sent resets are counted, and handle_notify counts them down as answers arrive.
 */
#include "Dlg/DlgDisklessModule/DlgDiskLessCacheSet.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Dlg/DlgDisklessModule/DisklessRules.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "controls/CNumEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

namespace {

constexpr uint32_t kNotifyResetCache = 25676;

std::string gb_text(float gb) {
    return base::format_to_string("%0.2f", static_cast<double>(gb));
}

}  // namespace

DlgDiskLessCacheSet::DlgDiskLessCacheSet(cy::bv::DataMgr& model, cy::msg::NotifyMgr* bus, DisklessRequests& requests,
                                         Boxes boxes, uint32_t server, QWidget* parent)
    : QDialog(parent), model_(model), bus_(bus), requests_(requests), boxes_(std::move(boxes)),
      image_edit_(new controls::CNumEdit(this)), game_edit_(new controls::CNumEdit(this)),
      automatic_(new QRadioButton(toQString("自动分配"), this)), manual_(new QRadioButton(toQString("手动配置"), this)) {
    setWindowTitle(toQString("缓存设置"));
    // The bus may be null, in which case no reset answer is reported. Subscribing comes before the
    // early returns below, so the destructor's unsubscribing matches even when loading fails.
    if (bus_) {
        bus_->subscribe(kNotifyResetCache, this);
        bus_->subscribe(cy::msg::kNotifyConnectionState, this);
    }
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* total = new QLabel(this);
    auto* available = new QLabel(this);
    form->addRow(toQString("总内存："), total);
    form->addRow(toQString("当前可用内存："), available);
    auto* modes = new QHBoxLayout;
    modes->addWidget(automatic_);
    modes->addWidget(manual_);
    form->addRow(modes);
    form->addRow(toQString("镜像缓存："), image_edit_);
    form->addRow(toQString("游戏缓存："), game_edit_);
    layout->addLayout(form);
    layout->addWidget(new QLabel(
        toQString("1、自动分配模式：操作系统预留4G，镜像缓存2G，其余分配给游戏缓存；\r\n\r\n2、缓存大小设置为0时表示不启用缓存。"),
        this));
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(toQString("重置游戏缓存"), this);
    auto* save = new QPushButton(toQString("保存"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(reset, &QPushButton::clicked, this, [this]() { OnResetGameCache(); });
    connect(save, &QPushButton::clicked, this, [this]() { OnSave(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A failed load reports the error and leaves the constructor early. The widgets already exist
    // by then, but the edits stay unfilled and the mode buttons unconnected.
    if (!model_.get_diskless_server(base::format_ipv4(server), record_)) {
        if (boxes_.error) boxes_.error("错误", "服务器信息获取失败，请确认后重试！");
        return;
    }
    if (!model_.get_hardware_monitor(server, monitor_)) {
        if (boxes_.error) boxes_.error("错误", "服务器内存信息获取失败，请确认后重试！");
        return;
    }
    loaded_ = true;
    for (controls::CNumEdit* edit : {image_edit_, game_edit_}) {
        edit->m_nMaxLength = 6;
        edit->m_nMaxDecimals = 2;
    }
    total->setText(toQString(base::format_to_string("%0.2f GB", monitor_.total_memory_mb / 1024.0)));
    available->setText(toQString(base::format_to_string("%0.2f GB", monitor_.free_memory_mb / 1024.0)));
    (record_.auto_allocate_cache == 1 ? automatic_ : manual_)->setChecked(true);
    // setChecked does not emit clicked, so the first fill needs an explicit call.
    fillEdits();
    connect(automatic_, &QRadioButton::clicked, this, [this]() { fillEdits(); });
    // Switching to manual only unlocks the edits. The automatic sizes stay in them as a starting
    // point, and the stored sizes are not brought back.
    connect(manual_, &QRadioButton::clicked, this, [this]() {
        image_edit_->setEnabled(true);
        game_edit_->setEnabled(true);
    });
}

DlgDiskLessCacheSet::~DlgDiskLessCacheSet() {
    if (bus_) {
        bus_->unsubscribe(kNotifyResetCache, this);
        bus_->unsubscribe(cy::msg::kNotifyConnectionState, this);
    }
}

int DlgDiskLessCacheSet::exec() {
    // Callers can run exec without checking whether loading worked; the constructor has already
    // told the user why nothing opens.
    if (!loaded_) {
        reject();
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// Automatic mode computes the sizes from the total memory and locks the edits; manual mode shows
// the stored sizes, so 2560 MB appears as "2.50".
void DlgDiskLessCacheSet::fillEdits() {
    const bool automatic = automatic_->isChecked();
    image_edit_->setEnabled(!automatic);
    game_edit_->setEnabled(!automatic);
    CacheSizesGb sizes;
    if (automatic) {
        sizes = automatic_cache_sizes(monitor_.total_memory_mb);
    } else {
        sizes = {static_cast<float>(record_.system_cache_size) / 1024.0f, static_cast<float>(record_.cache_size) / 1024.0f};
    }
    image_edit_->SetWindowText(gb_text(sizes.image));
    game_edit_->SetWindowText(gb_text(sizes.game));
}

void DlgDiskLessCacheSet::OnSave() {
    // The sizes are read from the edits in automatic mode too, so the saved value carries the
    // two-decimal rounding. A server with 5000 MB shows "0.88" for the image cache, which is saved
    // as 901 MB.
    const std::optional<uint32_t> image = cache_mb_of_text(image_edit_->GetWindowText());
    const std::optional<uint32_t> game = cache_mb_of_text(game_edit_->GetWindowText());
    // Works on a copy, so a refused size or a failed send leaves record_ with the stored values
    // that a reset still reads.
    pkt::bsbv::DisklessServerInfoItem record = record_;
    record.auto_allocate_cache = automatic_->isChecked() ? 1 : 0;
    // The two null tests must come first, as caches_fit dereferences both values. A server with
    // less than 2048 MB fails here even with both sizes at 0.
    if (!image || !game || !caches_fit(monitor_.total_memory_mb, *image, *game)) {
        if (boxes_.error) boxes_.error("错误", "缓存设置大小超出了服务端可承受的大小！");
        return;
    }
    record.system_cache_size = *image;
    record.cache_size = *game;
    if (!requests_.server_record(record)) return;  // not sent (no link): the entries stay
    // Puts the new sizes into the local model at once, without waiting for the server to report
    // them.
    model_.set_diskless_server(record);
    accept();
}

void DlgDiskLessCacheSet::OnResetGameCache() {
    // A missing confirm callback counts as a refusal, so the cache is not cleared without a yes.
    if (!boxes_.confirm || !boxes_.confirm("提示", "当前操作将会清空游戏缓存数据，是否继续？")) return;
    pkt::bsbv::ResetCacheDataInfo body;
    // The request carries the sizes loaded with the dialog, not whatever has been typed into the
    // edits and not yet saved.
    body.text = record_.server_ip;
    body.value1 = record_.system_cache_size;
    body.value2 = record_.cache_size;
    body.value3 = 0;
    // The cache figures change on the server's report; the unsent box tells a lost link, and
    // a reset that did not leave awaits no answer.
    if (requests_.reset_cache(body)) ++resets_awaited_;
}

// Two resets sent raise the count to 2, so the next two answers each show a box and a third is
// ignored. If the link drops after the first answer, the count falls to 0 and the second is no
// longer expected.
void DlgDiskLessCacheSet::handle_notify(uint32_t id, uint32_t /*wparam*/, int32_t lparam,
                                        const cy::msg::Payload& payload, int32_t /*user*/) {
    // A reset is answered on the link it left by: when that link goes, the answers still
    // awaited go with it, and the next answer heard is another console's.
    if (id == cy::msg::kNotifyConnectionState) {
        // A payload of another type gives null and is passed over; link states other than down
        // leave the count unchanged.
        if (const auto* note = cy::msg::payload_as<cy::msg::LinkStateNote>(payload);
            note != nullptr && note->state == cy::bv::DataMgr::kLinkDown)
            resets_awaited_ = 0;
        return;
    }
    // Every console hears every disk server's reset answer: this dialog tells only the answers
    // to the resets it sent on the current link, one each.
    if (id != kNotifyResetCache || resets_awaited_ == 0) return;
    // Counted down before the box opens, because a modal box runs its own event loop and another
    // notification can arrive while it is showing.
    --resets_awaited_;
    if (boxes_.inform) boxes_.inform("提示", lparam != 0 ? "重置失败！" : "重置成功！");
}

}  // namespace lumisk::diskless
