// Three real servers and the stand-in cloud: A (127.0.0.1) holds the finished version; B (.2) and
// C (.3) download it at the same time. The package source names A to both as a peer that holds
// the finished version, B and C to each other as peers that download the same version (so each
// links to the other at the same moment: the lists are answered together once both asked), and
// the block source it names is dead. C holds the files f0 to f3 already, B the files f4 to f7,
// and only A holds f8. Both trees end equal to A's, and each download's last line counts bytes
// from the finished and from the downing peer. Which source serves a block is never left to who
// is faster: while A is stopped (SIGSTOP) only the downing peer can serve, and while C is stopped
// only A can serve B; C takes f8 from A once B, finished, serves no downing peer any more. A
// stand-in peer whose block set has the wrong count is dropped by B while the downloads go on.
#include <gtest/gtest.h>

#include "down/peer_servers_fixture.h"
#include "peers/downing_peer_standin.h"
#include "peers/local_block_source.h"

namespace {

using namespace peer_servers;

class DownServersE2E : public PeerServersFixture {};

TEST_F(DownServersE2E, two_servers_download_from_a_finished_server_and_from_each_other) {
    Server& a = add_server("127.0.0.1", true);
    Server& b = add_server("127.0.0.2", false);
    Server& c = add_server("127.0.0.3", false);
    ASSERT_FALSE(HasFailure());
    // C holds the files f0 to f3, B the files f4 to f7, both byte for byte; f8 only A.
    auto rel = [](int i) { return "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"; };
    for (int i = 0; i < 8; ++i) {
        down_test::write_file((i >= 4 ? b : c).tree() + rel(i), down_test::read_file(src_ + rel(i)));
    }
    // A tree holds the files [from, to) as A does (a file is renamed in once it is whole).
    auto holds = [&](Server& s, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (down_test::read_file(s.tree() + rel(i)) != down_test::read_file(src_ + rel(i))) return false;
        }
        return true;
    };

    peers::DowningPeerStandin bad(peers::LocalBlockSource(src_, index_));
    peers::DowningPeerStandin::Behaviour wrong;
    wrong.claimed_count = static_cast<int64_t>(index_.blocks.size()) + 3;
    const uint16_t bad_port = bad.listen_peer(wrong, "127.0.0.4");
    ASSERT_NE(bad_port, 0);
    pkt::lsssbs::P2pPeerNode bad_node;
    bad_node.node_type = pkt::lsssbs::kNodeTestPassed;
    bad_node.external_address = 0x7F000004;
    bad_node.external_port = bad_port;
    bad_node.bar_id = 404;

    const auto holder = node(a, 101, pkt::lsssbs::kNodeTestPassed);
    source_->set_peer_lists(0, {holder}, {node(c, 103, pkt::lsssbs::kNodeTestPassed), bad_node});
    source_->set_peer_lists(1, {holder}, {node(b, 102, pkt::lsssbs::kNodeTestPassed)});

    // Both downloads reach their block phase before either hears of the other: they link to each
    // other at one moment.
    source_->hold_peer_lists_until(2);
    for (Server* s : {&a, &b, &c}) {
        ASSERT_NO_FATAL_FAILURE(start(*s));
    }
    // A answers nothing until B and C have taken from each other all they can.
    ASSERT_NO_FATAL_FAILURE(freeze(a));
    ASSERT_NO_FATAL_FAILURE(log_in(b, 0));
    ASSERT_NO_FATAL_FAILURE(log_in(c, 1));
    ASSERT_NO_FATAL_FAILURE(start_update(b));
    ASSERT_NO_FATAL_FAILURE(start_update(c));
    ASSERT_TRUE(eventually([&] { return holds(b, 0, 4) && holds(c, 4, 8); }, 60)) << b.log() << c.log();

    // f8 comes to B from A alone: C is stopped.
    ASSERT_NO_FATAL_FAILURE(freeze(c));
    ASSERT_NO_FATAL_FAILURE(thaw(a));
    ASSERT_TRUE(finished(b, 60)) << b.log();
    // And to C from A alone: B has finished and serves no downing peer.
    ASSERT_NO_FATAL_FAILURE(thaw(c));
    ASSERT_TRUE(finished(c, 60)) << c.log();
    expect_tree_equal(a, b);
    expect_tree_equal(a, c);

    // Source, TCP finished, TCP downing, UDP finished, UDP downing (KiB).
    for (Server* s : {&b, &c}) {
        std::vector<uint32_t> kib;
        ASSERT_TRUE(eventually([&] { return s->finish_kib(kib); }, 5)) << s->log();
        EXPECT_EQ(kib[0], 0u) << s->ip;
        EXPECT_GT(kib[1], 0u) << s->ip;
        EXPECT_GT(kib[2], 0u) << s->ip << "\n" << b.log() << c.log();
    }
    // The stand-in with the wrong block count was linked, sent its set and was dropped.
    EXPECT_TRUE(eventually([&] { return bad.counters(0).closed >= 1; }, 5));
    EXPECT_GE(bad.counters(0).binds, 1u);
    EXPECT_EQ(bad.counters(0).served, 0u);
    bad.stop();
}

}  // namespace
