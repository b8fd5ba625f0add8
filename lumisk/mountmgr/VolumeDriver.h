#pragma once
// The console's view of the virtual-disk driver: its control device and the system's drive
// announcements. The driver lives outside this program; on Linux there is none (see
// LinuxVolumePlatform.h) and tests give a stand-in. Calls are synchronous; VDSVolManager
// serialises them.
#include <cstdint>
#include <string>

#include "mountmgr/VolumeRecords.h"

namespace lumisk::mountmgr {

class VolumeDriver {
public:
    virtual ~VolumeDriver() = default;
    // Opens the control device by name; false with last_error() set when it cannot.
    virtual bool open(const std::string& device) = 0;
    // One control request: `in` the request record, `out` the answer buffer (sized by the
    // caller). `context` is the 12-byte buffer that a set or query context request names.
    virtual bool control(uint32_t code, const Bytes& in, Bytes& out, Bytes* context) = 0;
    // The drive-change announcement of an arrival (0x8000) or removal (0x8004); false when
    // the windows could not be told.
    virtual bool announce(uint32_t event, char letter) = 0;
    // True when the drive of this letter can be opened.
    virtual bool drive_present(char letter) = 0;
    virtual uint32_t last_error() const = 0;
};

constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;

}  // namespace lumisk::mountmgr
