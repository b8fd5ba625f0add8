// The session stream's parts on their own: records cut into fragments, the send window's
// acknowledgements and resends, the receive window's order and acknowledgement trigger, and the
// record assembler's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "natp2p/P2pRecordAssembler.h"
#include "natp2p/P2pRecvWindow.h"
#include "natp2p/P2pSendBuffer.h"
#include "natp2p/P2pSendWindow.h"
#include "net/net_head.h"

namespace {

using namespace cybs::natp2p;

struct Sender {
    P2pSendBuffer buffer{131072};
    std::vector<FragmentPacket> sent;
    P2pSendWindow window{buffer, [this](const FragmentPacket& f) { sent.push_back(f); }, 32, 1400};
    void queue(uint32_t n, char fill = 'x') {
        std::vector<char> payload(n, fill);
        bool was_empty = false;
        ASSERT_TRUE(buffer.push_record(payload.data(), n, was_empty));
        if (was_empty) window.pump();
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> out;
        for (const auto& f : sent) out.push_back(f.sequence);
        return out;
    }
};

TEST(P2pStream, packet_of_5000_bytes_leaves_as_four_fragments) {
    Sender s;
    s.queue(5000);
    ASSERT_EQ(s.sent.size(), 4u);
    const std::vector<size_t> sizes{1400, 1400, 1400, 812};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.sent[i].sequence, i + 1);
        EXPECT_EQ(s.sent[i].data.size(), sizes[i]);
        EXPECT_EQ(s.sent[i].checksum,
                  cy::net::crc32(s.sent[i].data.data(), static_cast<uint32_t>(s.sent[i].data.size())));
    }
    // The record head: 0xFDFD, 0, then the length twice in network order.
    const unsigned char head[12] = {0xFD, 0xFD, 0, 0, 0, 0, 0x13, 0x88, 0, 0, 0x13, 0x88};
    EXPECT_EQ(std::memcmp(s.sent[0].data.data(), head, 12), 0);
}

TEST(P2pStream, waiting_records_are_cut_as_one_stream) {
    P2pSendBuffer buffer(131072);
    bool was_empty = false;
    std::vector<char> a(1000, 'a'), b(1000, 'b');
    ASSERT_TRUE(buffer.push_record(a.data(), 1000, was_empty));
    EXPECT_TRUE(was_empty);
    ASSERT_TRUE(buffer.push_record(b.data(), 1000, was_empty));
    EXPECT_FALSE(was_empty);
    std::vector<char> out;
    ASSERT_EQ(buffer.take(1400, out), 1400u);
    EXPECT_EQ(out[1011], 'a');  // the first record ends inside this fragment ...
    EXPECT_EQ(static_cast<unsigned char>(out[1012]), 0xFD);  // ... and the second begins
    EXPECT_EQ(buffer.pending(), 2024u - 1400u);
}

TEST(P2pStream, buffer_refuses_past_its_limit_after_one_crossing_record) {
    P2pSendBuffer buffer(131072);
    std::vector<char> payload(60000, 'p');
    bool was_empty = false;
    EXPECT_TRUE(buffer.push_record(payload.data(), 60000, was_empty));
    EXPECT_TRUE(buffer.push_record(payload.data(), 60000, was_empty));
    EXPECT_TRUE(buffer.push_record(payload.data(), 60000, was_empty));  // crosses the limit
    EXPECT_FALSE(buffer.push_record(payload.data(), 60000, was_empty));
}

TEST(P2pStream, thirty_three_in_flight_then_acknowledgements_free_the_window) {
    Sender s;
    for (int i = 0; i < 40; ++i) s.queue(1388);  // one fragment per record
    EXPECT_EQ(s.window.in_flight(), 33u);
    EXPECT_EQ(s.sent.size(), 33u);
    EXPECT_TRUE(s.window.on_ack(17));
    EXPECT_EQ(s.window.first_in_flight(), 18u);
    EXPECT_EQ(s.sent.size(), 40u);  // all that was left, within the window
    EXPECT_FALSE(s.window.on_ack(41));  // never sent: stale
    EXPECT_EQ(s.window.stale_count(), 1u);
}

// Stale acknowledgements with an empty list: one is tolerated, then each resends the first in
// flight; the 16th resend sends every fragment in flight.
TEST(P2pStream, resend_first_fifteen_times_then_all) {
    Sender s;
    for (int i = 0; i < 5; ++i) s.queue(1388);
    ASSERT_EQ(s.sent.size(), 5u);
    ASSERT_TRUE(s.window.on_ack(2));  // 3, 4, 5 in flight
    const size_t base = s.sent.size();
    EXPECT_FALSE(s.window.on_ack(1));
    s.window.on_nack({});
    EXPECT_EQ(s.sent.size(), base);  // the first stale one is tolerated
    for (uint32_t round = 1; round <= 16; ++round) {
        const size_t before = s.sent.size();
        EXPECT_FALSE(s.window.on_ack(1));
        EXPECT_FALSE(s.window.on_ack(1));
        s.window.on_nack({});
        if (round < 16) {
            ASSERT_EQ(s.sent.size(), before + 1) << round;
            EXPECT_EQ(s.sent.back().sequence, 3u);
        } else {
            ASSERT_EQ(s.sent.size(), before + 3) << round;
            EXPECT_EQ(s.window.resend_first_count(), 0u);
        }
    }
    // A listed number in flight is resent; one not in flight is not.
    const size_t before = s.sent.size();
    s.window.on_ack(1);
    s.window.on_ack(1);
    s.window.on_nack({4, 9});
    ASSERT_EQ(s.sent.size(), before + 1);
    EXPECT_EQ(s.sent.back().sequence, 4u);
}

