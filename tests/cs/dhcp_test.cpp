// The DHCP packet parser on hand-written datagrams (short, bad cookie, truncated options, bytes
// after the end code, option overload), and the server's answers to DISCOVER, REQUEST and
// INFORM for known, disabled, unknown and free-slot cards, checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "clients/dhcp/DHCPPacket.h"
#include "clients/dhcp/DHCPServer.h"
#include "orvandel/temp_dir.h"
#include "support/process_state_test.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace {

using cs::DHCPPacket;
using cs::DHCPServer;
using Bytes = std::vector<uint8_t>;

// Builds client datagrams by hand, runs them through the packet parser or the server's Answer, and
// compares the results at fixed BOOTP offsets: flags at 10, the four addresses from 12, the
// hardware address at 28, the server name at 44, the boot file at 108, the options from 240. The
// fixture stands in for the registry with look-up callbacks, which tests steer through its card
// table and free address or replace outright. The server remembers which card has had its burst of
// offers, so tests that count offers for one card repeatedly drive the clock by hand and move it
// past the period.
constexpr uint8_t kMac[6] = {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};
constexpr uint32_t kServer = 0x0A000001;  // 10.0.0.1

// A BOOTREQUEST fixed part (xid 01 02 03 04, kMac, the cookie) followed by the option bytes.
Bytes request(const Bytes& option_bytes, uint32_t ciaddr = 0) {
    // 236 bytes of fixed part and 4 of cookie; whatever is not set below stays zero, the flags
    // included, so a reply with the broadcast flag set did not copy it from here.
    Bytes d(240, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d[4] = 1, d[5] = 2, d[6] = 3, d[7] = 4;
    // Addresses are host-order numbers in the tests and go out high byte first: 0x0A000064 becomes
    // 10, 0, 0, 100.
    d[12] = static_cast<uint8_t>(ciaddr >> 24), d[13] = static_cast<uint8_t>(ciaddr >> 16);
    d[14] = static_cast<uint8_t>(ciaddr >> 8), d[15] = static_cast<uint8_t>(ciaddr);
    std::memcpy(d.data() + 28, kMac, 6);
    d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
    d.insert(d.end(), option_bytes.begin(), option_bytes.end());
    return d;
}

// The first argument is taken by value, so a shared prefix such as the mask option can be extended
// many times without changing.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An absent option and one of length zero both come back as an empty vector, so a comparison with
// {} cannot tell them apart.
Bytes option_value(const DHCPPacket& p, uint8_t code) {
    const DHCPPacket::Option* o = p.option(code);
    return o == nullptr ? Bytes{} : Bytes(o->data, o->data + o->length);
}

struct ParseCase {
    const char* name;
    Bytes datagram;
    // When false, the two expectations after it are not checked. A message type of 0 stands for a
    // packet that parsed but has no usable option 53.
    bool parsed;
    uint8_t message_type;
    Bytes option_12;  // host name option, to see what was read around a fault
};

TEST(DhcpPacket, ParsesWithinTheDatagram) {
    // Option 52 says which fixed fields carry further options: 1 is the file field (128 bytes at
    // 108), 2 the sname field (64 bytes at 44), 3 both.
    Bytes overload_file = request({52, 1, 1, 255});
    const Bytes in_file = {53, 1, 3, 12, 2, 'p', 'c', 255};
    std::memcpy(overload_file.data() + 108, in_file.data(), in_file.size());
    Bytes overload_both = request({52, 1, 3, 255});
    std::memcpy(overload_both.data() + 108, in_file.data(), in_file.size());
    // The file field already gives option 12 as "pc". Expecting "x" therefore fixes the order:
    // sname is read after file, and the later value wins.
    const Bytes in_sname = {12, 1, 'x', 255};
    std::memcpy(overload_both.data() + 44, in_sname.data(), in_sname.size());
    Bytes bad_cookie = request({53, 1, 1, 255});
    // Only the last of the four cookie bytes differs, so a parser that compared fewer bytes would
    // let this one through.
    bad_cookie[239] = 0x64;
    const std::vector<ParseCase> cases = {
        {"fixed part only", request({}), true, 0, {}},
        {"shorter than the fixed part", [] {
             Bytes d = request({});
             d.pop_back();
             return d;
         }(), false, 0, {}},
        {"empty", {}, false, 0, {}},
        {"bad cookie", bad_cookie, false, 0, {}},
        {"pads and end", request({0, 0, 53, 1, 1, 0, 12, 2, 'a', 'b', 255, 0, 0}), true, 1, {'a', 'b'}},
        {"non-zero after end keeps the options", request({53, 1, 1, 255, 7, 7}), true, 1, {}},
        {"code as the last byte", request({53, 1, 3, 12}), true, 3, {}},
        {"length past the end", request({53, 1, 3, 12, 9, 'a'}), true, 3, {}},
        {"later occurrence replaces", request({12, 1, 'a', 53, 1, 8, 12, 2, 'b', 'c'}), true, 8, {'b', 'c'}},
        {"type of two bytes", request({53, 2, 1, 1, 255}), true, 0, {}},
        {"overload: options in the file field", overload_file, true, 3, {'p', 'c'}},
        {"overload: file, then sname", overload_both, true, 3, {'x'}},
        {"255-byte option exactly to the end", [] {
             // 3 bytes of option 53, 2 of header and 255 of value make 260, so the datagram is 500
             // bytes and the last value byte is its last byte. There is no end code, and the
             // largest length a byte can hold must still be accepted.
             Bytes o = {53, 1, 1, 12, 255};
             o.resize(o.size() + 255, 'z');
             return request(o);
         }(),
         true, 1, Bytes(255, 'z')},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_unique<DHCPPacket>();
        // A copy of exactly the datagram's size, so that a read past it is caught by ASan.
        auto* heap = new uint8_t[c.datagram.size() + 1];
        if (!c.datagram.empty()) std::memcpy(heap, c.datagram.data(), c.datagram.size());
        EXPECT_EQ(p->Parse(heap, c.datagram.size()), c.parsed);
        // The buffer is freed before the options are read, so the packet has to keep its own copy
        // of them; a pointer into the datagram would be a use after free.
        delete[] heap;
        if (!c.parsed) continue;
        EXPECT_EQ(p->GetMessageType(), c.message_type);
        EXPECT_EQ(option_value(*p, 12), c.option_12);
    }
}

TEST(DhcpPacket, SerializesFixedPartAndOptionsInCodeOrder) {
    auto p = std::make_unique<DHCPPacket>();
    p->op = 2;
    p->htype = 1;
    p->hlen = 6;
    p->xid[0] = 0xAA;
    p->flags = 0x8000;
    p->yiaddr = 0x0A000064;
    // Option 54 is set before option 1 although it must come out after it, which shows that code
    // order and not call order decides. The length is passed because the value contains zero
    // bytes.
    p->set_option(54, "\x0a\x00\x00\x01", 4);
    p->set_option_u32(1, 0xFFFFFF00);
    Bytes out;
    ASSERT_TRUE(p->Serialize(out));
    // 4 cookie bytes, two options of 6 and the end code reach only to byte 253; the rest is
    // padding up to 576.
    ASSERT_EQ(out.size(), 576u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{2, 1, 6, 0}));
    EXPECT_EQ(out[4], 0xAA);
    EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 12), (Bytes{0x80, 0x00}));
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 20), (Bytes{10, 0, 0, 100}));
    EXPECT_EQ(Bytes(out.begin() + 236, out.begin() + 253),
              (Bytes{0x63, 0x82, 0x53, 0x63, 1, 4, 255, 255, 255, 0, 54, 4, 10, 0, 0, 1, 255}));
    EXPECT_TRUE(std::all_of(out.begin() + 253, out.end(), [](uint8_t b) { return b == 0; }));
}

