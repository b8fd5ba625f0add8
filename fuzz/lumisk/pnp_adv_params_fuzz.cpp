// Feeds arbitrary bytes to the advanced parameter reader as a registry text file, then
// chooses the diskless values from what it built.
#include <cstdint>
#include <string_view>

#include "netcard/PnpAdvParams.h"
#include "netcard/PnpImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    netcard::PnpAdvParams params;
    params.ReadRegText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg");
    params.ApplyDirectValues();
    for (const auto& [name, p] : params.Params())
        if (p.name != name || p.type == "edit") __builtin_trap();
    netcard::DisklessParamLines(netcard::SelectDisklessParams(params));
    return 0;
}
