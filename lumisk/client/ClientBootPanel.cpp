/*
 * Shows and reads the boot and display settings of a client: four image slots, resolution, refresh
 * rate, servers, cache and hot backup. The slots live in slots_, and the combos mirror it: user
 * changes arrive in onImageChanged and onConfigChanged, which update slots_, the restore point
 * text and the enabling. Code that moves the combos itself raises filling_ first, so that those
 * handlers do not take it for a user's choice. The Show methods load stored values, and Read
 * checks the controls and writes a Client, asking or refusing through the prompt. The rules
 * themselves come from the functions of BootPanel.h.
 */
#include "client/ClientBootPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "common/console_tables.h"
#include "controls/CNumEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

using controls::gbk::toQString;
namespace tables = cy::bv::tables;

// Selects the first item whose data equals value. On false the selection is left as it was, so the
// caller must choose the fallback. A selection that moves emits currentIndexChanged, which matters
// for the slot combos.
bool SelectByData(QComboBox& combo, uint32_t value) {
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toUInt() == value) {
            combo.setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void FillMaskCombo(QComboBox& combo) {
    for (const auto& entry : tables::kNetmasks) combo.addItem(toQString(entry.label), entry.value);
    combo.setCurrentIndex(0);
}

namespace {
template <size_t N>
void fill_table(QComboBox& combo, const std::array<tables::ValueLabel, N>& table, bool placeholder) {
    // The placeholder takes item 0 and pushes the table entries to 1 and up, the numbering
    // ResolutionIndex and RefreshIndex use.
    if (placeholder) combo.addItem(toQString(kChoosePlaceholder), 0u);
    for (const auto& entry : table) combo.addItem(toQString(entry.label), entry.value);
}
// Item 0 is the placeholder and -1 means no selection; both become -1. The 64-bit result keeps
// that apart from every 32-bit value an item can carry. It suits only combos filled with a
// placeholder.
int64_t selected_value(const QComboBox& combo) {
    return combo.currentIndex() < 1 ? -1 : static_cast<int64_t>(combo.currentData().toUInt());
}
std::string text_of(const controls::CNumEdit& box) { return box.GetWindowText(); }
}  // namespace

ClientBootPanel::ClientBootPanel(cy::bv::DataMgr& model, QWidget* parent)
    : QGroupBox(toQString("系统信息设置"), parent), model_(model) {
    auto* grid = new QGridLayout(this);
    const char* const heads[] = {"顺序", "镜像", "配置点", "当前应用还原点"};
    for (int c = 0; c < 4; ++c) grid->addWidget(new QLabel(toQString(heads[c]), this), 0, c);
    const char* const rows[] = {"默认镜像", "第二镜像", "第三镜像", "第四镜像"};
    std::map<uint32_t, cy::bv::ImageInfo> images;
    model_.get_image_list(images);
    for (int k = 0; k < 4; ++k) {
        grid->addWidget(new QLabel(toQString(rows[k]), this), k + 1, 0);
        image_[static_cast<size_t>(k)] = new QComboBox(this);
        config_[static_cast<size_t>(k)] = new QComboBox(this);
        restore_[static_cast<size_t>(k)] = new QLabel(toQString(kUnknownRestorePoint), this);
        image_[static_cast<size_t>(k)]->addItem(toQString(kChoosePlaceholder), 0u);
        for (const auto& [id, image] : images) image_[static_cast<size_t>(k)]->addItem(toQString(image.name), id);
        config_[static_cast<size_t>(k)]->addItem(toQString(kChoosePlaceholder), 0u);
        grid->addWidget(image_[static_cast<size_t>(k)], k + 1, 1);
        grid->addWidget(config_[static_cast<size_t>(k)], k + 1, 2);
        grid->addWidget(restore_[static_cast<size_t>(k)], k + 1, 3);
        // Connected after the first items are in: adding to an empty combo selects item 0 and
        // emits the signal, which would otherwise reach the handlers during construction.
        connect(image_[static_cast<size_t>(k)], &QComboBox::currentIndexChanged, this, [this, k]() { onImageChanged(k); });
        connect(config_[static_cast<size_t>(k)], &QComboBox::currentIndexChanged, this, [this, k]() { onConfigChanged(k); });
    }

    resolution_ = new QComboBox(this);
    fill_table(*resolution_, tables::kResolutions, true);
    width_ = new controls::CNumEdit(this);
    height_ = new controls::CNumEdit(this);
    width_->m_nMaxLength = height_->m_nMaxLength = 4;
    // The custom resolution's boxes share the row's label, the rate's box stands beside a
    // choice list: a refusal names each as the row reads.
    width_->setBoxName("屏幕分辨率(宽)");
    height_->setBoxName("屏幕分辨率(高)");
    times_ = new QLabel(toQString("×"), this);
    resolution_custom_ = new QPushButton(toQString("自定义"), this);
    resolution_custom_->setToolTip(toQString("自定义屏幕分辨率"));
    resolution_return_ = new QPushButton(toQString("返回"), this);
    resolution_return_->setToolTip(toQString("返回默认选择样式"));
    auto* res_row = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{resolution_, width_, times_, height_, resolution_custom_, resolution_return_})
        res_row->addWidget(w);
    grid->addWidget(new QLabel(toQString("屏幕分辨率："), this), 5, 0);
    grid->addLayout(res_row, 5, 1, 1, 3);

    refresh_ = new QComboBox(this);
    fill_table(*refresh_, tables::kRefreshRates, true);
    rate_ = new controls::CNumEdit(this);
    rate_->m_nMaxLength = 3;
    rate_->setBoxName("刷新频率");
    hertz_ = new QLabel(toQString("赫兹"), this);
    refresh_custom_ = new QPushButton(toQString("自定义"), this);
    refresh_custom_->setToolTip(toQString("自定义刷新频率"));
    refresh_return_ = new QPushButton(toQString("返回"), this);
    refresh_return_->setToolTip(toQString("返回默认选择样式"));
    auto* rate_row = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{refresh_, rate_, hertz_, refresh_custom_, refresh_return_})
        rate_row->addWidget(w);
    grid->addWidget(new QLabel(toQString("刷新频率："), this), 6, 0);
    grid->addLayout(rate_row, 6, 1, 1, 3);
    connect(resolution_custom_, &QPushButton::clicked, this, [this]() { SetResolutionMode(1); });
    connect(resolution_return_, &QPushButton::clicked, this, [this]() { SetResolutionMode(0); });
    connect(refresh_custom_, &QPushButton::clicked, this, [this]() { SetRefreshMode(1); });
    connect(refresh_return_, &QPushButton::clicked, this, [this]() { SetRefreshMode(0); });

    ds_ = new QComboBox(this);
    gs_ = new QComboBox(this);
    // The role bits select the servers offered: 2 for the diskless list, 4 for the game disk list.
    // A server with both bits appears in both.
    for (const auto& [text, value] : ServerChoices(model_, 2)) ds_->addItem(toQString(text), value);
    for (const auto& [text, value] : ServerChoices(model_, 4)) gs_->addItem(toQString(text), value);
    cache_ = new QComboBox(this);
    fill_table(*cache_, tables::kCacheSizes, false);
    hot_ = new QComboBox(this);
    hot_->addItem(toQString("不启用"), 0u);
    hot_->addItem(toQString("启用"), 1u);
    grid->addWidget(new QLabel(toQString("无盘服务器："), this), 7, 0);
    grid->addWidget(ds_, 7, 1);
    grid->addWidget(new QLabel(toQString("游戏盘服务器："), this), 7, 2);
    grid->addWidget(gs_, 7, 3);
    grid->addWidget(new QLabel(toQString("客户机缓存:"), this), 8, 0);
    grid->addWidget(cache_, 8, 1);
    grid->addWidget(new QLabel(toQString("热备服务器:"), this), 8, 2);
    grid->addWidget(hot_, 8, 3);

    // With value 0 and a default of 1 the lists start at their first real entry, not at the
    // placeholder, and the custom boxes are hidden.
    ShowResolution(0, 1);
    ShowRefresh(0, 1);
    updateSlotEnabling();
}

