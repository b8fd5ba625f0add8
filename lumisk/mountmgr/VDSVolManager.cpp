/*
 * Drives a virtual-disk driver through two interfaces: ServiceManager gets its service running,
 * VolumeDriver carries the requests. OpenDevice has to succeed first, as it sets opened_, without
 * which listing, mounting and removing return false. The public volume calls take driver_lock_ and
 * the private helpers rely on it being held, so a public call must not be made from inside
 * another. UnmountAll joins listing, removal and the message to the server.
 */
#include "mountmgr/VDSVolManager.h"

#include "mountmgr/LinuxVolumePlatform.h"
#include "ustd/log.h"

namespace lumisk::mountmgr {
namespace {

constexpr int kLoadAttempts = 5;
constexpr const char* kServiceName = "cyOpenImg";
constexpr const char* kControlDevice = "\\\\.\\CyOpenImgCtrl";

}  // namespace

VDSVolManager::VDSVolManager(ServiceManager& services, VolumeDriver& driver) : services_(services), driver_(driver) {}

VDSVolManager& VDSVolManager::instance() {
    // The manager keeps references to both objects, so they are built before it and, as statics,
    // destroyed after it.
    static NoDriverServiceManager services;
    static NoDriverVolumeDriver driver;
    static VDSVolManager manager(services, driver);
    return manager;
}

void VDSVolManager::set_cancel_sender(CancelSender sender) {
    // Stored without a lock, so it has to be set before another thread can use the manager.
    cancel_ = std::move(sender);
}

bool VDSVolManager::is_open() const {
    std::lock_guard<std::mutex> guard(driver_lock_);
    return opened_;
}

// Each round does one step and starts over from a freshly opened manager. A missing service takes
// two rounds, create then start; one with a bad driver file takes three: delete, create, start.
// Every way out after a successful open_manager closes the manager again.
bool VDSVolManager::LoadDriverSrv(const std::string& driver_folder) {
    const std::string file = driver_folder + (services_.is_wow64() ? "\\CyOpenImg64.sys" : "\\CyOpenImg.sys");
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        if (!services_.open_manager()) {
            USTD_LOG(ustd::log::kError, "failed open scm manager for driver!code=%u", services_.last_error());
            return false;
        }
        if (services_.open_service(kServiceName)) {
            if (services_.start_service() || services_.last_error() == kErrorServiceAlreadyRunning) {
                services_.close_service();
                services_.close_manager();
                return true;
            }
            // Read before the delete and close calls below, which may set a code of their own.
            const uint32_t error = services_.last_error();
            // A service left over with a missing or blocked driver file is made again.
            if (error == kErrorFileNotFound || error == kErrorPathNotFound || error == kErrorDriverBlocked) {
                services_.delete_service();
            }
            services_.close_service();
            services_.close_manager();
            // Other start errors also come here, with the service left in place, and are simply
            // tried again until the rounds run out.
            continue;
        }
        const uint32_t error = services_.last_error();
        // Only a service that does not exist may be created; for another error, creating it would
        // not help.
        if (error != kErrorServiceDoesNotExist) {
            USTD_LOG(ustd::log::kError, "failed to OpenService,code=%u", error);
            services_.close_manager();
            return false;
        }
        if (!services_.create_service(kServiceName, file)) {
            USTD_LOG(ustd::log::kError, "failed to create servoices!code=%u", services_.last_error());
            services_.close_manager();
            return false;
        }
        services_.close_service();
        services_.close_manager();
    }
    return false;
}

bool VDSVolManager::OpenDevice(const std::string& driver_folder) {
    // A repeated call is harmless: once the device is open, nothing is loaded or opened again.
    if (is_open()) return true;
    if (!services_.has_driver()) {
        USTD_LOG(ustd::log::kInfo, "no virtual-disk driver on this system: images cannot be mounted here");
        last_error_ = kErrorFileNotFound;
        return false;
    }
    if (!LoadDriverSrv(driver_folder)) {
        last_error_ = services_.last_error();
        return false;
    }
    // Locked only now because is_open above takes the same mutex, and loading the service does not
    // use driver_.
    std::lock_guard<std::mutex> guard(driver_lock_);
    if (!driver_.open(kControlDevice)) {
        last_error_ = driver_.last_error();
        return false;
    }
    opened_ = true;
    return true;
}

// Asks twice, since the size of the answer is not known beforehand: the first request has room for
// the count alone, the second for that many letters. With three volumes the buffers are 4 and then
// 10 bytes. If the first request fails, the second still goes out with count 0 and its result
// decides. letters changes only on success.
bool VDSVolManager::list_letters(std::vector<char>& letters) {
    Bytes count = encode_list(0);
    Bytes answer = count;
    driver_.control(kIoctlListVolumes, count, answer, nullptr);  // a failure leaves the count 0
    const auto first = decode_list(answer);
    const uint32_t n = first ? first->count : 0;
    if (n > 26) return false;  // there are no more letters than that
    const Bytes request = encode_list(n);
    Bytes filled = request;
    if (!driver_.control(kIoctlListVolumes, request, filled, nullptr)) return false;
    const auto list = decode_list(filled);
    if (!list) return false;
    letters = list->letters;
    return true;
}

