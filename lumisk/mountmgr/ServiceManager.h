#pragma once
// The system's service manager as far as loading the virtual-disk driver needs it: open the
// manager, open, start, create and delete a kernel-driver service. Error codes are the
// system's (1056 already running, 1060 no such service, 2/3/1275 driver file missing or
// blocked). UI thread (start-up).
#include <cstdint>
#include <string>

namespace lumisk::mountmgr {

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // False where the system has no driver of this kind at all: there is nothing to load, and
    // nothing to report but that.
    virtual bool has_driver() const { return true; }
    virtual bool open_manager() = 0;
    virtual void close_manager() = 0;
    virtual bool open_service(const std::string& name) = 0;
    virtual bool start_service() = 0;
    virtual bool delete_service() = 0;
    virtual void close_service() = 0;
    // Creates a demand-start kernel driver service with this display name and driver file.
    virtual bool create_service(const std::string& name, const std::string& driver_file) = 0;
    // True when this process runs as 32-bit code on a 64-bit system.
    virtual bool is_wow64() = 0;
    virtual uint32_t last_error() const = 0;
};

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorDriverBlocked = 1275;

}  // namespace lumisk::mountmgr