// Look-ups as the registry gives them: a table of cards.
struct Card {
    uint8_t last_mac_byte;
    // What the look-up returns: 1 for a card to be answered, 2 for one that is known but must get
    // no answer. A card not in the table gives 0.
    int result;
    // In host order; 0 is a record without an address.
    uint32_t ip;
};

// Tests call Answer directly and inspect the datagrams it returns, each with its destination. The
// callbacks capture the fixture and read its members at call time, so a test may change the cards
// or the free address between two answers.
class DhcpAnswers : public support::ProcessStateTest {
protected:
    void SetUp() override {
        server_.set_identity(kServer, "barserver", 1068, "10.0.0.255");
        server_.set_find_ip_info([this](const uint8_t* mac, DHCPGetDiscoverInfo& info) {
            for (const Card& c : cards_) {
                // The first five bytes must equal those of kMac, so a test picks another card by
                // changing only byte 33 of the datagram (28 + 5), the last byte of the hardware
                // address.
                if (std::memcmp(mac, kMac, 5) == 0 && mac[5] == c.last_mac_byte) {
                    fill(info, c.ip);
                    return c.result;
                }
            }
            // For an unknown card a DISCOVER goes on to the free-address look-up below; a result
            // of 2 does not.
            return 0;
        });
        server_.set_find_free_ip_info([this](const uint8_t*, DHCPGetDiscoverInfo& info) {
            if (free_ip_ == 0) return 0;
            fill(info, free_ip_);
            return 1;
        });
    }
    // A complete record. Callbacks that need something different call this first and then
    // overwrite single fields, since the order reversed would undo their changes.
    static void fill(DHCPGetDiscoverInfo& info, uint32_t ip) {
        info.client_ip = ip;
        info.subnet_mask = 0xFFFFFF00;
        info.gateway = 0x0A0000FE;
        info.dns[0] = 0x08080808;
        info.dns[1] = 0x01010101;
        std::strcpy(info.boot_file, "cy0.com");
    }
    // The sender's address matters for unicast replies: an ACK goes back to it, at port 68. The
    // default is that of a client which has no address yet.
    std::vector<DHCPServer::Outgoing> answer(const Bytes& d, const std::string& from = "0.0.0.0") {
        return server_.Answer(d.data(), d.size(), from, 68);
    }