// Rebuilds the configuration combo of one slot and settles slots_.config through PickConfig. With
// no image only the placeholder remains and the stored configuration id is left alone; the slot
// still counts as incomplete because its image is 0.
void ClientBootPanel::fillConfigCombo(int slot, uint32_t wanted) {
    const size_t k = static_cast<size_t>(slot);
    // The old value is put back at the end instead of false, because ShowSlots calls this with
    // filling_ already raised and still needs it afterwards.
    const bool was_filling = filling_;
    filling_ = true;
    QComboBox& combo = *config_[k];
    combo.clear();
    combo.addItem(toQString(kChoosePlaceholder), 0u);
    if (slots_.image[k] != 0) {
        for (const auto& [id, name] : ImageConfigs(model_, slots_.image[k])) combo.addItem(toQString(name), id);
        slots_.config[k] = PickConfig(model_, slots_.image[k], wanted, slots_.config[k]);
        // For 0 SelectByData succeeds by finding the placeholder, hence the second test: a slot
        // with an image but no configuration shows a blank combo here. updateSlotEnabling later
        // puts the placeholder into the first incomplete slot only.
        if (!SelectByData(combo, slots_.config[k]) || slots_.config[k] == 0) combo.setCurrentIndex(-1);
    }
    filling_ = was_filling;
    restore_[k]->setText(toQString(SlotRestorePointText(model_, slots_.image[k], slots_.config[k])));
}

