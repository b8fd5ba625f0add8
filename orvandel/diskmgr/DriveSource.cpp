#include "diskmgr/DriveSource.h"

#include "platform/drive_map.h"

namespace cybs::bs {

MappedDriveSource& MappedDriveSource::instance() {
    static MappedDriveSource source;
    return source;
}

std::vector<char> MappedDriveSource::letters() { return platform::DriveMap::instance().present_letters(); }

bool MappedDriveSource::native_folder(char letter, std::string& folder) {
    return platform::DriveMap::instance().drive_root(letter, &folder);
}

bool MappedDriveSource::space(char letter, platform::DiskSpace& out) {
    // A letter the server does not have must not get a default folder made for it.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    bool present = false;
    for (char l : letters()) present = present || l == letter;
    if (!present) return false;
    return platform::DriveMap::instance().free_space(letter, &out);
}

}  // namespace cybs::bs
