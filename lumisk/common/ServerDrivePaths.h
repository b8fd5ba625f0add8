#pragma once
// The server's Windows form of a native path picked on the console's machine, through the
// server's drive map (the inverse of DriveMap::to_native). The pages that let the operator pick
// one of the server's folders all convert through here. Pure apart from the drive map's reads;
// any thread.
#include <string>

namespace platform {
class DriveMap;
}

namespace lumisk::common {

// "D:\Games\Abc\run.exe" for a native path below the folder of drive D ("/srv/D/Games/Abc/run.exe"),
// "D:\" for the drive's folder itself; the UTF-8 names on disk become GBK (platform/native_name.h).
// Empty when the path lies below no drive of the map or a name has no GBK form (logged).
std::string windows_path_of(platform::DriveMap& drives, const std::string& native_path);

// "D:\Games\Abc\" for a native folder below the folder of drive D ("/srv/D/Games/Abc"); the result
// always ends with '\'. Empty when the folder lies below no drive of the map.
std::string windows_folder_of(platform::DriveMap& drives, const std::string& native_folder);

}  // namespace lumisk::common
