/*
 * Turns the numbers of a PCI device into the id text and back, and maps system codes to their tags
 * and back. FormatHwIdText and ParseHwIdText are a pair: what the first prints, the second cuts at
 * the part markers and reads through ParseHexA. Nothing here keeps state.
 */
#include "pnpidx/pnp_hwid.h"

#include <cstdio>

namespace pkt::pnpidx {

uint32_t ParseHexA(std::string_view text) {
    // Eight digits fill the 32 bits exactly, so the shift below cannot push a digit out.
    if (text.empty() || text.size() > 8) return 0;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        value = value << 4 | digit;
    }
    return value;
}

std::string FormatHwIdText(const HwIds& ids) {
    char text[64];
    const unsigned vendor = ids.ven_dev >> 16;
    const unsigned device = ids.ven_dev & 0xFFFF;
    // The revision is tested first because its form also carries the subsystem: revision 1 with
    // subsystem 0 gives "&SUBSYS_00000000&REV_01".
    if (ids.revision != 0)
        std::snprintf(text, sizeof text, "VEN_%04x&DEV_%04x&SUBSYS_%08x&REV_%02x", vendor, device,
                      static_cast<unsigned>(ids.subsys), static_cast<unsigned>(ids.revision));
    else if (ids.subsys != 0)
        std::snprintf(text, sizeof text, "VEN_%04x&DEV_%04x&SUBSYS_%08x", vendor, device,
                      static_cast<unsigned>(ids.subsys));
    else
        std::snprintf(text, sizeof text, "VEN_%04x&DEV_%04x", vendor, device);
    return text;
}

bool ParseHwIdText(std::string_view text, HwIds* ids) {
    if (text.substr(0, 4) != "VEN_") return false;
    const auto part = [&](std::string_view start, std::string_view stop) -> std::string_view {
        const size_t at = text.find(start);
        if (at == std::string_view::npos) return {};
        const size_t from = at + start.size();
        const size_t end = stop.empty() ? std::string_view::npos : text.find(stop, from);
        return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    };
    // The vendor runs to "&DEV_"; a text without it has no device and reads the vendor to the end.
    const uint32_t vendor = ParseHexA(part("VEN_", "&DEV_"));
    // The device ends at whichever marker follows. In "VEN_8086&DEV_10d3&REV_01" there is no
    // "&SUBSYS_", so the part is "10d3&REV_01"; without the second cut ParseHexA would refuse it
    // and give 0.
    const uint32_t device = ParseHexA(part("&DEV_", "&SUBSYS_").substr(0, part("&DEV_", "&SUBSYS_").find("&REV_")));
    // 0x8086 and 0x10d3 become 0x808610d3; the mask keeps a longer device number out of the vendor
    // half.
    ids->ven_dev = vendor << 16 | (device & 0xFFFF);
    ids->subsys = ParseHexA(part("&SUBSYS_", "&REV_"));
    ids->revision = ParseHexA(part("&REV_", ""));
    return true;
}

const char* OsTagOf(int os_code) {
    switch (os_code) {
        case 51: return "Winxp-32";
        case 61: return "Win7-32";
        case 62: return "Winxp-64";
        case 63: return "Win7-64";
        default: return "-";
    }
}

int OsCodeOfTag(std::string_view tag) {
    if (tag == "Winxp-32") return 51;
    if (tag == "Winxp-64") return 62;
    if (tag == "Win7-32") return 61;
    if (tag == "Win7-64") return 63;
    return 0;
}

}  // namespace pkt::pnpidx
