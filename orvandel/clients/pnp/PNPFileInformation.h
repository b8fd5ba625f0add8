#pragma once
// One file of the driver store held in memory. The boot loader "Boot\cy0.com" lies on disk
// scrambled and is held plain; every other file is held as stored. Immutable once loaded; any
// thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pnp {

class PNPFileInformation {
public:
    // Largest file held; a larger one is refused at load.
    static constexpr size_t kMaxFileBytes = 64u << 20;

    // Reads the file at the native path under the cache name; false when it is not there
    // (*missing set, not logged: the caller knows who named it) or cannot be read or is too
    // large (logged as the server's own failure).
    bool LoadFileData(const std::string& path, const std::string& name, bool* missing = nullptr);
    // Copies min(length, size - offset) bytes to destination; 0 past the end or without data.
    size_t ReadData(size_t offset, size_t length, uint8_t* destination) const;
    // The bytes that ReadData would copy.
    size_t available(size_t offset, size_t length) const;

    const std::string& name() const { return name_; }
    uint32_t size() const { return static_cast<uint32_t>(data_.size()); }

private:
    std::string name_;
    std::vector<uint8_t> data_;
};

}  // namespace pnp
