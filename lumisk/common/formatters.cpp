/*
 * Formats times, sizes, speeds, durations and MAC addresses, decodes GBK text and picks one
 * network adapter of the host. The size and speed formatters that choose a unit share one path:
 * scale reduces the value in place and returns a unit index, and print_scaled prints that value
 * with the unit found at the index. MAC text takes two steps, normalize_mac_text cutting input
 * down to bare digits and format_mac_text grouping them again. Conversions that fail give an empty
 * text, the adapter query gives false.
 */
#include "common/formatters.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/string_util.h"
#include "platform/net_adapters.h"

namespace cy::bv {
namespace {

// Exactly 2 to the power of -10, so the multiplication only shifts the float's exponent and adds
// no rounding error of its own.
constexpr float kInverse1024 = 0.0009765625f;

// Divides by 1024 while the quotient stays at least 1, at most `steps` times; returns the
// index of the unit reached.
size_t scale(float& value, size_t steps) {
    size_t unit = 0;
    while (unit < steps) {
        const float quotient = value * kInverse1024;
        // Written as a negation so that NaN, which fails every comparison, also ends the loop.
        // With 2048 and two steps the first quotient is 2 and is kept, the second is below 1, so
        // the result is unit 1 with value 2.
        if (!(quotient >= 1.0f)) break;
        value = quotient;
        ++unit;
    }
    return unit;
}

std::string print_scaled(float value, const char* unit) {
    return base::format_to_string("%.2f %s", static_cast<double>(value), unit);
}

}  // namespace

std::string format_time_text(uint32_t time, const std::string& date_separator, const std::string& time_separator) {
    // Widening from unsigned keeps values above 0x7FFFFFFF positive where time_t has 64 bits.
    const time_t wide = static_cast<time_t>(static_cast<int64_t>(time));
    tm local{};
    if (::localtime_r(&wide, &local) == nullptr) return {};
    const char* d = date_separator.c_str();
    const char* t = time_separator.c_str();
    return base::format_to_string("%04d%s%02d%s%02d %02d%s%02d%s%02d", local.tm_year + 1900, d, local.tm_mon + 1, d,
                                  local.tm_mday, local.tm_hour, t, local.tm_min, t, local.tm_sec);
}

std::string normalize_mac_text(const char* text) {
    if (text == nullptr) return {};
    std::string digits;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        // Whatever is not a hexadecimal digit is skipped, so 00:1A:2B:3C:4D:5E and
        // 00-1A-2B-3C-4D-5E both give 001A2B3C4D5E.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) digits.push_back(c);
    }
    return digits.size() == 12 ? digits : std::string();
}

std::string format_mac_text(const std::string& text) {
    // The server pads the twelve digits of a client record with zero bytes: the text ends at
    // the first one.
    const std::string digits = text.substr(0, text.find('\0'));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        out.push_back(digits[i]);
        // An odd index closes a pair; the second test keeps the dash off the end, so index 11 of
        // twelve digits adds none.
        if (i % 2 == 1 && i + 1 < digits.size()) out.push_back('-');
    }
    return out;
}

std::string to_upper_text(const std::string& text) {
    return base::to_upper(text);
}

std::wstring to_wstring(const std::string& text) {
    if (text.empty()) return {};
    iconv_t cd = ::iconv_open("WCHAR_T", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // A GBK character takes one or two bytes and becomes one wide character, so one element per
    // input byte is enough room.
    std::vector<wchar_t> buffer(text.size() + 1);
    // iconv wants a pointer to non-const input, hence the copy.
    std::string input(text);
    char* in = input.data();
    size_t in_left = input.size();
    char* out = reinterpret_cast<char*>(buffer.data());
    size_t out_left = buffer.size() * sizeof(wchar_t);
    const size_t done = ::iconv(cd, &in, &in_left, &out, &out_left);
    ::iconv_close(cd);
    // One bad or cut-off character, such as a lead byte at the very end, rejects the whole text;
    // no partial result is returned.
    if (done == static_cast<size_t>(-1) || in_left != 0) return {};
    // out_left counts unused bytes. Three input bytes holding two characters get four elements;
    // two remain unused, so the count is 2.
    const size_t count = (buffer.size() * sizeof(wchar_t) - out_left) / sizeof(wchar_t);
    return std::wstring(buffer.data(), count);
}

std::string format_size(float size_mb) {
    static const char* const kUnits[] = {"MB", "GB", "TB"};
    // The step limit is the last index of kUnits; a unit added to the table needs a higher limit
    // too.
    return print_scaled(size_mb, kUnits[scale(size_mb, 2)]);
}

std::string format_size64(float size_bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    return print_scaled(size_bytes, kUnits[scale(size_bytes, 4)]);
}

std::string format_speed(float speed_kb) {
    static const char* const kUnits[] = {"KB/S", "MB/S", "GB/S"};
    return print_scaled(speed_kb, kUnits[scale(speed_kb, 2)]);
}

std::string format_speed_mb(double speed_bytes) {
    const double mb = speed_bytes * (1.0 / 1024) * (1.0 / 1024);
    return base::format_to_string("%.2f %s", mb, "MB/S");
}

std::string format_duration(uint32_t minutes) {
    const uint32_t hours = minutes / 60;
    const uint32_t days = hours / 24;
    // 1500 minutes are 25 hours and 1 day, shown as 1 day, 1 hour, 0 minutes.
    if (days >= 1) return base::format_to_string("%u天 %u小时 %u分", days, hours % 24, minutes % 60);
    if (hours >= 1) return base::format_to_string("%u小时 %u分", hours, minutes % 60);
    return base::format_to_string("%u分", minutes);
}

bool get_primary_adapter(uint32_t& ip, uint32_t& mask, uint32_t& gateway, uint8_t hardware[8]) {
    std::vector<platform::Ipv4Adapter> adapters;
    if (!platform::list_ipv4_adapters(adapters)) return false;
    const platform::Ipv4Adapter* wireless = nullptr;
    const platform::Ipv4Adapter* other = nullptr;
    const platform::Ipv4Adapter* chosen = nullptr;
    for (const platform::Ipv4Adapter& a : adapters) {
        bool has_hardware = false;
        // The reported length is capped at the array's size, and an address of zero bytes alone
        // counts as none.
        for (uint32_t i = 0; i < a.hardware_length && i < a.hardware.size(); ++i) has_hardware |= a.hardware[i] != 0;
        const bool qualifies = a.ip != 0 && a.mask != 0 && a.gateway != 0 && has_hardware;
        if (!qualifies) continue;
        if (a.kind == platform::AdapterKind::kEthernet) {
            // A qualifying Ethernet adapter ends the search, while wireless and other ones are
            // only remembered as fallbacks.
            chosen = &a;
            break;
        }
        if (a.kind == platform::AdapterKind::kWireless && wireless == nullptr) wireless = &a;
        if (a.kind == platform::AdapterKind::kOther && other == nullptr) other = &a;
    }
    if (chosen == nullptr) chosen = wireless != nullptr ? wireless : other;
    if (chosen == nullptr) return false;
    ip = chosen->ip;
    mask = chosen->mask;
    gateway = chosen->gateway;
    // Clearing first leaves zeros behind a shorter address: six bytes copied leave the last two
    // zero. The copy is capped at the eight bytes the caller provides.
    std::memset(hardware, 0, 8);
    std::memcpy(hardware, chosen->hardware.data(), std::min<size_t>(chosen->hardware_length, 8));
    return true;
}

}  // namespace cy::bv
