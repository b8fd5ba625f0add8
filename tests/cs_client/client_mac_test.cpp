#include <gtest/gtest.h>

#include "clients/client_info.h"
#include "clients/client_mac.h"

namespace {

using cs::ClientMac;

// Every text form of one card reads as the same canonical twelve upper-case digits.
TEST(ClientMac, text_forms_of_one_card_are_one_mac) {
    const uint8_t bytes[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const ClientMac from_bytes = ClientMac::from_bytes(bytes);
    EXPECT_EQ(from_bytes.text(), "001A2B3C4D5E");
    EXPECT_EQ(ClientMac::from_text("001A2B3C4D5E"), from_bytes);
    EXPECT_EQ(ClientMac::from_text("001a2b3c4d5e"), from_bytes);
    // The console's 16-byte text: digits followed by four zero bytes.
    EXPECT_EQ(ClientMac::from_text(std::string("001A2B3C4D5E\0\0\0\0", 16)), from_bytes);
    EXPECT_TRUE(from_bytes.equals_bytes(bytes));
    EXPECT_EQ(from_bytes.bytes()[5], 0x5E);
}

// Separators are skipped; anything else that is no hexadecimal digit ends the text; the digits
// read two by two, a lone last digit as a byte of its own, missing bytes as 0.
TEST(ClientMac, malformed_texts_read_up_to_the_first_foreign_character) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"", "000000000000"},
        {"AB", "AB0000000000"},
        {"ABC", "AB0C00000000"},
        {"00-1a-2b-3c-4d-5e", "001A2B3C4D5E"},
        {"00:1A:2B:3C:4D:5E", "001A2B3C4D5E"},
        {"001A.2B3C.4D5E", "001A2B3C4D5E"},
        {"001A2BXC4D5E", "001A2B000000"},
        {"G01A2B3C4D5E", "000000000000"},
        {"001A2B3C4D5E77", "001A2B3C4D5E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientMac::from_text(c.text).text(), c.canonical) << c.text;
    }
}

// The zero MAC marks a free slot, in every form it arrives in.
TEST(ClientMac, zero_mac_is_free) {
    EXPECT_TRUE(ClientMac().is_zero());
    EXPECT_TRUE(ClientMac::from_text("").is_zero());
    EXPECT_TRUE(ClientMac::from_text("000000000000").is_zero());
    EXPECT_TRUE(ClientMac::from_bytes(nullptr).is_zero());
    EXPECT_FALSE(ClientMac::from_text("000000000001").is_zero());
}

// A disk id packs image and node and reads back the same.
TEST(DiskId, packs_and_splits_image_and_node) {
    EXPECT_EQ(cs::make_disk_id(301, 5), (301u << 16) + 5);
    const cs::DiskSlot slot = cs::split_disk_id((301u << 16) + 5);
    EXPECT_EQ(slot.image_id, 301u);
    EXPECT_EQ(slot.node_id, 5u);
    EXPECT_EQ(cs::split_disk_id(65539), (cs::DiskSlot{1, 3}));
}

}  // namespace