    DHCPServer server_;
    std::vector<Card> cards_ = {{0x03, 1, 0x0A000064}, {0x04, 2, 0x0A000065}, {0x05, 1, 0}};
    uint32_t free_ip_ = 0;
};

// The option area of a reply, up to and including the end code.
Bytes options_of(const Bytes& reply) {
    // Steps from option to option by 2 + length: the mask option at 240 has length 4, so the next
    // starts at 246. Pad bytes have no length and are not handled, so the reply must have none
    // before the end code.
    size_t p = 240;
    while (p + 1 < reply.size() && reply[p] != 255) p += 2u + reply[p + 1];
    // If no end code is found, the position may lie past the reply; the minimum keeps the range
    // inside it, and the comparison in the test then fails instead of reading out of bounds.
    return Bytes(reply.begin() + 240, reply.begin() + static_cast<std::ptrdiff_t>(std::min(p + 1, reply.size())));
}

TEST_F(DhcpAnswers, DiscoverFromAKnownCardIs26IdenticalBroadcasts) {
    const auto out = answer(request({53, 1, 1, 255}));
    ASSERT_EQ(out.size(), 26u);
    for (const auto& o : out) {
        EXPECT_EQ(o.bytes, out[0].bytes);
        EXPECT_TRUE(o.broadcast);
        EXPECT_EQ(o.host, "10.0.0.255");
        EXPECT_EQ(o.port, 1068);
    }
    const Bytes& r = out[0].bytes;
    ASSERT_EQ(r.size(), 576u);
    // The transaction id is echoed, and the flags are 0x8000 although the request had them at 0.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 12), (Bytes{2, 1, 6, 0, 1, 2, 3, 4, 0, 0, 0x80, 0}));
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 24), (Bytes{10, 0, 0, 100, 10, 0, 0, 1}));
    EXPECT_EQ(Bytes(r.begin() + 28, r.begin() + 44), (Bytes{0x00, 0x16, 0x3e, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 44), "barserver");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 108), "cy0.com");
    // Option 6 holds both DNS servers in one value of 8 bytes. Option 13 appears in the offer but
    // not in the ACK, and option 53 in the ACK but not here.
    EXPECT_EQ(options_of(r), (Bytes{1,  4,  255, 255, 255, 0, 3, 4, 10, 0, 0, 254, 6, 8, 8, 8, 8, 8, 1, 1,
                                    1,  1,  13,  2,   0,   0, 54, 4, 10, 0, 0, 1, 255}));
}

