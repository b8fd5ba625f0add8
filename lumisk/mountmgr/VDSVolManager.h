#pragma once
// The console's gateway to the virtual-disk driver: loads the driver service, opens its
// control device, and creates, lists and removes virtual volumes that carry an image and a
// restore point as a drive letter of this PC. The program's manager runs over the Linux layer,
// which has no driver (OpenDevice fails); tests build one over a stand-in driver.
// OpenDevice, ListVolumes, RemoveVolume and UnmountAll: UI thread; NotifyMountDiskInfor: the
// mount worker. Driver requests are serialised by driver_lock_.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainWindowServices.h"
#include "mountmgr/ServiceManager.h"
#include "mountmgr/VolumeDriver.h"

namespace lumisk::mountmgr {

struct ListedVolume {
    uint32_t image_id = 0;
    uint32_t snapshot_id = 0;
    char letter = 0;  // as the driver lists it
    bool operator==(const ListedVolume&) const = default;
};

class VDSVolManager : public app::VolumeManager {
public:
    // CancelMountDiskInfor (image, keep flag, description) on the console's connection; false
    // when it did not leave (no link).
    using CancelSender = std::function<bool(uint32_t image_id, uint32_t keep, const std::string& text)>;

    VDSVolManager(ServiceManager& services, VolumeDriver& driver);

    // The program's manager over the Linux layer.
    static VDSVolManager& instance();

    void set_cancel_sender(CancelSender sender);

    bool OpenDevice(const std::string& driver_folder);
    bool LoadDriverSrv(const std::string& driver_folder);
    bool is_open() const;
    // False where the system has no driver of this kind (OpenDevice said so in an Info line).
    bool has_driver() const { return services_.has_driver(); }
    // The system's error code of the last failed OpenDevice step.
    uint32_t last_error() const { return last_error_.load(); }
    // Appends one entry per listed volume; false when a request failed. A volume whose context
    // cannot be read is skipped (and counted in `unreadable`); the others are still listed.
    bool ListVolumes(std::vector<ListedVolume>& out, std::vector<char>* unreadable = nullptr);
    // Creates the volume of an acknowledged mount, announces it and attaches its context. When
    // the announcement or the context fails, the volume is removed again.
    [[nodiscard]] bool NotifyMountDiskInfor(const VolumeContext& record, uint32_t server);
    bool RemoveVolume(char letter);
    // True when the drive of a created volume can be opened. Mount worker.
    bool drive_present(char letter);
    // Removes every listed volume (also those whose context cannot be read) and tells the
    // server to discard each mount it can name, keep flag 0.
    void UnmountAll() override;

private:
    bool ControlVolume(char letter, const VolumeContext& record);
    bool query_context(char letter, VolumeContext& out);
    bool list_letters(std::vector<char>& letters);

    ServiceManager& services_;
    VolumeDriver& driver_;
    mutable std::mutex driver_lock_;
    bool opened_ = false;    // guarded by driver_lock_
    CancelSender cancel_;    // set at start-up, before any mount
    std::atomic<uint32_t> last_error_{0};
};

}  // namespace lumisk::mountmgr
