/*
 * Maps an OS code to the decorations CollectModelSections accepts and to the suffix
 * BuildDeviceDriver appends to an install section.
 */
#include "netcard/PnpOsCode.h"

namespace netcard {

std::vector<std::string> WantedDecorations(int os_code) {
    switch (os_code) {
        case 51: return {"NTx86.5.1", "NT.5.1", "NTx86", "NT"};
        case 61: return {"NTx86.6.1", "NT.6.1", "NTx86.6.0", "NT.6.0", "NTx86", "NT"};
        case 62: return {"NTamd64.5.1", "NT.5.1", "NTamd64", "NT"};
        case 63: return {"NTamd64.6.1", "NT.6.1", "NTamd64.6.0", "NT.6.0", "NTamd64", "NT"};
        case 64: return {"NTx86.6.3", "NT.6.3", "NTx86.6.2", "NT.6.2", "NTx86", "NT"};
        case 65: return {"NTamd64.6.3", "NT.6.3", "NTamd64.6.2", "NT.6.2", "NTamd64", "NT"};
        default: return {};
    }
}

// Keep the codes in step with WantedDecorations; an empty result makes BuildDeviceDriver try two
// section forms instead of three.
std::string InstallDecoration(int os_code) {
    switch (os_code) {
        case 51:
        case 61:
        case 64: return ".ntx86";
        case 62:
        case 63:
        case 65: return ".ntamd64";
        default: return {};
    }
}

}  // namespace netcard
