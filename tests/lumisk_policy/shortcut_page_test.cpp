// The desktop-shortcut page without widgets: the group entries, rows in position order,
// removal from one group only with an immediate save, moves saved once 5 s after the last one
// on driven timers, the template taken over (kept or overwritten) and the super-administrator
// option sent with the barclient list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "datamgr/DataMgr.h"
#include "orvandel/temp_dir.h"
#include "policy/DesktopShortcutPage.h"
#include "policy_fakes.h"

namespace lumisk::policy {
namespace {

using lumisk_test::shortcut_item;

class ShortcutPage : public ::testing::Test {
protected:
    void SetUp() override {
        model_.shortcut_store().rebuild({shortcut_item(1, "QQ", {{"A", 2}, {kTemplateKey, 1}}),
                                         shortcut_item(2, "WeChat", {{"A", 1}, {"B", 1}}),
                                         shortcut_item(3, "Steam", {{"A", 3}, {kTemplateKey, 2}}),
                                         shortcut_item(4, "Tool", {{kTemplateKey, 3}})});
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const ShortcutRow& r : page_.Rows()) out.push_back(r.id);
        return out;
    }
    std::vector<uint32_t> ids_of(const std::string& group) { return lumisk_test::group_shortcut_ids(model_, group); }
    cy::bv::DataMgr model_;
    lumisk_test::RecordedPolicyRequests requests_;
    lumisk_test::DrivenTimers timers_;
    DesktopShortcutPage page_{model_, requests_, timers_};
};

TEST(ShortcutGroups, EntriesAndKeys) {
    const auto none = shortcut_group_entries({});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0].text, "所有分组");
    EXPECT_EQ(none[0].key(), kAllGroupsKey);
    EXPECT_EQ(none[1].text, "<---模板配置--->");
    EXPECT_EQ(none[1].key(), kTemplateKey);
    const auto two = shortcut_group_entries({"网吧区", "包厢"});
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[2].key(), "包厢");
    EXPECT_EQ(two[2].data, 3u);
}

TEST_F(ShortcutPage, RowsRemoveAndMoves) {
    page_.SelectGroup("A");
    EXPECT_EQ(ids(), (std::vector<uint32_t>{2, 1, 3}));
    page_.Remove({2});
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ids_of("B"), std::vector<uint32_t>{2});  // other groups keep it
    ASSERT_EQ(requests_.shortcuts.size(), 1u);       // saved at once
    EXPECT_EQ(requests_.shortcuts[0].size(), 4u);    // the whole store
    EXPECT_FALSE(page_.Move(1, true));  // the first row cannot go up
    EXPECT_FALSE(page_.Move(3, false));  // the last cannot go down
    EXPECT_TRUE(page_.Move(3, true));
    EXPECT_TRUE(page_.Move(3, false));
    EXPECT_TRUE(page_.Move(3, true));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(requests_.shortcuts.size(), 1u);  // nothing yet: one save 5 s after the last move
    EXPECT_EQ(timers_.running.at(DesktopShortcutPage::kSaveTimer), 5000);
    page_.OnTimer(DesktopShortcutPage::kSaveTimer);
    EXPECT_EQ(requests_.shortcuts.size(), 2u);
    EXPECT_TRUE(timers_.running.empty());
    EXPECT_EQ(requests_.options.size(), 2u);
    EXPECT_EQ(requests_.options.back().size(), 1u);
    EXPECT_EQ(requests_.options.back()[0].value, "0");
}

