#pragma once
// Makes the entries of folders durable: the renames that switched a download's files in, before
// the package's new version is recorded. ext4 in its default mode and XFS carry a rename along
// with a later fsync of any file; a file system that logs per inode (btrfs, ext4 with
// fast_commit) need not, so a power cut could leave the version recorded and a file with its
// old bytes. One syncfs of each file system the folders are on covers the renames, the lengths
// and write times set at the switch, and the folders made for the files.
//
// Threads: any; the download task calls it on its own thread.
#include <functional>
#include <string>
#include <vector>

namespace down {

// false with the reason in error; the download then records nothing. Tests hand in their own.
using FolderSyncFunction = std::function<bool(const std::vector<std::string>& folders, std::string& error)>;

bool sync_folders(const std::vector<std::string>& folders, std::string& error);

}  // namespace down
