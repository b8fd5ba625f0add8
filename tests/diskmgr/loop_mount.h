#pragma once
// A file system of its own on a loop device, mounted on a folder for the life of the object, and
// a fio write load on it: real block I/O that the disk sampler can see. Needs root, losetup,
// mkfs.ext4, mount and fio; `skip` names what is missing (the object is then unusable).
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diskmgr/crudini.h"

namespace diskmgr_test {

class LoopMount {
public:
    // image: the backing file to make; mount_point: made when missing.
    LoopMount(const std::string& image, const std::string& mount_point) : mnt_(mount_point) {
        if (::geteuid() != 0) {
            skip = "needs root for a loop device";
            return;
        }
        for (const char* tool : {"losetup", "mkfs.ext4", "mount", "fio"}) {
            if (std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) != 0) {
                skip = std::string(tool) + " is not installed";
                return;
            }
        }
        std::filesystem::create_directories(mnt_);
        bool ok = false;
        run_command("truncate -s 512M " + shell_quote(image), &ok);
        if (!ok) {
            skip = "cannot make " + image;
            return;
        }
        device = run_command("losetup --find --show " + shell_quote(image), &ok);
        if (!ok || device.empty()) {
            device.clear();
            skip = "no loop device can be made here";
            return;
        }
        run_command("mkfs.ext4 -q -F " + shell_quote(device), &ok);
        if (ok) run_command("mount " + shell_quote(device) + " " + shell_quote(mnt_), &ok);
        if (!ok) {
            skip = "cannot mount " + device + " here";
            return;
        }
        mounted_ = true;
    }
    ~LoopMount() {
        stop_load();
        if (mounted_) run_command("umount " + shell_quote(mnt_));
        if (!device.empty()) run_command("losetup -d " + shell_quote(device));
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Synchronous random writes from four jobs for at most `seconds` (they keep the device busy),
    // in a child process of ours that stop_load ends.
    void start_load(int seconds) {
        const std::string directory = "--directory=" + mnt_;
        const std::string runtime = "--runtime=" + std::to_string(seconds);
        load_pid_ = ::fork();
        if (load_pid_ == 0) {
            ::execlp("fio", "fio", "--name=load", directory.c_str(), "--rw=randwrite", "--bs=4k", "--size=64M",
                     "--numjobs=4", "--fsync=1", "--direct=1", "--ioengine=psync", "--time_based", runtime.c_str(),
                     "--output=/dev/null", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void stop_load() {
        if (load_pid_ <= 0) return;
        ::kill(load_pid_, SIGINT);
        int status = 0;
        ::waitpid(load_pid_, &status, 0);
        load_pid_ = -1;
    }

    std::string skip;    // empty when mounted
    std::string device;  // /dev/loopN
private:
    std::string mnt_;
    bool mounted_ = false;
    pid_t load_pid_ = -1;
};

}  // namespace diskmgr_test
