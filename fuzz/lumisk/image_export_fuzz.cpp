// Feeds arbitrary bytes to the image import's export-file reader: a value it accepts is within
// its limits and its versions file stays inside the export's folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "Dlg/DlgDisklessModule/ImageExportReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto info = lumisk::diskless::read_export(bytes, &reason);
    if (info) {
        const std::string& path = info->version_path;
        if (info->disk_name.size() > lumisk::diskless::kExportTextMax || path.size() > lumisk::diskless::kExportTextMax ||
            path.empty() || path.find(':') != std::string::npos || path[0] == '\\' || path[0] == '/')
            __builtin_trap();
        // No name between separators is ".." (checked on ASCII paths: in GBK a '\\' may be the
        // second byte of a character and separate nothing).
        bool ascii = true;
        for (unsigned char c : path) ascii = ascii && c < 0x80;
        size_t start = 0;
        while (ascii && start <= path.size()) {
            const size_t end = path.find_first_of("\\/", start);
            const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (part == "..") __builtin_trap();
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return 0;
}
