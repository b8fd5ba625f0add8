#pragma once
// Where the disk manager and the disk sampler learn the server's drives: their letters, native
// folders and space. It exists so that tests can give a table of drives and free space instead
// of the machine's file systems. Any thread.
#include <string>
#include <vector>

#include "platform/disk_space.h"

namespace cybs::bs {

class DriveSource {
public:
    virtual ~DriveSource() = default;
    // Upper-case drive letters in letter order.
    virtual std::vector<char> letters() = 0;
    // The native folder of a drive.
    virtual bool native_folder(char letter, std::string& folder) = 0;
    // Free bytes available to the server and total bytes; false when the drive cannot tell.
    virtual bool space(char letter, platform::DiskSpace& out) = 0;
};

// The drive map of orvandel.ini (platform::DriveMap::instance) with statvfs.
class MappedDriveSource : public DriveSource {
public:
    static MappedDriveSource& instance();
    std::vector<char> letters() override;
    bool native_folder(char letter, std::string& folder) override;
    bool space(char letter, platform::DiskSpace& out) override;
};

}  // namespace cybs::bs
