#pragma once
// The server's Windows form of a native path picked on the console's machine, through the
// server's drive map (the inverse of DriveMap::to_native). The pages that let the operator pick
// one of the server's folders all convert through here. Pure apart from the drive map's reads;
// any thread.
#include <string>
#include <vector>

namespace platform {
class DriveMap;
}

namespace lumisk::common {

// "D:\Games\Abc\run.exe" for a native path below the folder of drive D ("/srv/D/Games/Abc/run.exe"),
// "D:\" for the drive's folder itself; the UTF-8 names on disk become GBK (platform/native_name.h).
// Empty when the path lies below no drive of the map or a name has no GBK form (logged); then
// *unusable (when given) gets that name as platform::log_name shows it (GBK, only the bytes that
// do not convert written as \xNN), and stays empty for a path below no drive.
std::string windows_path_of(platform::DriveMap& drives, const std::string& native_path,
                            std::string* unusable = nullptr);

// "D:\Games\Abc\" for a native folder below the folder of drive D ("/srv/D/Games/Abc"); the result
// always ends with '\'. Empty when the folder lies below no drive of the map (or, as above, a
// name has no GBK form).
std::string windows_folder_of(platform::DriveMap& drives, const std::string& native_folder,
                              std::string* unusable = nullptr);

// What a page says of a picked name that has no GBK form (as windows_path_of gives it).
std::string unusable_name_text(const std::string& escaped_name);

// The native path of the regular file that a Windows-form path ("D:\tools\run.bat") names on
// one of the server's drives; empty when the drive is not one of the server's, the path does
// not convert or no regular file lies there. Creates nothing.
std::string server_file_of(platform::DriveMap& drives, const std::string& windows_path);

// Where a picker of the server's files opens. native_path_of: the native path that a field in
// the drive form ("D:\tools\run.bat") names when its drive is one of the server's (the path
// need not exist), else empty; drive_folders: the native folders of the server's drives, in
// letter order. Create nothing.
std::string native_path_of(platform::DriveMap& drives, const std::string& windows_path);
std::vector<std::string> drive_folders(platform::DriveMap& drives);

}  // namespace lumisk::common