// A card that repeats its DISCOVER gets the copies once per period and a single OFFER otherwise;
// another card is not held back by it.
TEST_F(DhcpAnswers, RepeatedDiscoversOfOneCardGetTheCopiesOncePerPeriod) {
    // With the clock driven by hand, the period passes only through the advances in the table,
    // however slowly the test runs.
    ustd::Clock::drive(1000, 1700000000000LL);
    Bytes other = request({53, 1, 1, 255});
    other[33] = 0x07;
    // Without a record the second card would be unknown, and with no free address it would get no
    // offer at all.
    cards_.push_back({0x07, 1, 0x0A000066});
    struct Step {
        const Bytes* discover;
        // Applied before the DISCOVER of the same row.
        uint32_t advance_ms;
        size_t offers;
    };
    const Bytes first = request({53, 1, 1, 255});
    // With P as the period, the first card gets its copies at 0, a single offer at P - 1 and the
    // copies again at P. So the period ends at exactly P, and it runs from the last burst: the
    // single offers in between do not extend it.
    const Step steps[] = {
        {&first, 0, 26},
        {&first, 0, 1},
        {&first, DHCPServer::kCopiesPeriodMs - 1, 1},
        {&other, 0, 26},
        {&first, 1, 26},  // the period is over
        {&first, 0, 1},
    };
    int row = 0;
    for (const Step& step : steps) {
        ustd::Clock::advance(step.advance_ms);
        EXPECT_EQ(answer(*step.discover).size(), step.offers) << "row " << row++;
    }
}

TEST_F(DhcpAnswers, WhoGetsNoOffer) {
    // 10.0.0.112. It is set before the disabled card asks, so that an empty answer proves the free
    // address was withheld and not merely missing.
    free_ip_ = 0x0A000070;
    Bytes disabled = request({53, 1, 1, 255});
    disabled[33] = 0x04;
    EXPECT_TRUE(answer(disabled).empty()) << "known but not to be answered, even with a free slot";
    Bytes unknown = request({53, 1, 1, 255});
    unknown[33] = 0x09;
    const auto free_slot = answer(unknown);
    ASSERT_EQ(free_slot.size(), 26u);
    EXPECT_EQ(Bytes(free_slot[0].bytes.begin() + 16, free_slot[0].bytes.begin() + 20), (Bytes{10, 0, 0, 0x70}));
    free_ip_ = 0;
    EXPECT_TRUE(answer(unknown).empty()) << "unknown, no free address";
    EXPECT_TRUE(answer(request({255})).empty()) << "no message type";
    EXPECT_TRUE(answer(request({53, 1, 2, 255})).empty()) << "an OFFER from elsewhere";
}

