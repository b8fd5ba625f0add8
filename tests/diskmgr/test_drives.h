#pragma once
// Drive sources for sampler tests: none at all, or one drive D on a given folder.
#include <string>
#include <vector>

#include "diskmgr/DriveSource.h"

namespace diskmgr_test {

class NoDrives : public cybs::bs::DriveSource {
public:
    std::vector<char> letters() override { return {}; }
    bool native_folder(char, std::string&) override { return false; }
    bool space(char, platform::DiskSpace&) override { return false; }
};

class FolderDrive : public NoDrives {
public:
    explicit FolderDrive(std::string folder) : folder_(std::move(folder)) {}
    std::vector<char> letters() override { return {'D'}; }
    bool native_folder(char, std::string& out) override {
        out = folder_;
        return true;
    }

private:
    std::string folder_;
};

}  // namespace diskmgr_test
