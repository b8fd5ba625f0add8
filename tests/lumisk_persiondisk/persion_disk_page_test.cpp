// The personal-disk page without widgets: rows, marks and deletions kept until OK, Cancel
// sending nothing, a push not bringing back a user pending deletion, OK's checks, and the
// parameter fields the page does not show sent back as the server gave them.
#include <gtest/gtest.h>

#include "persiondiskserver/CDlgPersionDiskModel.h"

using namespace cy::bv;

namespace {

struct RecordingLink : PdsPageLink {
    bool update_param_info(const PdsParamInfo& p) override {
        if (link_up) params.push_back(p);
        return link_up;
    }
    bool update_user_clear_type(const std::vector<PdsUserClearType>& u) override {
        if (link_up) marks.push_back(u);
        return link_up;
    }
    bool delete_user_info_list(const std::vector<std::string>& k) override {
        if (link_up) deletions.push_back(k);
        return link_up;
    }
    bool query_user_info() override {
        if (link_up) ++queries;
        return link_up;
    }
    bool link_up = true;  // false: no request leaves
    std::vector<PdsParamInfo> params;
    std::vector<std::vector<PdsUserClearType>> marks;
    std::vector<std::vector<std::string>> deletions;
    int queries = 0;
};

PdsUserInfo user(const std::string& key, const std::string& name, uint32_t never_clean) {
    PdsUserInfo u;
    u.user_name = key;  // the data model keys users by their user key
    u.text2 = name;
    u.clear_type = never_clean;
    u.value2 = 0xC0A80102;
    u.text4 = "1024";
    u.text5 = "512";
    return u;
}

class PdsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.set_pds_link_state(3);
        model.set_pds_user_list({user("k1", "one", 0), user("k2", "two", 1), user("k3", "three", 0)});
        PdsParamInfo p;
        p.values = {1, 'D', 2048, 1, 30, 77};
        p.text1 = "D:\\pds";
        p.text2 = "server text";
        model.set_pds_param_info(p);
        page.Open();
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const PdsPageRow& r : page.Rows()) out.push_back(r.user_key);
        return out;
    }
    DataMgr model;
    RecordingLink link;
    CDlgPersionDiskModel page{model, link};
};

}  // namespace

// Opening shows the users held and queries once; rows carry the key as tag and the marks.
TEST_F(PdsPageTest, open_shows_users_and_queries_once) {
    EXPECT_EQ(link.queries, 1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"k1", "k2", "k3"}));
    EXPECT_EQ(page.Rows()[1].cells[0], "two");
    EXPECT_EQ(page.Rows()[1].cells[3], "192.168.1.2");
    EXPECT_EQ(page.Rows()[1].cells[5], "永不清理");
    EXPECT_EQ(page.Rows()[0].cells[5], "");
    const PdsPageParams shown = page.ShowParams();
    EXPECT_TRUE(shown.enabled);
    EXPECT_EQ(shown.drive_letter, static_cast<uint32_t>('D'));
    EXPECT_EQ(shown.user_space_mb, 2048u);
    EXPECT_EQ(shown.clean_days, "30");
}

// Mark then unmark before OK sends clear type 0; delete two removes exactly their rows; a
// user marked and deleted is in both requests; word5 and text2 go back as received.
TEST_F(PdsPageTest, ok_sends_marks_deletions_and_params) {
    ASSERT_TRUE(page.Mark({"k1"}));
    page.RefreshRows();
    EXPECT_EQ(page.Rows()[0].cells[5], "永不清理");
    ASSERT_TRUE(page.Unmark({"k1"}));
    ASSERT_TRUE(page.Mark({"k3"}));
    ASSERT_TRUE(page.Delete({"k2", "k3"}));
    page.RefreshRows();
    EXPECT_EQ(keys(), (std::vector<std::string>{"k1"}));
    PdsPageParams params = page.ShowParams();
    params.clean_days = "45x";
    ASSERT_EQ(page.Ok(params), CDlgPersionDiskModel::OkResult::kClosed);
    ASSERT_EQ(link.params.size(), 1u);
    EXPECT_EQ(link.params[0].values[4], 45u);
    EXPECT_EQ(link.params[0].values[5], 77u);
    EXPECT_EQ(link.params[0].text2, "server text");
    ASSERT_EQ(link.marks.size(), 1u);
    ASSERT_EQ(link.marks[0].size(), 2u);
    EXPECT_EQ(link.marks[0][0].user_name, "k1");
    EXPECT_EQ(link.marks[0][0].clear_type, 0u);
    EXPECT_EQ(link.marks[0][1].user_name, "k3");
    EXPECT_EQ(link.deletions, (std::vector<std::vector<std::string>>{{"k2", "k3"}}));
    std::map<std::string, PdsUserInfo> users;
    model.get_pds_user_map(users);
    EXPECT_EQ(users.size(), 1u);
}

