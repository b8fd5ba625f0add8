// The kept list answers of the client agent service: the same frame while nothing changes, a new
// one, byte for byte what the encoder writes, after a change of the list, of a list it depends
// on, or of the stamp alone; and readers with a writer at once (run it under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bc/AgentListAnswers.h"
#include "bc/AgentContext.h"
#include "orvandel/temp_dir.h"
#include "sqlite/db_api.h"

namespace {

using cybs::client::AgentListAnswers;
namespace db = cy::dbdatacache;

// Each test gets its own database, a cache over it and its own answers. A test changes the cache,
// asks answers_ for a list, and checks two things: whether the frame is the one handed out before
// or another, and whether its bytes equal a frame encoded afresh from what the cache holds at that
// moment.
class ListAnswersTest : public ::testing::Test {
protected:
    static constexpr const char* kDb = "bc_list_answers_db";
    void SetUp() override {
        // The cache is given only the name kDb, not the file, so the database has to be registered
        // under that name first.
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, dir_.file("data.db")}));
        cache_ = std::make_unique<db::DbDataCache>(kDb, dir_.path());
        ASSERT_TRUE(cache_->init());
    }
    void TearDown() override {
        // The cache goes before the registry is cleared, so it does not outlive the entry it was
        // opened by.
        cache_.reset();
        cybs::db::DbRegistry::instance().clear();
    }

    // Putting an id that is already there replaces that package, which is how the tests rename
    // one. The default special type keeps the package in the answer; 10 keeps it out.
    void put_pkg(uint32_t id, const std::string& name, uint32_t specialtype = 1) {
        db::PkgInfo p;
        p.pkg_id = id;
        p.pkg_name = name;
        p.pkg_specialtype = specialtype;
        p.pkg_down_path = "E:\\games\\" + name;
        bool is_new = false;
        cache_->set_map_pkg_info(p, is_new);
    }

    // The frame around what the encoder writes for a packet.
    template <class Packet>
    static std::string frame_of(const Packet& packet) {
        std::vector<char> body;
        EXPECT_TRUE(pkt::bcbs::PacketIo::write(packet, body));
        std::string frame = {'\xF0', '\xF0', 0, 0};
        // The length goes high byte first: a body of 300 bytes gives 00 00 01 2C. It is written
        // twice, so with the four leading bytes the header is 12 bytes long.
        for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(body.size() >> shift));
        for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(body.size() >> shift));
        frame.append(body.data(), body.size());
        return frame;
    }

    std::string expected_pkg_list() {
        pkt::bcbs::Packet<pkt::bcbs::PkgInfoAck, pkt::bcbs::kPkgInfo | pkt::bcbs::kAckBit> ack;
        ack.data_stamp = cache_->get_data_time(7);
        for (const auto& p : *cache_->get_pkg_info_snapshot()) {
            if (p.pkg_specialtype != 10) ack.packages.push_back(cybs::client::make_pkg_item(p, true));
        }
        return frame_of(ack);
    }

    std::string expected_assoc() {
        pkt::bcbs::Packet<pkt::bcbs::MenuAssocPkgIdInfoAck, pkt::bcbs::kMenuAssocPkgIdInfo | pkt::bcbs::kAckBit> ack;
        ack.data_stamp = cache_->get_data_time(5);
        std::vector<db::MenuInfo> menus;
        cache_->get_menu_info_list(menus);
        // Walking the menus, not the associations, fixes the order of the entries and leaves out
        // those whose menu is not in the list.
        for (const auto& m : menus) {
            std::vector<db::MenuAssocPkgIdInfo> assoc;
            cache_->get_menu_assoc_pkg_list(m.menu_id, assoc);
            for (const auto& a : assoc) ack.associations.push_back(pkt::codec::U32x3{a.menu_id, a.pkg_id, a.reserved});
        }
        return frame_of(ack);
    }

    orvtest::TempDir dir_;
    std::unique_ptr<db::DbDataCache> cache_;
    AgentListAnswers answers_;
};

