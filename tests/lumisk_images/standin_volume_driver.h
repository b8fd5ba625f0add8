/*
 * Two in-memory doubles let tests run the volume manager without a real driver or service.
 * Requests enter through control(), which decodes the input bytes, changes the volume map and
 * fills the answer, or leaves an error code for last_error(). A created volume becomes a folder,
 * and drive_present() looks at that folder and not at the map, so a volume can exist without its
 * drive. The service half keeps one existence flag that creating and deleting flip, and takes its
 * start errors from a scripted queue. A step failure set by a test stays on until it is switched
 * off.
 */
#pragma once
// A stand-in virtual-disk driver: it decodes the five control requests, keeps its volumes in
// memory, shows a created volume's letter as a folder under a temporary drive map, and fails
// any step on demand. Also a scripted service manager. Any thread (one lock).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mountmgr/ServiceManager.h"
#include "mountmgr/VolumeDriver.h"

namespace lumisk_test {

using namespace lumisk::mountmgr;

class StandinVolumeDriver : public VolumeDriver {
public:
    enum Step { kOpen, kCreate, kRemove, kList, kSetContext, kQueryContext, kAnnounceArrival, kAnnounceRemoval };

    explicit StandinVolumeDriver(std::string drive_map) : drive_map_(std::move(drive_map)) {}

    void fail(Step step, bool on = true) {
        std::lock_guard<std::mutex> guard(lock_);
        if (on) failing_.insert(step); else failing_.erase(step);
    }
    // The drive of this letter never shows up (the volume exists, its folder does not).
    void hide_drive(char letter) {
        std::lock_guard<std::mutex> guard(lock_);
        hidden_.insert(letter);
    }
    // A query of this letter's context fails.
    void break_context(char letter) {
        std::lock_guard<std::mutex> guard(lock_);
        broken_.insert(letter);
    }
    // The context is empty after creation until a set-context request fills it; a query before
    // that fails with error 1.
    struct Volume {
        CreateRecord create;
        std::optional<VolumeContext> context;
    };
    std::map<char, Volume> volumes() {
        std::lock_guard<std::mutex> guard(lock_);
        return volumes_;
    }
    std::vector<std::pair<uint32_t, char>> announcements() {
        std::lock_guard<std::mutex> guard(lock_);
        return announced_;
    }
    std::string device() {
        std::lock_guard<std::mutex> guard(lock_);
        return device_;
    }
    std::string folder_of(char letter) const { return drive_map_ + "/" + letter; }

    bool open(const std::string& device) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (failing_.count(kOpen)) return failed(2);
        device_ = device;
        return true;
    }
    bool control(uint32_t code, const Bytes& in, Bytes& out, Bytes* context) override {
        std::lock_guard<std::mutex> guard(lock_);
        switch (code) {
        case kIoctlCreateVolume: {
            const auto record = decode_create(in);
            // The checks run left to right, so the record is known to exist before its letter is
            // read. A letter already in use is refused, and so is an answer buffer that is not
            // exactly 6 bytes.
            if (failing_.count(kCreate) || !record || volumes_.count(record->letter) || out.size() != 6) return failed(87);
            volumes_[record->letter].create = *record;
            if (!hidden_.count(record->letter)) std::filesystem::create_directories(folder_of(record->letter));
            return true;
        }
        case kIoctlRemoveVolume: {
            const auto letter = decode_remove(in);
            // The erase comes last in the chain, so a forced failure leaves the volume in place.
            if (failing_.count(kRemove) || !letter || !volumes_.erase(*letter)) return failed(2);
            std::filesystem::remove_all(folder_of(*letter));
            return true;
        }
        case kIoctlListVolumes: {
            const auto list = decode_list(in);
            if (failing_.count(kList) || !list || out.size() != in.size()) return failed(87);
            std::vector<char> letters;
            for (const auto& [letter, volume] : volumes_) letters.push_back(letter);
            // A count of zero asks how many volumes there are; the answer is cut to 4 bytes, the
            // count alone.
            if (list->count == 0) {
                out = encode_list(static_cast<uint32_t>(letters.size()));
                out.resize(4);
            } else {
                // With volumes E, F and G and a count of 2, the answer names E and F, because the
                // map is sorted by letter. A larger count gets just the volumes that exist.
                if (list->count < letters.size()) letters.resize(list->count);
                out = encode_list_answer(letters);
            }
            return true;
        }
        case kIoctlSetContext:
        case kIoctlQueryContext: {
            const auto request = decode_context_request(in);
            const bool set = code == kIoctlSetContext;
            // The request carries the address of the context buffer as a number, so a caller that
            // encoded another address or length is caught here.
            if (failing_.count(set ? kSetContext : kQueryContext) || !request || !context ||
                request->length != kContextSize || request->buffer != reinterpret_cast<uintptr_t>(context->data()))
                return failed(87);
            auto found = volumes_.find(request->letter);
            if (found == volumes_.end()) return failed(2);
            if (set) {
                found->second.context = decode_context(*context);
            } else {
                // A broken letter fails here alone; its context can still be set and the list
                // still names it.
                if (broken_.count(request->letter) || !found->second.context) return failed(1);
                *context = encode_context(*found->second.context);
            }
            out = in;
            return true;
        }
        default: return failed(1);
        }
    }
    bool announce(uint32_t event, char letter) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Recorded before the failure check, so an announcement that is made to fail also shows up
        // in announcements().
        announced_.push_back({event, letter});
        if (failing_.count(event == kDeviceArrival ? kAnnounceArrival : kAnnounceRemoval)) return failed(1460);
        return true;
    }
    bool drive_present(char letter) override {
        struct stat st {};
        return ::stat(folder_of(letter).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    uint32_t last_error() const override { return error_; }

private:
    // Callers already hold the lock, and the mutex is not recursive, so it must not be taken again
    // here.
    bool failed(uint32_t error) {
        error_ = error;
        return false;
    }
    std::string drive_map_;
    std::mutex lock_;
    std::set<Step> failing_;
    std::set<char> hidden_, broken_;
    std::map<char, Volume> volumes_;
    std::vector<std::pair<uint32_t, char>> announced_;
    std::string device_;
    uint32_t error_ = 0;
};

// A service manager whose answers a test scripts: the service's existence, the start errors
// of successive starts, and what was created and deleted.
class ScriptedServiceManager : public ServiceManager {
public:
    bool manager_opens = true;
    bool exists = false;
    bool wow64 = false;
    std::vector<uint32_t> start_errors;  // 0 = started; consumed in order, then 0
    std::vector<std::string> created;     // driver files
    int deleted = 0, starts = 0;

    bool open_manager() override { return manager_opens || fail(5); }
    void close_manager() override {}
    bool open_service(const std::string&) override { return exists || fail(kErrorServiceDoesNotExist); }
    // Each call uses up one scripted error: with {2, 0} the first start fails with 2 and the
    // second succeeds. The counter goes up either way.
    bool start_service() override {
        ++starts;
        uint32_t error = 0;
        if (!start_errors.empty()) {
            error = start_errors.front();
            start_errors.erase(start_errors.begin());
        }
        return error == 0 || fail(error);
    }
    bool delete_service() override {
        ++deleted;
        exists = false;
        return true;
    }
    void close_service() override {}
    bool create_service(const std::string&, const std::string& file) override {
        created.push_back(file);
        exists = true;
        return true;
    }
    bool is_wow64() override { return wow64; }
    uint32_t last_error() const override { return error_; }

private:
    bool fail(uint32_t error) {
        error_ = error;
        return false;
    }
    uint32_t error_ = 0;
};

}  // namespace lumisk_test
