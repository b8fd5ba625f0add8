#pragma once
// Stateless conversions of stored values into display text, and the query of the host's
// primary adapter. Texts are GBK bytes. No state, no locks; any thread.
#include <cstdint>
#include <string>

namespace cy::bv {

// Local date and time of a Unix time: "%04d<d>%02d<d>%02d %02d<t>%02d<t>%02d".
std::string format_time_text(uint32_t time, const std::string& date_separator, const std::string& time_separator);

// The hexadecimal digits of the text, case kept, when there are exactly 12; else "". A null
// pointer gives "".
std::string normalize_mac_text(const char* text);

// "-" after every second character except at the end: 001A2B3C4D5E gives 00-1A-2B-3C-4D-5E.
// The text ends at its first zero byte (a client record's MAC is padded with them).
std::string format_mac_text(const std::string& text);

// ASCII letters upper-cased; the bytes of double-byte GBK characters stay as they are.
std::string to_upper_text(const std::string& text);

// The GBK text decoded; empty when the text holds bytes that are not GBK.
std::wstring to_wstring(const std::string& text);

// "%.2f %s" after dividing by 1024 in single precision while the quotient stays at least 1.
std::string format_size(float size_mb);      // MB, GB, TB
std::string format_size64(float size_bytes); // B, KB, MB, GB, TB
std::string format_speed(float speed_kb);    // KB/S, MB/S, GB/S
std::string format_speed_mb(double speed_bytes);  // always MB/S
// "%u分", "%u小时 %u分" or "%u天 %u小时 %u分".
std::string format_duration(uint32_t minutes);

// The adapter whose address, mask and gateway a page offers as defaults: the first Ethernet
// adapter with an address, a mask, a gateway and a hardware address, else the first such
// wireless adapter, else the first such adapter of another kind; loopback never. The outputs
// are written only when true is returned; the hardware address is 8 bytes, zero-padded.
bool get_primary_adapter(uint32_t& ip, uint32_t& mask, uint32_t& gateway, uint8_t hardware[8]);

}  // namespace cy::bv
