#pragma once
// The hardware-id text that keys a driver store's first index ("VEN_8086&DEV_10d3&SUBSYS_...")
// and the tags of the target systems. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace pkt::pnpidx {

// Numbers of one PCI device: vendor << 16 | device, subsystem and revision (0: not given).
struct HwIds {
    uint32_t ven_dev = 0;
    uint32_t subsys = 0;
    uint32_t revision = 0;
    bool operator==(const HwIds&) const = default;
};

// 1 to 8 hexadecimal digits of either case; anything else (empty, longer, another byte) is 0.
uint32_t ParseHexA(std::string_view text);

// "VEN_%04x&DEV_%04x[&SUBSYS_%08x[&REV_%02x]]": the subsystem part is written whenever a
// revision is, the revision part only when it is not 0.
std::string FormatHwIdText(const HwIds& ids);

// Reads a text of FormatHwIdText back; false unless it begins with "VEN_".
bool ParseHwIdText(std::string_view text, HwIds* ids);

// Display tag of a system code: 51 "Winxp-32", 61 "Win7-32", 62 "Winxp-64", 63 "Win7-64", else "-".
const char* OsTagOf(int os_code);
// The reverse for those four tags (exact bytes); 0 for any other text.
int OsCodeOfTag(std::string_view tag);

}  // namespace pkt::pnpidx