bool VDSVolManager::query_context(char letter, VolumeContext& out) {
    Bytes context(kContextSize, 0);
    // The request carries the address of context as a number, and the driver writes through it, so
    // the buffer must keep its size and place until control returns.
    ContextRequest request{letter, kContextSize, reinterpret_cast<uintptr_t>(context.data())};
    const Bytes in = encode_context_request(request);
    Bytes answer = in;
    if (!driver_.control(kIoctlQueryContext, in, answer, &context)) return false;
    const auto answered = decode_context_request(answer);
    // A length of 0 in the answer means no context was delivered; the zeros in the buffer must not
    // pass for image 0.
    if (!answered || answered->length == 0) return false;
    const auto decoded = decode_context(context);
    if (!decoded) return false;
    out = *decoded;
    return true;
}

bool VDSVolManager::ListVolumes(std::vector<ListedVolume>& out, std::vector<char>* unreadable) {
    std::lock_guard<std::mutex> guard(driver_lock_);
    if (!opened_) return false;
    std::vector<char> letters;
    if (!list_letters(letters)) return false;
    bool all = true;
    for (char letter : letters) {
        VolumeContext context;
        if (!query_context(letter, context)) {
            // A false result can still come with entries in out, so callers may use those that
            // were read.
            all = false;
            if (unreadable) unreadable->push_back(letter);
            continue;
        }
        // The letter comes from the driver's list, not from the context, so it names the volume
        // that really exists.
        out.push_back({context.image_id, context.snapshot_id, letter});
    }
    return all;
}

bool VDSVolManager::ControlVolume(char letter, const VolumeContext& record) {
    Bytes context = encode_context(record);
    ContextRequest request{letter, kContextSize, reinterpret_cast<uintptr_t>(context.data())};
    const Bytes in = encode_context_request(request);
    Bytes answer = in;
    return driver_.control(kIoctlSetContext, in, answer, &context);
}

// The order matters: the volume must exist before it can be announced or given a context. A failed
// create returns at once, as there is nothing to take back.
bool VDSVolManager::NotifyMountDiskInfor(const VolumeContext& record, uint32_t server) {
    std::lock_guard<std::mutex> guard(driver_lock_);
    if (!opened_) return false;
    const Bytes create = encode_create({record.image_id, record.snapshot_id, record.letter, server, kImagePort});
    Bytes ignored(6, 0);
    if (!driver_.control(kIoctlCreateVolume, create, ignored, nullptr)) {
        USTD_LOG(ustd::log::kError, "IOCTL_CREATE_VIRVOL failed,error code:%u.", driver_.last_error());
        return false;
    }
    // From here a failure takes the new volume away again: a volume nobody can name would stay
    // until the console ends, and the server would keep the mount.
    auto take_back = [&] {
        Bytes none;
        // Sends the requests directly, because RemoveVolume would lock driver_lock_ a second time
        // and deadlock. The callers log last_error before this runs, since these requests may
        // change it.
        driver_.control(kIoctlRemoveVolume, encode_remove(record.letter), none, nullptr);
        driver_.announce(kDeviceRemoveComplete, record.letter);
    };
    if (!driver_.announce(kDeviceArrival, record.letter)) {
        USTD_LOG(ustd::log::kError, "DBT_DEVICEARRIVAL failed,error code:%u.", driver_.last_error());
        take_back();
        return false;
    }
    if (!ControlVolume(record.letter, record)) {
        USTD_LOG(ustd::log::kError, "IOCTL_SET_VIRVOLCONTEXT failed,error code:%u.", driver_.last_error());
        take_back();
        return false;
    }
    return true;
}

bool VDSVolManager::RemoveVolume(char letter) {
    std::lock_guard<std::mutex> guard(driver_lock_);
    if (!opened_) return false;
    Bytes none;
    if (!driver_.control(kIoctlRemoveVolume, encode_remove(letter), none, nullptr)) return false;
    // The volume is already gone, so a failed announcement does not turn the removal into a
    // failure.
    driver_.announce(kDeviceRemoveComplete, letter);
    return true;
}

bool VDSVolManager::drive_present(char letter) {
    std::lock_guard<std::mutex> guard(driver_lock_);
    return opened_ && driver_.drive_present(letter);
}

void VDSVolManager::UnmountAll() {
    std::vector<ListedVolume> volumes;
    std::vector<char> unreadable;
    // The result is ignored on purpose: after a partial failure the volumes that were listed still
    // have to go. The lock is free again on return, so RemoveVolume can take it for each volume
    // and the message to the server is sent without holding it.
    ListVolumes(volumes, &unreadable);
    for (const ListedVolume& volume : volumes) {
        RemoveVolume(volume.letter);
        if (cancel_ && !cancel_(volume.image_id, 0, ""))
            USTD_LOG(ustd::log::kWarning, "the server was not told that image %u is no longer mounted: no link",
                     volume.image_id);
    }
    // A volume without a readable context cannot name its mount for the server, but it is
    // still this console's volume: it goes too.
    for (char letter : unreadable) RemoveVolume(letter);
}

}  // namespace lumisk::mountmgr
