#pragma once
// The block "系统信息设置" the three client editors share: four boot-image slots with their
// cascade, resolution and refresh rate with a custom-entry mode, and the diskless-server,
// game-disk-server, client-cache and hot-standby choices. The rules are BootPanel's; this is
// their widgets. Filled once from copies of the data model. UI thread.
#include <QGroupBox>

#include <array>
#include <functional>

#include "client/BootPanel.h"
#include "client/ClientPrompt.h"
#include "client/ClientRecord.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CNumEdit;
}

namespace lumisk::client {

class ClientBootPanel : public QGroupBox {
    Q_OBJECT
public:
    ClientBootPanel(cy::bv::DataMgr& model, QWidget* parent = nullptr);

    // Slots from restore-point ids (the single editor), or from image and configuration ids.
    void ShowSlotsOfRestorePoints(const std::vector<uint32_t>& disk_ids);
    void ShowSlots(const BootSlots& boot_slots);
    // The stored values; list_default: the index chosen when the value is 0 (1 or 0).
    void ShowResolution(uint32_t value, int list_default);
    void ShowRefresh(uint32_t value, int list_default);
    void ShowChoices(uint32_t ds_server, uint32_t gs_server, uint32_t cache, uint32_t hot_backup);
    void SetSlotsLocked(bool locked);

    // Reads everything into `out` (disk_ids, resolution, refresh, servers, cache, hot standby).
    // false: the OK is abandoned (a message was shown or the question answered No).
    // keep_allowed: the batch modify's placeholder reads 0; it also asks no slot question.
    bool Read(ClientPrompt& prompt, bool keep_allowed, Client& out);

    const BootSlots& boot_slots() const { return slots_; }
    bool imagesTouched() const { return images_touched_; }
    QComboBox& imageCombo(int slot) { return *image_[static_cast<size_t>(slot)]; }
    QComboBox& configCombo(int slot) { return *config_[static_cast<size_t>(slot)]; }
    QComboBox& resolutionCombo() { return *resolution_; }
    QComboBox& refreshCombo() { return *refresh_; }
    QLabel& restorePointText(int slot) { return *restore_[static_cast<size_t>(slot)]; }
    void SetResolutionMode(int mode);
    void SetRefreshMode(int mode);
    controls::CNumEdit& widthBox() { return *width_; }
    controls::CNumEdit& heightBox() { return *height_; }
    controls::CNumEdit& rateBox() { return *rate_; }

private:
    void onImageChanged(int slot);
    void onConfigChanged(int slot);
    void fillConfigCombo(int slot, uint32_t wanted);
    void updateSlotEnabling();

    cy::bv::DataMgr& model_;
    BootSlots slots_;
    bool images_touched_ = false;
    bool locked_ = false;
    bool filling_ = false;
    std::array<QComboBox*, 4> image_{};
    std::array<QComboBox*, 4> config_{};
    std::array<QLabel*, 4> restore_{};
    QComboBox* resolution_;
    QComboBox* refresh_;
    controls::CNumEdit* width_;
    controls::CNumEdit* height_;
    controls::CNumEdit* rate_;
    QPushButton* resolution_custom_;
    QPushButton* resolution_return_;
    QPushButton* refresh_custom_;
    QPushButton* refresh_return_;
    QLabel* times_;
    QLabel* hertz_;
    int resolution_mode_ = 0;
    int refresh_mode_ = 0;
    QComboBox* ds_;
    QComboBox* gs_;
    QComboBox* cache_;
    QComboBox* hot_;
};

// Selects the item whose data equals value; false (selection unchanged) when none has it.
bool SelectByData(QComboBox& combo, uint32_t value);
// The subnet-mask choices.
void FillMaskCombo(QComboBox& combo);

}  // namespace lumisk::client
