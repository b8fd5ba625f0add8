// Two real servers and the stand-in cloud with its NAT register and session servers: A holds the
// finished version, B downloads it. The package source names A to B only as a peer reachable
// through NAT traversal (node type 2) and names a dead block source, so B's every block comes
// over the peer session its NAT layer opens to A and punches through. B's tree ends equal to
// A's, and its download's last line counts bytes from UDP finished peers only.
#include <gtest/gtest.h>

#include "down/peer_servers_fixture.h"

namespace {

using namespace peer_servers;

constexpr uint32_t kBarA = 501;
constexpr uint32_t kBarB = 502;

class NatServersE2E : public PeerServersFixture {
protected:
    // A holds the package and is B's only finished peer, reachable through NAT traversal; both
    // run and have reported their NAT to the register server. B is not logged in yet.
    void start_pair() {
        a_ = &add_server("127.0.0.1", true, kBarA);
        b_ = &add_server("127.0.0.2", false, kBarB);
        ASSERT_FALSE(HasFailure());
        source_->set_peer_lists(0, {node(*a_, kBarA, 2)}, {});
        ASSERT_NO_FATAL_FAILURE(start(*a_));
        ASSERT_NO_FATAL_FAILURE(start(*b_));
        std::string ip;
        uint16_t port = 0;
        ASSERT_TRUE(
            eventually([&] { return reg_->bar_address(kBarA, ip, port) && reg_->bar_address(kBarB, ip, port); }, 20))
            << a_->log() << b_->log();
    }
    // B's download ended with A's tree, every block from UDP finished peers.
    void expect_downloaded_over_sessions() {
        ASSERT_TRUE(finished(*b_, 180)) << b_->log() << a_->log();
        expect_tree_equal(*a_, *b_);
        // Source, TCP finished, TCP downing, UDP finished, UDP downing (KiB).
        std::vector<uint32_t> kib;
        ASSERT_TRUE(eventually([&] { return b_->finish_kib(kib); }, 5)) << b_->log();
        EXPECT_EQ(kib, (std::vector<uint32_t>{0, 0, 0, kib[3], 0})) << b_->log();
        uint64_t total = 0;
        for (const auto& e : index_.entries) total += e.size();
        EXPECT_GE(kib[3], total >> 10);
    }
    Server* a_ = nullptr;
    Server* b_ = nullptr;
};

TEST_F(NatServersE2E, a_server_downloads_a_package_from_another_over_a_session_only) {
    ASSERT_NO_FATAL_FAILURE(start_pair());
    ASSERT_NO_FATAL_FAILURE(log_in(*b_, 0));
    ASSERT_NO_FATAL_FAILURE(start_update(*b_));
    // A session forms within seconds; a loaded machine may take longer over the blocks.
    ASSERT_NO_FATAL_FAILURE(expect_downloaded_over_sessions());
    // The session went through the stand-in servers: B asked for it, A was told.
    EXPECT_GE(reg_->count(pkt::net_p2p::kRequestSessionId), 1u);
}

// The register server's notice to A of B's first session is lost: that session never forms and
// B's NAT layer gives it up. B asks for a session to A again within seconds, not at its next query for
// the finished peers a minute later, and downloads over it.
TEST_F(NatServersE2E, a_session_that_does_not_form_is_asked_for_again_before_the_next_peer_list) {
    ASSERT_NO_FATAL_FAILURE(start_pair());
    reg_->lose_notices(1);
    ASSERT_NO_FATAL_FAILURE(log_in(*b_, 0));
    ASSERT_NO_FATAL_FAILURE(start_update(*b_));

    ASSERT_TRUE(eventually([&] { return reg_->count(pkt::net_p2p::kRequestSessionId) >= 1; }, 60)) << b_->log();
    const uint32_t lists = source_->finish_queries();
    ASSERT_TRUE(eventually([&] { return reg_->count(pkt::net_p2p::kRequestSessionId) >= 2; }, 180)) << b_->log();
    EXPECT_EQ(source_->finish_queries(), lists) << "the session was asked for again only with a new peer list";
    ASSERT_NO_FATAL_FAILURE(expect_downloaded_over_sessions());
}

}  // namespace
