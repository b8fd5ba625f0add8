/*
 * Reads a driver store file whole into memory once, then serves bounded slices of it, so that
 * PNPManager can answer block reads from its cache without touching the disk.
 */
#include "clients/pnp/PNPFileInformation.h"

#include <algorithm>
#include <cstring>

#include "kit/ScrambleBootFileData.h"
#include "platform/atomic_file.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace pnp {

bool PNPFileInformation::LoadFileData(const std::string& path, const std::string& name, bool* missing_out) {
    name_ = name;
    bool missing = false;
    std::optional<std::string> bytes = platform::read_file(path, kMaxFileBytes, &missing);
    if (missing_out != nullptr) *missing_out = missing;
    if (!bytes) {
        if (!missing)
            USTD_LOG(ustd::log::kError, "driver store file %s unreadable or over %u bytes",
                     platform::log_name(path).c_str(), static_cast<unsigned>(kMaxFileBytes));
        return false;
    }
    data_.assign(bytes->begin(), bytes->end());
    // Converted in place, source and destination being one buffer. The requested name decides, not
    // the path; GetPnpFileInfor has already turned "Boot\Boot.com" into this one.
    if (name_ == "Boot\\cy0.com") cs::ScrambleBootFileData(data_.data(), data_.data(), data_.size());
    return true;
}

size_t PNPFileInformation::available(size_t offset, size_t length) const {
    // Checked first, or the unsigned subtraction below would wrap. With 1000 bytes held, offset
    // 900 and length 512 give 100.
    if (data_.empty() || offset >= data_.size()) return 0;
    return std::min(length, data_.size() - offset);
}

size_t PNPFileInformation::ReadData(size_t offset, size_t length, uint8_t* destination) const {
    if (destination == nullptr) return 0;
    const size_t n = available(offset, length);
    if (n > 0) std::memcpy(destination, data_.data() + offset, n);
    return n;
}

}  // namespace pnp
