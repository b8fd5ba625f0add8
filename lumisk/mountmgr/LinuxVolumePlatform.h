#pragma once
// Linux has no virtual-disk driver of this kind, and the block protocol between such a driver
// and the disk server is not ours to invent: the service manager has no driver, so OpenDevice
// fails with one Info line and the console runs on without mounting.
#include "mountmgr/ServiceManager.h"
#include "mountmgr/VolumeDriver.h"

namespace lumisk::mountmgr {

class NoDriverServiceManager : public ServiceManager {
public:
    bool has_driver() const override { return false; }
    bool open_manager() override { return false; }
    void close_manager() override {}
    bool open_service(const std::string&) override { return false; }
    bool start_service() override { return false; }
    bool delete_service() override { return false; }
    void close_service() override {}
    bool create_service(const std::string&, const std::string&) override { return false; }
    bool is_wow64() override { return false; }
    uint32_t last_error() const override { return kErrorFileNotFound; }
};

class NoDriverVolumeDriver : public VolumeDriver {
public:
    bool open(const std::string&) override { return false; }
    bool control(uint32_t, const Bytes&, Bytes&, Bytes*) override { return false; }
    bool announce(uint32_t, char) override { return false; }
    bool drive_present(char) override { return false; }
    uint32_t last_error() const override { return kErrorFileNotFound; }
};

}  // namespace lumisk::mountmgr