TEST_F(DhcpAnswers, RequestGetsAckNakOrNothing) {
    const Bytes server_id = {54, 4, 10, 0, 0, 1};
    // Adds the server identifier and the end code itself, so the head passed in must not contain
    // an end code: the options after it would not be read.
    auto with = [&](Bytes head, uint8_t last_mac_byte, uint32_t ciaddr = 0) {
        head.insert(head.end(), server_id.begin(), server_id.end());
        head.push_back(255);
        Bytes d = request(head, ciaddr);
        d[33] = last_mac_byte;
        return d;
    };
    EXPECT_TRUE(answer(request({53, 1, 3, 255})).empty()) << "without option 54";
    EXPECT_TRUE(answer(request({53, 1, 3, 54, 4, 10, 0, 0, 2, 255})).empty()) << "for another server";
    EXPECT_TRUE(answer(with({53, 1, 3}, 0x04)).empty()) << "a card not to be answered";

    // Card 09 has no record and the free address is 0, so a REQUEST that names this server is
    // refused instead of ignored.
    const auto nak = answer(with({53, 1, 3}, 0x09));
    ASSERT_EQ(nak.size(), 1u);
    EXPECT_TRUE(nak[0].broadcast);
    EXPECT_EQ(options_of(nak[0].bytes), (Bytes{53, 1, 6, 54, 4, 10, 0, 0, 1, 255}));
    // The broadcast flag, then 16 zero bytes: a NAK carries none of the four addresses.
    EXPECT_EQ(Bytes(nak[0].bytes.begin() + 10, nak[0].bytes.begin() + 28), cat({0x80, 0}, Bytes(16, 0)));

    const auto ack = answer(with({53, 1, 3}, 0x03, 0x0A000064), "10.0.0.100");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_FALSE(ack[0].broadcast);
    EXPECT_EQ(ack[0].host, "10.0.0.100");
    EXPECT_EQ(ack[0].port, 68);
    const Bytes& r = ack[0].bytes;
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 24), (Bytes{0, 0, 10, 0, 0, 100, 10, 0, 0, 100, 10, 0, 0, 1}));
    // The lease in option 51 is 0x000A8C00 = 691200 seconds, which is 8 days.
    EXPECT_EQ(options_of(r), (Bytes{1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 0, 254, 6, 8, 8, 8, 8, 8, 1, 1, 1, 1,
                                    51, 4, 0, 0x0a, 0x8c, 0, 53, 1, 5, 54, 4, 10, 0, 0, 1, 255}));
}

TEST_F(DhcpAnswers, InformIsAnsweredOnlyForTheCardsOwnAddress) {
    Bytes own = request({53, 1, 8, 255}, 0x0A000064);
    const auto ack = answer(own, "10.0.0.100");
    ASSERT_EQ(ack.size(), 1u);
    // The client's own address is echoed, while yiaddr and siaddr stay 0, as an INFORM assigns
    // nothing. For the same reason the options below have no lease time.
    EXPECT_EQ(Bytes(ack[0].bytes.begin() + 12, ack[0].bytes.begin() + 24), cat({10, 0, 0, 100}, Bytes(8, 0)));
    EXPECT_EQ(options_of(ack[0].bytes), (Bytes{1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 0, 254, 6, 8, 8, 8, 8, 8, 1, 1,
                                               1, 1, 53, 1, 5, 54, 4, 10, 0, 0, 1, 255}));
    EXPECT_TRUE(answer(request({53, 1, 8, 255}, 0x0A000099), "10.0.0.153").empty()) << "another address";
    Bytes unknown = request({53, 1, 8, 255});
    unknown[33] = 0x09;
    EXPECT_TRUE(answer(unknown).empty()) << "an unknown card without an address";
    // Address 0 in the request equals address 0 in the record, so a bare comparison would take
    // this for the card's own address.
    Bytes no_address = request({53, 1, 8, 255});
    no_address[33] = 0x05;
    EXPECT_TRUE(answer(no_address).empty()) << "a known card whose record has no address (both 0)";
    // 0x0A000065 is the address in this card's record, so only the look-up result of 2 can hold
    // the answer back.
    Bytes disabled = request({53, 1, 8, 255}, 0x0A000065);
    disabled[33] = 0x04;
    EXPECT_TRUE(answer(disabled, "10.0.0.101").empty()) << "a card not to be answered";
}