// Must run after each change to slots_ or locked_, since completing or emptying one slot opens or
// closes the ones behind it. A lock disables all four slots whatever they hold.
void ClientBootPanel::updateSlotEnabling() {
    const auto enabled = SlotEnabled(slots_);
    for (size_t k = 0; k < 4; ++k) {
        image_[k]->setEnabled(enabled[k] && !locked_);
        config_[k]->setEnabled(enabled[k] && !locked_);
    }
    const int first = FirstIncompleteSlot(slots_);
    if (first >= 0) {
        const bool was_filling = filling_;
        // Without the guard this move would run onConfigChanged, which marks the images as touched
        // and calls back into this method, though the user chose nothing.
        filling_ = true;
        config_[static_cast<size_t>(first)]->setCurrentIndex(0);
        filling_ = was_filling;
    }
}

void ClientBootPanel::onImageChanged(int slot) {
    // Set before the filling_ test, so loading through ShowSlots raises it as well; ShowSlots
    // clears it again when it is done.
    images_touched_ = true;
    if (filling_) return;
    const size_t k = static_cast<size_t>(slot);
    const uint32_t id = image_[k]->currentIndex() < 1 ? 0 : image_[k]->currentData().toUInt();
    if (id == slots_.image[k]) return;
    slots_.image[k] = id;
    // Wanted 0 makes the new image start with its first configuration, or with none if it has
    // none. The old configuration id belonged to the previous image and is not looked for.
    fillConfigCombo(slot, 0);
    updateSlotEnabling();
}

void ClientBootPanel::onConfigChanged(int slot) {
    if (filling_) return;
    images_touched_ = true;
    const size_t k = static_cast<size_t>(slot);
    const uint32_t id = config_[k]->currentIndex() < 1 ? 0 : config_[k]->currentData().toUInt();
    // The combo can move between blank and placeholder, which both read as 0; that is no change of
    // the slot.
    if (id == slots_.config[k]) return;
    slots_.config[k] = id;
    restore_[k]->setText(toQString(SlotRestorePointText(model_, slots_.image[k], slots_.config[k])));
    updateSlotEnabling();
}

// Translates restore point ids into image and configuration pairs and shows them. An id the model
// does not know leaves its slot at 0 without moving the others up: of ids 7, 8, 9 with 8 unknown,
// slots 0 and 2 are filled and slot 1 is empty. Ids after the fourth are ignored.
void ClientBootPanel::ShowSlotsOfRestorePoints(const std::vector<uint32_t>& disk_ids) {
    BootSlots boot_slots;
    for (size_t k = 0; k < 4 && k < disk_ids.size(); ++k) {
        cy::bv::SnapshotInfo snapshot;
        if (model_.get_snapshot(disk_ids[k], snapshot)) {
            boot_slots.image[k] = snapshot.image_id;
            boot_slots.config[k] = snapshot.node_id;
        }
    }
    ShowSlots(boot_slots);
}

void ClientBootPanel::ShowSlots(const BootSlots& boot_slots) {
    filling_ = true;
    for (size_t k = 0; k < 4; ++k) {
        slots_.image[k] = boot_slots.image[k];
        // An image that is not in the combo cannot be shown, so the slot is emptied instead of
        // keeping an id the user does not see.
        if (!SelectByData(*image_[k], boot_slots.image[k])) {
            slots_.image[k] = 0;
            image_[k]->setCurrentIndex(0);
        }
    }
    // Runs after the images are stored, because fillConfigCombo lists the configurations of
    // slots_.image.
    for (size_t k = 0; k < 4; ++k) fillConfigCombo(static_cast<int>(k), boot_slots.config[k]);
    filling_ = false;
    // Cleared only after all combos are loaded, so from here on the flag stands for changes made
    // since the load.
    images_touched_ = false;
    updateSlotEnabling();
}

void ClientBootPanel::SetSlotsLocked(bool locked) {
    locked_ = locked;
    updateSlotEnabling();
}

