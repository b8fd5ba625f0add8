#pragma once
// The MAC address of a diskless client as the registry keeps it: always its twelve upper-case
// hexadecimal digits. Every way in (the six bytes of a DHCP or boot request, the text of a console
// record, of the database or of the main server's list) goes through one of the two factories, so
// one network card has exactly one form inside the server and a restart or a round trip through
// a console never turns one PC into two records. Plain value; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cs {

class ClientMac {
public:
    // "000000000000": no network card holds the slot yet.
    ClientMac();

    // From the six bytes of a network card; a null pointer gives the zero MAC.
    static ClientMac from_bytes(const uint8_t* mac);
    // From a MAC text: separators ('-', ':', '.', blanks) are skipped and the hexadecimal digits
    // (either case) are read up to the first other character or the twelfth digit; they are
    // taken two by two as the six bytes, a lone last digit as a byte of its own, missing bytes 0.
    // So "001a2b3c4d5e", "00-1A-2B-3C-4D-5E" and "001A2B3C4D5E" are one card, and an empty text
    // (a lent slot's stored MAC) is the zero MAC.
    static ClientMac from_text(std::string_view text);

    // The twelve upper-case digits.
    const std::string& text() const { return digits_; }
    std::array<uint8_t, 6> bytes() const;
    // Copies the six bytes to `out`.
    void copy_bytes(uint8_t* out) const;
    bool is_zero() const;
    bool equals_bytes(const uint8_t* mac) const;

    bool operator==(const ClientMac& other) const = default;
    auto operator<=>(const ClientMac& other) const = default;

private:
    std::string digits_;
};

}  // namespace cs
