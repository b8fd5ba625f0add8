/*
 * Brings a network card's address, given as six bytes or as text, into one string of twelve
 * upper-case digits that can be compared directly, text being parsed to bytes first so that both
 * ways end in the same formatting.
 */
#include "clients/client_mac.h"

#include <cstdio>

namespace cs {

namespace {

// Gives 0 to 15 for a digit of either case and -1 for another character, which from_text takes as
// the end of the address.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

ClientMac::ClientMac() : digits_(12, '0') {}

ClientMac ClientMac::from_bytes(const uint8_t* mac) {
    ClientMac result;
    if (mac == nullptr) {
        return result;
    }
    char text[13];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    result.digits_.assign(text, 12);
    return result;
}

ClientMac ClientMac::from_text(std::string_view text) {
    // The digits in the order written: separators are skipped, anything else ends the text.
    std::string digits;
    for (char c : text) {
        if (c == '-' || c == ':' || c == '.' || c == ' ' || c == '\t') {
            continue;
        }
        if (hex_value(c) < 0 || digits.size() == 12) {
            break;
        }
        digits.push_back(c);
    }
    uint8_t bytes[6] = {};
    // The text "1A2" gives the bytes 1A and 02, and the other four stay 0.
    for (size_t i = 0; i < 6 && i * 2 < digits.size(); ++i) {
        unsigned value = static_cast<unsigned>(hex_value(digits[i * 2]));
        if (i * 2 + 1 < digits.size()) {
            value = value * 16 + static_cast<unsigned>(hex_value(digits[i * 2 + 1]));
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    return from_bytes(bytes);
}

std::array<uint8_t, 6> ClientMac::bytes() const {
    std::array<uint8_t, 6> out{};
    copy_bytes(out.data());
    return out;
}

void ClientMac::copy_bytes(uint8_t* out) const {
    for (size_t i = 0; i < 6; ++i) {
        // Needs no check of the digits: the constructor and from_bytes write nothing but twelve
        // valid ones.
        out[i] = static_cast<uint8_t>(hex_value(digits_[i * 2]) * 16 + hex_value(digits_[i * 2 + 1]));
    }
}

bool ClientMac::is_zero() const {
    return digits_ == "000000000000";
}

bool ClientMac::equals_bytes(const uint8_t* mac) const {
    // A null pointer compares as the zero MAC, so it equals a card that is zero.
    return *this == from_bytes(mac);
}

}  // namespace cs