// Mode 0 shows the list and its custom button, mode 1 the two boxes and the return button. Nothing
// is cleared on a switch, so the hidden control keeps its content; Read takes the value from the
// control the mode names.
void ClientBootPanel::SetResolutionMode(int mode) {
    resolution_mode_ = mode;
    resolution_->setVisible(mode == 0);
    resolution_custom_->setVisible(mode == 0);
    width_->setVisible(mode == 1);
    height_->setVisible(mode == 1);
    times_->setVisible(mode == 1);
    resolution_return_->setVisible(mode == 1);
}

void ClientBootPanel::SetRefreshMode(int mode) {
    refresh_mode_ = mode;
    refresh_->setVisible(mode == 0);
    refresh_custom_->setVisible(mode == 0);
    rate_->setVisible(mode == 1);
    hertz_->setVisible(mode == 1);
    refresh_return_->setVisible(mode == 1);
}

// A listed value selects its item. Value 0, if the table does not have it, selects list_default: 0
// for the placeholder, 1 for the first entry. Any other value opens custom mode, split into its
// halves: 0x05000320 would show as 1280 and 800.
void ClientBootPanel::ShowResolution(uint32_t value, int list_default) {
    const int index = ResolutionIndex(value);
    if (index < 0) {
        width_->setText(QString::number(value >> 16));
        height_->setText(QString::number(value & 0xFFFF));
        // The hidden list is set as well, so that going back from custom mode finds a defined
        // selection and not that of an earlier client.
        resolution_->setCurrentIndex(list_default);
        SetResolutionMode(1);
        return;
    }
    resolution_->setCurrentIndex(index == 0 ? list_default : index);
    SetResolutionMode(0);
}

void ClientBootPanel::ShowRefresh(uint32_t value, int list_default) {
    const int index = RefreshIndex(value);
    if (index < 0) {
        rate_->setText(QString::number(value));
        refresh_->setCurrentIndex(list_default);
        SetRefreshMode(1);
        return;
    }
    refresh_->setCurrentIndex(index == 0 ? list_default : index);
    SetRefreshMode(0);
}

// A value a combo does not offer falls back to item 0. For the servers that is automatic
// balancing, so a server no longer listed shows as that, and Read then returns 0 for it.
void ClientBootPanel::ShowChoices(uint32_t ds_server, uint32_t gs_server, uint32_t cache, uint32_t hot_backup) {
    if (!SelectByData(*ds_, ds_server)) ds_->setCurrentIndex(0);
    if (!SelectByData(*gs_, gs_server)) gs_->setCurrentIndex(0);
    if (!SelectByData(*cache_, cache)) cache_->setCurrentIndex(0);
    if (!SelectByData(*hot_, hot_backup)) hot_->setCurrentIndex(0);
}

// Reads the panel into out, stopping at the first refusal, so at most one message is shown. Only
// true means that out is complete: disk_ids is written before the resolution and rate are checked.
// With keep_allowed the slots are neither resolved nor asked about and disk_ids is left alone,
// while an unchosen resolution or rate reads as 0.
bool ClientBootPanel::Read(ClientPrompt& prompt, bool keep_allowed, Client& out) {
    if (!keep_allowed) {
        // The placeholder is always item 0, so more than one item means that at least one image is
        // listed. Without images the user could not answer the question by choosing one.
        const ResolvedSlots resolved = ResolveBootSlots(model_, slots_, image_[0]->count() > 1);
        if (!resolved.question.empty() && !prompt.confirm("提示", resolved.question, ClientPrompt::kInformation))
            return false;
        out.disk_ids = resolved.disk_ids;
    }
    const PanelRead resolution = ReadResolution(resolution_mode_ == 1, selected_value(*resolution_), text_of(*width_),
                                                text_of(*height_), keep_allowed);
    if (!resolution.ok) {
        prompt.show("提示", resolution.message, ClientPrompt::kInformation);
        if (resolution.focus == 1) width_->setFocus();
        if (resolution.focus == 2) height_->setFocus();
        return false;
    }
    const PanelRead refresh = ReadRefreshRate(refresh_mode_ == 1, selected_value(*refresh_), text_of(*rate_), keep_allowed);
    if (!refresh.ok) {
        prompt.show("提示", refresh.message, ClientPrompt::kInformation);
        if (refresh.focus == 1) rate_->setFocus();
        return false;
    }
    out.client_resolution = resolution.value;
    out.client_rate_color = refresh.value;
    out.ds_server_ip = ds_->currentData().toUInt();
    out.gs_server_ip = gs_->currentData().toUInt();
    out.client_cache_mb = cache_->currentData().toUInt();
    out.client_hot_backup = hot_->currentData().toUInt();
    return true;
}

}  // namespace lumisk::client