TEST_F(ShortcutPage, TemplateKeptOrOverwritten) {
    page_.SelectGroup("B");
    ASSERT_TRUE(page_.UseTemplate(DesktopShortcutPage::TemplateChoice::kKeep, false));
    // WeChat keeps 1; the new ones in id order, each at its template place or else at the end.
    EXPECT_EQ(ids(), (std::vector<uint32_t>{2, 1, 3, 4}));
    page_.SelectGroup("A");
    ASSERT_TRUE(page_.UseTemplate(DesktopShortcutPage::TemplateChoice::kOverwrite, false));
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_TRUE(requests_.shortcuts.empty());  // the next save sends it
    // An empty template changes nothing unless the operator confirms; then it empties the group.
    model_.shortcut_store().set_group_items(kTemplateKey, {});
    EXPECT_FALSE(page_.UseTemplate(DesktopShortcutPage::TemplateChoice::kOverwrite, false));
    EXPECT_EQ(ids().size(), 3u);
    EXPECT_TRUE(page_.UseTemplate(DesktopShortcutPage::TemplateChoice::kOverwrite, true));
    EXPECT_TRUE(ids().empty());
}

TEST_F(ShortcutPage, SuperAdminOptionReadAndSaved) {
    model_.set_barclient_param(kSuperAdminShowKey, "1");
    DesktopShortcutPage page(model_, requests_, timers_);
    EXPECT_TRUE(page.superadmin_show());
    page.set_superadmin_show(false);
    ASSERT_TRUE(page.Save());
    std::string value;
    ASSERT_TRUE(model_.get_barclient_param(kSuperAdminShowKey, value));
    EXPECT_EQ(value, "0");
}

// A server's list that comes while a removal has not left is kept aside (the send is offered);
// leaving the page without sending takes it. Once the edits left, a server's list is taken.
TEST_F(ShortcutPage, ServerListKeptAsideForUnsentEdits) {
    const auto server_list = [] {
        return std::vector<pkt::bsbv::DeskTopShortCutItem>{shortcut_item(1, "QQ", {{"A", 1}}),
                                                           shortcut_item(2, "WeChat", {{"A", 2}}),
                                                           shortcut_item(5, "New", {{"A", 3}})};
    };
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    model_.set_connection_state(cy::bv::DataMgr::kLoggedIn);
    page_.SelectGroup("A");
    requests_.link_up = false;
    page_.Remove({2});
    EXPECT_FALSE(page_.SendOffer());
    EXPECT_FALSE(store.take_server_list(server_list()));
    page_.Refresh();
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(page_.SendOffer());
    page_.DropEdits();
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 5}));
    EXPECT_FALSE(page_.SendOffer());

    page_.Remove({5});
    EXPECT_FALSE(store.take_server_list(server_list()));
    requests_.link_up = true;
    ASSERT_TRUE(page_.Save());
    EXPECT_FALSE(page_.SendOffer());
    EXPECT_TRUE(store.take_server_list(server_list()));
    page_.Refresh();
    EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 5}));
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server reads a shortcut's icon as soon as the list holding it arrives (and hands it to the
// secondaries then), so a staged icon is in its place as the list leaves; a list that cannot
// leave leaves the server's icon as it was and the new one staged for the next try.
TEST_F(ShortcutPage, staged_icon_is_in_place_as_the_list_leaves_and_back_when_it_cannot) {
    orvtest::TempDir dir;
    const std::string own = dir.path() + "/1.ico";
    const std::string staged = own + ".staged";
    std::ofstream(own) << "server's";
    std::ofstream(staged) << "picked";
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    store.replace_file_once_sent(1, own, staged);
    std::string seen_on_the_wire;
    requests_.on_shortcuts = [&] { seen_on_the_wire = bytes_of(own); };

    requests_.link_up = false;
    EXPECT_FALSE(page_.Save());
    EXPECT_EQ(bytes_of(own), "server's");
    EXPECT_EQ(bytes_of(staged), "picked");
    EXPECT_FALSE(std::filesystem::exists(cy::bv::DeskTopShortCutStore::set_aside_path(own)));

    requests_.link_up = true;
    ASSERT_TRUE(page_.Save());
    EXPECT_EQ(seen_on_the_wire, "picked");
    EXPECT_EQ(bytes_of(own), "picked");
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(cy::bv::DeskTopShortCutStore::set_aside_path(own)));
    EXPECT_TRUE(store.files_owed().empty());
}