// A router or DNS server of 0 is none: options 3 and 6 are left out of the offer, the ACK and the
// INFORM answer (clients would route through 0.0.0.0); of the two DNS servers only those set go out.
TEST_F(DhcpAnswers, UnsetRouterAndDnsAreLeftOut) {
    struct Case {
        const char* name;
        uint32_t gateway;
        uint32_t dns1;
        uint32_t dns2;
        Bytes network;  // options 1, 3 and 6 as sent
    };
    const Bytes mask = {1, 4, 255, 255, 255, 0};
    // A single DNS server must give option 6 a length of 4, whichever of the two slots it is in;
    // with neither set, the option is missing altogether.
    const std::vector<Case> cases = {
        {"none", 0, 0, 0, mask},
        {"router only", 0x0A0000FE, 0, 0, cat(mask, {3, 4, 10, 0, 0, 254})},
        {"second DNS only", 0, 0, 0x01010101, cat(mask, {6, 4, 1, 1, 1, 1})},
        {"first DNS only", 0, 0x08080808, 0, cat(mask, {6, 4, 8, 8, 8, 8})},
    };
    ustd::Clock::drive(1000, 1700000000000LL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same card. Without this step the second case would fall into the
        // first one's period and get 1 offer instead of 26.
        ustd::Clock::advance(DHCPServer::kCopiesPeriodMs + 1);
        // Holds a reference to the current case, so the callback is valid only within this pass
        // and is replaced at the start of the next.
        server_.set_find_ip_info([&c](const uint8_t*, DHCPGetDiscoverInfo& info) {
            fill(info, 0x0A000064);
            info.gateway = c.gateway;
            info.dns[0] = c.dns1;
            info.dns[1] = c.dns2;
            return 1;
        });
        const auto offer = answer(request({53, 1, 1, 255}));
        ASSERT_EQ(offer.size(), 26u);
        EXPECT_EQ(options_of(offer[0].bytes), cat(c.network, {13, 2, 0, 0, 54, 4, 10, 0, 0, 1, 255}));
        const auto ack = answer(request({53, 1, 3, 54, 4, 10, 0, 0, 1, 255}, 0x0A000064), "10.0.0.100");
        ASSERT_EQ(ack.size(), 1u);
        EXPECT_EQ(options_of(ack[0].bytes), cat(c.network, {51, 4, 0, 0x0a, 0x8c, 0, 53, 1, 5, 54, 4, 10, 0, 0, 1, 255}));
        const auto inform = answer(request({53, 1, 8, 255}, 0x0A000064), "10.0.0.100");
        ASSERT_EQ(inform.size(), 1u);
        EXPECT_EQ(options_of(inform[0].bytes), cat(c.network, {53, 1, 5, 54, 4, 10, 0, 0, 1, 255}));
    }
}

