#pragma once
// Our module in place of the boot-data library the boot-time handlers ask first: the size of a
// named boot or driver file and a range of it, read from the boot folder as stored. A name is
// confined to the folder and found without regard to case; a name it does not hold, or one
// that is refused, gives 0 (the handlers then ask the driver store). Stateless; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace cs {

class BootDataModule {
public:
    // Files above this size are not held (a request is answered from memory).
    static constexpr uint64_t kMaxFileBytes = 64ull << 20;

    // The boot folder (native); "" holds nothing.
    explicit BootDataModule(std::string boot_folder) : folder_(std::move(boot_folder)) {}

    // The file's size in bytes; 0 when not held.
    uint32_t file_size(const std::string& name) const;
    // min(length, size - offset) bytes from offset into out; their number, 0 when not held or
    // past the end. out never grows beyond what the file holds after offset.
    uint32_t read_range(const std::string& name, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const;

private:
    std::string path_of(const std::string& name) const;

    std::string folder_;
};

}  // namespace cs