// OK with the link gone: the page stays (the not-connected text), nothing is stored and the
// marks and deletions stay pending, hidden rows included; the next OK with the link sends them.
TEST_F(PdsPageTest, ok_without_link_keeps_everything_pending) {
    ASSERT_TRUE(page.Mark({"k1"}));
    ASSERT_TRUE(page.Delete({"k2"}));
    PdsPageParams params = page.ShowParams();
    params.clean_days = "45";
    link.link_up = false;
    EXPECT_EQ(page.Ok(params), CDlgPersionDiskModel::OkResult::kNotConnected);
    EXPECT_EQ(page.Refresh(), CDlgPersionDiskModel::OkResult::kNotConnected);
    EXPECT_EQ(model.get_pds_param_info().values[4], 30u);
    PdsUserInfo u;
    ASSERT_TRUE(model.get_pds_user("k2", u));
    ASSERT_TRUE(model.get_pds_user("k1", u));
    EXPECT_EQ(u.clear_type, 0u);
    page.RefreshRows();
    EXPECT_EQ(keys(), (std::vector<std::string>{"k1", "k3"}));
    EXPECT_EQ(page.Rows()[0].cells[5], "永不清理");

    link.link_up = true;
    EXPECT_EQ(page.Ok(params), CDlgPersionDiskModel::OkResult::kClosed);
    EXPECT_EQ(model.get_pds_param_info().values[4], 45u);
    ASSERT_EQ(link.marks.size(), 1u);
    EXPECT_EQ(link.deletions, (std::vector<std::vector<std::string>>{{"k2"}}));
    EXPECT_FALSE(model.get_pds_user("k2", u));
}

// Cancel (dropping the page) sends nothing and leaves the data model as it was.
TEST_F(PdsPageTest, cancel_sends_nothing) {
    {
        CDlgPersionDiskModel other(model, link);
        other.Open();
        other.Mark({"k1"});
        other.Delete({"k2"});
    }
    EXPECT_TRUE(link.params.empty() && link.marks.empty() && link.deletions.empty());
    PdsUserInfo u;
    ASSERT_TRUE(model.get_pds_user("k2", u));
    ASSERT_TRUE(model.get_pds_user("k1", u));
    EXPECT_EQ(u.clear_type, 0u);
}

// A push of a user pending deletion does not bring its row back.
TEST_F(PdsPageTest, push_does_not_restore_pending_deletion) {
    page.Delete({"k2"});
    page.RefreshRows();
    model.set_pds_user_list({user("k2", "two again", 1), user("k4", "four", 0)});
    page.RefreshRows();
    EXPECT_EQ(keys(), (std::vector<std::string>{"k1", "k3", "k4"}));
}

TEST_F(PdsPageTest, menu_offers) {
    const PdsMenuOffer none = page.MenuFor({});
    EXPECT_TRUE(none.mark && none.unmark && !none.selection);
    const PdsMenuOffer marked = page.MenuFor({"k2"});
    EXPECT_TRUE(marked.unmark && !marked.mark && marked.selection);
    const PdsMenuOffer gone = page.MenuFor({"nobody"});
    EXPECT_TRUE(!gone.mark && !gone.unmark);
}

// OK refuses without a log-in and with a bad folder when enabled; a disabled page is not tested.
TEST_F(PdsPageTest, ok_refusals) {
    PdsPageParams params = page.ShowParams();
    model.set_pds_link_state(0);
    EXPECT_EQ(page.Ok(params), CDlgPersionDiskModel::OkResult::kNotConnected);
    model.set_pds_link_state(2);
    EXPECT_EQ(page.Ok(params), CDlgPersionDiskModel::OkResult::kLoginFailed);
    model.set_pds_link_state(3);
    const struct {
        const char* folder;
        bool enabled;
        CDlgPersionDiskModel::OkResult result;
    } cases[] = {
        {"", true, CDlgPersionDiskModel::OkResult::kFolderEmpty},
        {"D:\\pds\\data.img", true, CDlgPersionDiskModel::OkResult::kFolderMalformed},
        {"D:\\pds.r1\\data", true, CDlgPersionDiskModel::OkResult::kClosed},
        {"D:\\pds\\data.", true, CDlgPersionDiskModel::OkResult::kClosed},
        {"pds.img", true, CDlgPersionDiskModel::OkResult::kClosed},
        {"", false, CDlgPersionDiskModel::OkResult::kClosed},
    };
    for (const auto& c : cases) {
        params.server_dir = c.folder;
        params.enabled = c.enabled;
        EXPECT_EQ(page.Ok(params), c.result) << c.folder;
    }
    EXPECT_EQ(link.params.size(), 4u);
    EXPECT_STREQ(CDlgPersionDiskModel::MessageOf(CDlgPersionDiskModel::OkResult::kFolderEmpty),
                 "个人磁盘服务端存放目录不能为空，请填写！");
}

// A drive letter or size outside the lists keeps "Z" and 512 MB.
TEST_F(PdsPageTest, unknown_letter_and_size_keep_defaults) {
    PdsParamInfo p;
    p.values = {0, 'B', 3000, 0, 0, 0};
    model.set_pds_param_info(p);
    const PdsPageParams shown = page.ShowParams();
    EXPECT_EQ(shown.drive_letter, static_cast<uint32_t>('Z'));
    EXPECT_EQ(shown.user_space_mb, 512u);
}