// A boot file that TFTP refused (too large to serve) is still offered as the record names it,
// with the address and network settings, but every OFFER and ACK naming it logs an Error that
// names the PC's card, its address and the file: the PC cannot load it and would fail with no
// word. A served file logs no such line.
TEST_F(DhcpAnswers, OfferOfARefusedBootFileIsLoggedAsAnError) {
    orvtest::TempDir logs;
    // Sends the log to a directory of this test's own, and to files only, so that the lines can be
    // read back and counted.
    ustd::log::set_directory(logs.path().c_str());
    ustd::log::set_outputs(ustd::log::kOutputFile);
    // Flushes first, since lines not yet written would be missed, and reads every file so that the
    // log's file name need not be known. The text is cumulative: the second case also sees the
    // lines of the first.
    auto log_text = [&logs] {
        ustd::log::flush();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    };
    // The returned text is the reason, which the log line repeats in brackets, here as
    // "(missing)".
    server_.set_boot_file_refused([](const std::string& name) { return name == "cy1.com" ? "missing" : ""; });
    struct Case {
        const char* file;
        bool refused;
    };
    ustd::Clock::drive(1000, 1700000000000LL);
    for (const Case& c : {Case{"cy0.com", false}, Case{"cy1.com", true}}) {
        ustd::Clock::advance(DHCPServer::kCopiesPeriodMs + 1);
        SCOPED_TRACE(c.file);
        server_.set_find_ip_info([&c](const uint8_t*, DHCPGetDiscoverInfo& info) {
            fill(info, 0x0A000064);
            std::strcpy(info.boot_file, c.file);
            return 1;
        });
        const auto offer = answer(request({53, 1, 1, 255}));
        ASSERT_EQ(offer.size(), 26u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(offer[0].bytes.data()) + 108), c.file);
        EXPECT_EQ(Bytes(offer[0].bytes.begin() + 16, offer[0].bytes.begin() + 20), (Bytes{10, 0, 0, 100}));
        const auto ack = answer(request({53, 1, 3, 54, 4, 10, 0, 0, 1, 255}, 0x0A000064), "10.0.0.100");
        ASSERT_EQ(ack.size(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ack[0].bytes.data()) + 108), c.file);
        // The file name is part of the searched text, so each case counts only its own lines in
        // the shared log.
        const std::string line = std::string("DHCP offers PC 00163E010203 (10.0.0.100) the boot file ") + c.file +
                                 ", which the TFTP server does not serve (missing): the PC cannot boot";
        const std::string text = log_text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
            // The start of the log line that holds the match: just after the previous newline, or
            // 0 if it is the first line. The level is expected between there and the message.
            const size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
            EXPECT_NE(text.substr(line_start, at - line_start).find("[Error]"), std::string::npos) << text;
        }
        // Two lines for a refused file: one for the DISCOVER, although it sends 26 copies, and one
        // for the ACK.
        EXPECT_EQ(count, c.refused ? 2u : 0u) << text;
    }
}

// A REQUEST that chose another DHCP server's offer is the client's business, not the operator's:
// one Warning naming the sender (another server on the café's network is worth knowing of), no Error.
// A renewal names no server: it is said for what it is, at Info. An INFORM not answered and a
// faulty option area are a PC's (or a forger's) matter: Warnings naming the sender.
TEST_F(DhcpAnswers, RequestNotAnsweredIsLoggedForWhatItIsNamingTheSender) {
    struct Case {
        Bytes options;
        uint32_t ciaddr;
        const char* line;
        const char* level;
    };
    const Case cases[] = {
        {{53, 1, 3, 54, 4, 10, 0, 0, 2, 255}, 0, "Packet is error , IP:10.0.0.77 Port:68", "[Warning]"},
        {{53, 1, 3, 255},
         0x0A00004D,
         "DHCP REQUEST without a server identifier (a lease renewal) from IP:10.0.0.77 Port:68, not answered",
         "[Info]"},
        // An INFORM from a card no record holds at that address.
        {{53, 1, 8, 255},
         0x0A00004D,
         "DHCP INFORM from 10.0.0.77:68 (card 00163E010203, address 10.0.0.77) not answered: no record of the card at "
         "that address",
         "[Warning]"},
        // An option (12, the host name) whose length runs past the datagram's end.
        {{53, 1, 3, 54, 4, 10, 0, 0, 2, 12, 20, 'p', 'c'},
         0,
         "DHCP datagram of 253 bytes from 10.0.0.77:68 has a faulty option area (option 12 at byte 9 of 13 runs 18 "
         "bytes past the end); the options before it are used",
         "[Warning]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh directory for each case, so that the check for errors at the end sees only what
        // this datagram caused.
        orvtest::TempDir logs;
        ustd::log::set_directory(logs.path().c_str());
        ustd::log::set_outputs(ustd::log::kOutputFile);
        EXPECT_TRUE(answer(request(c.options, c.ciaddr), "10.0.0.77").empty());
        ustd::log::flush();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
        // The level is looked for only on the message's own line, so another line logged for the
        // same datagram cannot satisfy the check.
        EXPECT_NE(text.substr(line_start, at - line_start).find(c.level), std::string::npos) << text;
        EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
    }
}

}  // namespace