// A new shortcut has no icon of the server's yet: the staged one is placed, and taken back alone.
TEST_F(ShortcutPage, staged_icon_of_a_new_shortcut_is_taken_back_whole) {
    orvtest::TempDir dir;
    const std::string own = dir.path() + "/9.ico";
    std::ofstream(own + ".staged") << "picked";
    model_.shortcut_store().rebuild({shortcut_item(1, "QQ", {{"A", 1}}), shortcut_item(9, "New", {{"A", 2}})});
    model_.shortcut_store().replace_file_once_sent(9, own, own + ".staged");
    bool in_place = false;
    requests_.on_shortcuts = [&] { in_place = std::filesystem::exists(own); };
    requests_.link_up = false;
    EXPECT_FALSE(page_.Save());
    EXPECT_TRUE(in_place);
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(bytes_of(own + ".staged"), "picked");
}

// The server's list can come back (on the connection's thread) before the page has marked its
// list sent: a deleted item's icon goes with a list that shows the item gone whenever it comes,
// and a later save's staged icon replaces an earlier one the store owes (which goes).
TEST_F(ShortcutPage, icons_follow_a_list_the_server_answers_before_the_send_returns) {
    orvtest::TempDir dir;
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    const std::string deleted = dir.path() + "/4.ico";
    const std::string own = dir.path() + "/1.ico";
    std::ofstream(deleted) << "server's";
    std::ofstream(own) << "server's";
    std::ofstream(own + ".1-1.staged") << "first save";
    std::ofstream(own + ".1-2.staged") << "second save";
    store.delete_item(4);
    store.remove_from_all_groups(4);
    store.remove_file_once_sent(4, deleted);
    store.replace_file_once_sent(1, own, own + ".1-1.staged");
    store.replace_file_once_sent(1, own, own + ".1-2.staged");
    EXPECT_FALSE(std::filesystem::exists(own + ".1-1.staged"));
    EXPECT_EQ(store.staged_file(own), own + ".1-2.staged");
    requests_.on_shortcuts = [&] {
        std::vector<pkt::bsbv::DeskTopShortCutItem> answer;
        store.export_items(answer);
        EXPECT_TRUE(std::filesystem::exists(deleted));
        static_cast<void>(store.take_server_list(answer));
        EXPECT_FALSE(std::filesystem::exists(deleted));
    };
    ASSERT_TRUE(page_.Save());
    EXPECT_EQ(bytes_of(own), "second save");
    EXPECT_FALSE(std::filesystem::exists(deleted));
    EXPECT_TRUE(store.files_owed().empty());
}

// An answer that overtakes the send and still lists the deleted item (the server kept its stored
// list): the store takes it, and the item's icon stays, its removal owed until a list of the
// server's shows the item gone.
TEST_F(ShortcutPage, a_refusing_answer_that_overtakes_the_send_is_what_the_store_keeps) {
    orvtest::TempDir dir;
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    std::vector<pkt::bsbv::DeskTopShortCutItem> stored;
    store.export_items(stored);
    const std::string deleted = dir.path() + "/4.ico";
    std::ofstream(deleted) << "server's";
    store.delete_item(4);
    store.remove_from_all_groups(4);
    store.remove_file_once_sent(4, deleted);
    requests_.on_shortcuts = [&] { static_cast<void>(store.take_server_list(stored)); };
    ASSERT_TRUE(page_.Save());
    cy::bv::ShortCutItem item;
    EXPECT_TRUE(store.get_item(4, item));
    EXPECT_FALSE(store.has_edits());
    EXPECT_TRUE(std::filesystem::exists(deleted));
    ASSERT_EQ(store.files_owed().size(), 1u);
    std::vector<pkt::bsbv::DeskTopShortCutItem> without;
    for (const auto& listed : stored) {
        if (listed.shortcut_id != 4) without.push_back(listed);
    }
    static_cast<void>(store.take_server_list(without));
    EXPECT_FALSE(std::filesystem::exists(deleted));
    EXPECT_TRUE(store.files_owed().empty());
}

}  // namespace
}  // namespace lumisk::policy