TEST_F(ListAnswersTest, kept_until_the_list_or_its_stamp_changes) {
    put_pkg(1, "one");
    put_pkg(2, "two", 10);  // never sent to agents
    put_pkg(3, "three");
    cache_->set_data_time_info(7, 40, false);

    const cs::SharedAnswer first = answers_.pkg_info(*cache_);
    ASSERT_TRUE(first.frame);
    // Three packages less the one of special type 10.
    EXPECT_EQ(first.items, 2u);
    EXPECT_EQ(*first.frame, expected_pkg_list());
    EXPECT_EQ(answers_.pkg_info(*cache_).frame, first.frame);  // the very same bytes

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes add up, since nothing is undone between them: after the erase, packages 3 and 4
    // are the ones still sent, so the play count is set on a package that is in the answer.
    const std::vector<Change> changes = {
        {"package renamed", [&] { put_pkg(3, "drei"); }},
        {"package added", [&] { put_pkg(4, "four"); }},
        {"package erased", [&] { cache_->erase_map_pkg_info(1); }},
        {"play count", [&] { cache_->set_pkg_globaldp(3, 12); }},
        {"stamp alone", [&] { cache_->set_data_time_info(7, 41, false); }},
    };
    // Holding the previous frame keeps its memory in use, so a new frame cannot land at the same
    // address and pass for the old one.
    cs::SharedFrame last = first.frame;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply();
        const cs::SharedFrame now = answers_.pkg_info(*cache_).frame;
        ASSERT_TRUE(now);
        EXPECT_NE(now, last);
        EXPECT_EQ(*now, expected_pkg_list());
        EXPECT_EQ(answers_.pkg_info(*cache_).frame, now);
        last = now;
    }
}

TEST_F(ListAnswersTest, associations_follow_the_menus_and_mini_menus_their_list) {
    db::MenuInfo a;
    a.menu_id = 1;
    a.menu_name = "a";
    db::MenuInfo b = a;
    b.menu_id = 2;
    b.menu_name = "b";
    ASSERT_TRUE(cache_->set_menu_info({a, b}));
    cache_->add_menu_assoc_pkg_id(db::MenuAssocPkgIdInfo{1, 100, 0});
    cache_->add_menu_assoc_pkg_id(db::MenuAssocPkgIdInfo{2, 200, 0});
    cache_->add_menu_assoc_pkg_id(db::MenuAssocPkgIdInfo{9, 900, 0});  // no such menu: left out
    const cs::SharedFrame before = answers_.menu_assoc(*cache_).frame;
    EXPECT_EQ(*before, expected_assoc());
    EXPECT_EQ(answers_.menu_assoc(*cache_).items, 2u);

    // Only the menu list changes: the associations of the removed menu go.
    ASSERT_TRUE(cache_->set_menu_info({b}));
    const cs::SharedFrame after = answers_.menu_assoc(*cache_).frame;
    EXPECT_NE(after, before);
    EXPECT_EQ(*after, expected_assoc());
    // Only the pair 2/200 is left, as menu 1 is gone and menu 9 never existed.
    EXPECT_EQ(answers_.menu_assoc(*cache_).items, 1u);

    const cs::SharedFrame menus = answers_.menu_info(*cache_).frame;
    EXPECT_EQ(answers_.menu_info(*cache_).frame, menus);
    const cs::SharedFrame mini = answers_.gong_ge_info(*cache_).frame;
    db::MiniMenuInfo m;
    m.resource_id = 5;
    cache_->add_mini_menu_info(m);
    EXPECT_NE(answers_.gong_ge_info(*cache_).frame, mini);
    EXPECT_EQ(answers_.gong_ge_info(*cache_).items, 1u);
    EXPECT_EQ(answers_.menu_info(*cache_).frame, menus);  // other lists keep theirs
}

// Four readers pull the answers while a writer changes the list and the stamp; every answer is
// whole, and once the writer is done the answer is the final list's.
TEST_F(ListAnswersTest, readers_and_a_writer_at_once) {
    // The writer renames these 200 ids and adds others but erases none, so an answer with fewer
    // than 200 items can only be a partial one.
    for (uint32_t i = 1; i <= 200; ++i) put_pkg(i, "p" + std::to_string(i));
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const cs::SharedAnswer got = answers_.pkg_info(*cache_);
                if (!got.frame || got.items < 200 || got.frame->size() < 12 + 16) ++broken;
                cache_->get_pkg_info_snapshot();
            }
        });
    }
    std::thread writer([&] {
        for (uint32_t round = 0; round < 300; ++round) {
            // Rounds 200 to 299 come back to ids 1 to 100, so package 1 ends as "w200" while
            // package 200 keeps "w199".
            put_pkg(1 + round % 200, "w" + std::to_string(round));
            if (round % 7 == 0) put_pkg(1000 + round, "new");
            if (round % 11 == 0) cache_->set_data_time_info(7, round, false);
        }
    });
    // The readers are stopped only after the writer has ended, so they keep reading through all
    // its changes.
    writer.join();
    done = true;
    // The readers use the cache, the answers and the counter by reference, so they must end before
    // the final checks and the teardown.
    for (auto& t : readers) t.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(*answers_.pkg_info(*cache_).frame, expected_pkg_list());
}

}  // namespace
