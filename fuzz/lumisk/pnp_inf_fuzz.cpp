// Feeds arbitrary bytes to the driver INF reader as an INF file: version check, the driver
// search for ids taken from the input under every system code, and the registry texts.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "netcard/PnpInfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    netcard::PnpInfReader reader;
    // A folder that does not exist: nothing beside the "INF" is ever found.
    reader.OpenBytes(bytes, "/nonexistent-fuzz-folder/");
    reader.CheckVersion();
    uint32_t ids[3] = {0x808610D3, 0, 0};
    if (size >= sizeof ids) std::memcpy(ids, data, sizeof ids);
    for (int os : {51, 61, 62, 63, 64, 65, 0}) {
        const netcard::PnpDeviceDriver* driver = reader.FindDriver(ids[0], ids[1], ids[2], os);
        if (driver && !driver->install) __builtin_trap();
    }
    for (const auto& [section, text] : reader.RenderRegFiles())
        if (text.rfind(reader.HeaderLine(), 0) != 0) __builtin_trap();
    return 0;
}