// The first fragment lost (or not sent while the peer's address was unknown): the peer keeps
// acknowledging 0, which is stale like any other acknowledgement, so the first is sent again.
TEST(P2pStream, acknowledgements_of_zero_bring_back_a_lost_first_fragment) {
    Sender s;
    s.queue(3000);  // fragments 1 to 3 in flight
    ASSERT_EQ(s.sent.size(), 3u);
    EXPECT_FALSE(s.window.on_ack(0));
    s.window.on_nack({});
    EXPECT_EQ(s.sent.size(), 3u);  // one stale acknowledgement is tolerated
    EXPECT_FALSE(s.window.on_ack(0));
    s.window.on_nack({});
    ASSERT_EQ(s.sent.size(), 4u);
    EXPECT_EQ(s.sent.back().sequence, 1u);
    EXPECT_EQ(s.window.in_flight(), 3u);
    // With nothing in flight an acknowledgement of 0 is an ordinary one.
    ASSERT_TRUE(s.window.on_ack(3));
    EXPECT_TRUE(s.window.on_ack(0));
    EXPECT_EQ(s.window.stale_count(), 0u);
}

FragmentPtr fragment(uint32_t number, std::string data = "d") {
    auto f = std::make_shared<FragmentPacket>();
    f->sequence = number;
    f->data.assign(data.begin(), data.end());
    f->checksum = cy::net::crc32(f->data.data(), static_cast<uint32_t>(f->data.size()));
    return f;
}

TEST(P2pStream, receive_window_orders_refuses_duplicates_and_bounds_what_it_holds) {
    P2pRecvWindow window(16, 256);
    bool ack = false;
    EXPECT_EQ(window.accept(fragment(2), ack), P2pRecvWindow::Accept::kAccepted);
    EXPECT_EQ(window.acked(), 0u);
    EXPECT_EQ(window.pop_ready(), nullptr);  // held until 1 arrives
    EXPECT_EQ(window.accept(fragment(4), ack), P2pRecvWindow::Accept::kAccepted);
    EXPECT_EQ(window.resend_list(), std::vector<uint32_t>{3});
    EXPECT_EQ(window.accept(fragment(1), ack), P2pRecvWindow::Accept::kAccepted);
    EXPECT_EQ(window.acked(), 2u);
    EXPECT_EQ(window.pop_ready()->sequence, 1u);
    EXPECT_EQ(window.pop_ready()->sequence, 2u);
    EXPECT_EQ(window.pop_ready(), nullptr);
    EXPECT_EQ(window.accept(fragment(2), ack), P2pRecvWindow::Accept::kDuplicate);
    EXPECT_EQ(window.accept(fragment(2 + 257), ack), P2pRecvWindow::Accept::kTooFarAhead);
    EXPECT_EQ(window.accept(fragment(2 + 256), ack), P2pRecvWindow::Accept::kAccepted);
    EXPECT_EQ(window.held(), 2u);
}

TEST(P2pStream, seventeenth_accepted_fragment_asks_for_an_acknowledgement) {
    P2pRecvWindow window(16, 256);
    for (uint32_t n = 1; n <= 34; ++n) {
        bool ack = false;
        window.accept(fragment(n), ack);
        EXPECT_EQ(ack, n == 17 || n == 34) << n;
    }
}

std::vector<char> record(uint16_t mark, uint32_t n1, uint32_t n2, const std::string& payload) {
    std::vector<char> out(12);
    out[0] = static_cast<char>(mark >> 8);
    out[1] = static_cast<char>(mark);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<char>(n1 >> (24 - 8 * i));
        out[8 + i] = static_cast<char>(n2 >> (24 - 8 * i));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(P2pStream, assembler_drops_bad_heads_whole) {
    struct Row {
        const char* name;
        uint16_t mark;
        uint32_t length;
        bool kept;
    };
    const Row rows[] = {
        {"good", 0xFDFD, 5, true},
        {"other mark", 0xF0F0, 5, false},
        {"length 0", 0xFDFD, 0, false},
        {"64 MiB", 0xFDFD, 67108864, false},
        {"over the largest record", 0xFDFD, 65537, false},
        {"largest record", 0xFDFD, 65536, true},
    };
    for (const Row& row : rows) {
        P2pRecordAssembler assembler(65536);
        std::vector<std::string> got;
        auto sink = [&](const char* p, uint32_t n) { got.emplace_back(p, n); };
        std::vector<char> bytes = record(row.mark, row.length, row.length, "");
        if (row.kept) bytes.resize(bytes.size() + row.length, 'z');
        const std::vector<char> next = record(0xFDFD, 3, 3, "abc");
        bytes.insert(bytes.end(), next.begin(), next.end());
        for (char c : bytes) assembler.feed(&c, 1, sink);  // byte by byte: heads across calls
        ASSERT_EQ(got.size(), row.kept ? 2u : 1u) << row.name;
        EXPECT_EQ(got.back(), "abc") << row.name;
        EXPECT_EQ(assembler.holding(), 0u) << row.name;
    }
}

}  // namespace
