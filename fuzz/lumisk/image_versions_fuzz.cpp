// Feeds arbitrary bytes to the image import's versions-file reader: an accepted list holds the
// root version 1, and every file it names is one plain name.
#include <cstdint>
#include <string_view>

#include "Dlg/DlgDisklessModule/ImageExportReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto versions = lumisk::diskless::read_versions(bytes, &reason);
    if (versions) {
        bool root = false;
        for (const auto& v : *versions) {
            root = root || v.id == 1;
            for (const std::string* name : {&v.version_path, &v.index_path}) {
                if (name->empty() || *name == "." || *name == ".." ||
                    name->find_first_of("\\/:") != std::string::npos)
                    __builtin_trap();
            }
        }
        if (!root) __builtin_trap();
    }
    return 0;
}
