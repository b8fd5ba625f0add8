// The personal-disk page's window: mark, unmark and delete flows through the selection and
// the menu, Cancel sending nothing, OK's folder check, the folder picker; a screenshot as artifact.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>

#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "common/ServerDrivePaths.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "msg/notify_ids.h"
#include "persiondiskserver/CDlgPersionDisk.h"
#include "platform/drive_map.h"

using namespace cy::bv;

namespace {

struct RecordingLink : PdsPageLink {
    bool update_param_info(const PdsParamInfo&) override {
        ++params;
        return true;
    }
    bool update_user_clear_type(const std::vector<PdsUserClearType>& u) override {
        marks = u;
        return true;
    }
    bool delete_user_info_list(const std::vector<std::string>& k) override {
        deletions = k;
        return true;
    }
    bool query_user_info() override {
        ++queries;
        return true;
    }
    int params = 0, queries = 0;
    std::vector<PdsUserClearType> marks;
    std::vector<std::string> deletions;
};

PdsUserInfo user(const std::string& key, const std::string& name, uint32_t never_clean) {
    PdsUserInfo u;
    u.user_name = key;
    u.text2 = name;
    u.clear_type = never_clean;
    u.value2 = 0xC0A80102;
    u.value3 = 1400000000;
    u.text4 = "2048";
    u.text5 = "1000";
    return u;
}

void select(CDlgPersionDisk& page, std::vector<int> rows) {
    page.List().clearSelection();
    for (int r : rows)
        page.List().selectionModel()->select(page.List().model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The server's drive map with drive D in root/D.
std::unique_ptr<platform::DriveMap> drive_d_below(const std::string& root) {
    {
        std::ofstream ini(root + "/orvandel.ini");
        ini << "[Drives]\nD=" << root << "/D\n";
    }
    return std::make_unique<platform::DriveMap>(root, root + "/orvandel.ini");
}

// The parameters the page shows, with the server's folder (GBK).
void show_pds_folder(DataMgr& model, const std::string& folder) {
    model.set_pds_link_state(3);
    PdsParamInfo p;
    p.values = {1, 'P', 1024, 1, 30, 0};
    p.text1 = folder;
    model.set_pds_param_info(p);
}

}  // namespace

TEST(PersionDiskPage, mark_delete_ok_and_cancel) {
    DataMgr model;
    model.set_pds_link_state(3);
    model.set_pds_user_list({user("k1", "张三", 0), user("k2", "李四", 1), user("k3", "王五", 0)});
    PdsParamInfo p;
    p.values = {1, 'P', 1024, 1, 30, 0};
    p.text1 = "D:\\pds";
    model.set_pds_param_info(p);
    RecordingLink link;
    std::vector<std::string> boxes;
    int asked = 0;
    {
        CDlgPersionDisk page(model, link, [&](const std::string&, const std::string& t) { boxes.push_back(t); },
                             [&](const std::string&, const std::string&) { return ++asked, true; });
        EXPECT_EQ(link.queries, 1);
        ASSERT_EQ(page.List().items().GetItemCount(), 3);
        select(page, {0});
        page.OnMark();
        EXPECT_EQ(page.List().items().GetItemText(0, 5), "永不清理");
        select(page, {1, 2});
        auto menu = page.BuildContextMenu();
        int offers = 0;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isEnabled()) ++offers;
        EXPECT_EQ(offers, 4);  // mark, unmark, delete, refresh
        page.OnDelete();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(page.List().items().GetItemCount(), 1);
        page.show();
        lumisk_test::SaveScreenshot(page, QStringLiteral("personal_disk_page"));
        page.reject();  // Cancel
    }
    EXPECT_EQ(link.params, 0);
    EXPECT_TRUE(link.marks.empty() && link.deletions.empty());

    CDlgPersionDisk page(model, link, [&](const std::string&, const std::string& t) { boxes.push_back(t); },
                         [](const std::string&, const std::string&) { return true; });
    select(page, {1});
    page.OnDelete();
    page.Folder().setText(QStringLiteral("D:\\pds\\disk.img"));
    page.accept();
    EXPECT_EQ(boxes.back(), "个人磁盘服务端存放目录格式不正确，请重新填写！");
    EXPECT_EQ(link.params, 0);
    page.Folder().setText(QStringLiteral("D:\\pds"));
    page.accept();
    EXPECT_EQ(link.params, 1);
    EXPECT_EQ(link.deletions, (std::vector<std::string>{"k2"}));
}

// A pasted folder holding a character GBK has no form for: OK names the box and the character,
// sends neither the parameters nor the marks, and the page stays with the text as typed.
TEST(PersionDiskPage, ok_refuses_a_folder_gbk_cannot_hold) {
    const struct {
        const char* what;
        QString typed;
        const char* message;
    } cases[] = {
        {"a no-break space", QString::fromUtf16(u"D:\\pds\u00A0"), "个人磁盘服务端存放目录含有无法保存的字符（U+00A0），请修改！"},
        {"a Spanish name", QString::fromUtf16(u"D:\\Mu\u00F1oz"), "个人磁盘服务端存放目录含有无法保存的字符（U+00F1），请修改！"},
        {"an emoji", QString::fromUtf16(u"D:\\\U0001F4BE"), "个人磁盘服务端存放目录含有无法保存的字符（U+1F4BE），请修改！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataMgr model;
        model.set_pds_user_list({user("k1", "张三", 0), user("k2", "李四", 1)});
        show_pds_folder(model, "D:\\pds");
        RecordingLink link;
        std::vector<std::string> boxes;
        CDlgPersionDisk page(model, link, [&](const std::string&, const std::string& t) { boxes.push_back(t); },
                             [](const std::string&, const std::string&) { return true; });
        page.show();
        select(page, {0});
        page.OnMark();
        page.Folder().setText(c.typed);
        page.accept();
        EXPECT_EQ(boxes, std::vector<std::string>{c.message});
        EXPECT_EQ(link.params, 0);
        EXPECT_TRUE(link.marks.empty());
        EXPECT_TRUE(page.isVisible());
        EXPECT_NE(page.result(), QDialog::Accepted);
        EXPECT_EQ(page.Folder().text(), c.typed);
    }
}

// "...": the folder picked on this machine is written in the server's drive-letter form through
// the server's drive map; the picker starts in the folder the edit names; a folder on no drive
// of the server, or a cancelled pick, leaves the edit as it was.
TEST(PersionDiskPage, browse_gives_the_server_drive_form) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/D/pds/data");
    std::filesystem::create_directories(root + "/other");
    const auto drives_ptr = drive_d_below(root);
    platform::DriveMap& drives = *drives_ptr;
    DataMgr model;
    show_pds_folder(model, "D:\\pds");
    RecordingLink link;
    CDlgPersionDisk page(model, link, [](const std::string&, const std::string&) {},
                         [](const std::string&, const std::string&) { return true; });
    page.server_drives = &drives;
    QString start;
    QString answer;
    page.pick_folder = [&](QWidget*, const QString& from) {
        start = from;
        return answer;
    };
    const struct {
        std::string picked;  // below the temporary folder; "-" for a cancelled pick
        const char* edit;    // the folder edit afterwards
    } cases[] = {
        {"/D/pds/data", "D:\\pds\\data"},
        {"/D/pds/data/", "D:\\pds\\data"},
        {"/D", "D:\\"},
        {"/other", "D:\\"},  // not a drive of the server: unchanged
        {"-", "D:\\"},
    };
    page.Folder().setText(QStringLiteral("D:\\pds"));
    page.OnBrowse();
    EXPECT_EQ(start.toStdString(), root + "/D/pds");
    for (const auto& c : cases) {
        answer = c.picked == "-" ? QString() : QString::fromStdString(root + c.picked);
        page.OnBrowse();
        EXPECT_EQ(page.Folder().text().toStdString(), c.edit) << c.picked;
    }
    // OK sends the picked folder in the server's form.
    answer = QString::fromStdString(root + "/D/pds/data");
    page.OnBrowse();
    page.accept();
    EXPECT_EQ(link.params, 1);
    EXPECT_EQ(model.get_pds_param_info().text1, "D:\\pds\\data");
}

// Chinese folder names both ways: the edit's GBK "D:\个人" starts the picker in the UTF-8 folder
// on this machine; a picked UTF-8 folder shows as its Chinese name and is sent as GBK; a folder
// whose name GBK cannot hold leaves the edit as it was and says which name it was.
TEST(PersionDiskPage, folder_picker_converts_chinese_names_both_ways) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/D/" + utf8(u8"个人/存档"));
    std::filesystem::create_directories(root + "/D/" + utf8(u8"😀"));
    const auto drives_ptr = drive_d_below(root);
    platform::DriveMap& drives = *drives_ptr;
    DataMgr model;
    show_pds_folder(model, "D:\\个人");  // GBK, as the server sends it
    RecordingLink link;
    std::vector<std::string> boxes;
    CDlgPersionDisk page(model, link, [&](const std::string&, const std::string& text) { boxes.push_back(text); },
                         [](const std::string&, const std::string&) { return true; });
    page.server_drives = &drives;
    EXPECT_EQ(page.Folder().text(), QString::fromUtf8(u8"D:\\个人"));
    QString start;
    QString answer;
    page.pick_folder = [&](QWidget*, const QString& from) {
        start = from;
        return answer;
    };
    page.OnBrowse();
    EXPECT_EQ(start, QString::fromStdString(root + "/D/" + utf8(u8"个人")));
    answer = QString::fromStdString(root + "/D/" + utf8(u8"个人/存档"));
    page.OnBrowse();
    EXPECT_EQ(page.Folder().text(), QString::fromUtf8(u8"D:\\个人\\存档"));
    EXPECT_TRUE(boxes.empty());
    answer = QString::fromStdString(root + "/D/" + utf8(u8"😀"));
    page.OnBrowse();
    EXPECT_EQ(page.Folder().text(), QString::fromUtf8(u8"D:\\个人\\存档"));
    // The operator is told which name could not be used, its bytes written out.
    EXPECT_EQ(boxes, std::vector<std::string>{lumisk::common::unusable_name_text("\\xf0\\x9f\\x98\\x80")});
    page.show();
    lumisk_test::SaveScreenshot(page, QStringLiteral("personal_disk_chinese_folder"));
    page.accept();
    EXPECT_EQ(link.params, 1);
    EXPECT_EQ(model.get_pds_param_info().text1, "D:\\个人\\存档");  // GBK literal
}

// "..." with Qt's own picker: it opens in the folder the edit names when that is on a drive of the
// server, and in the server's drive otherwise (an empty edit, a folder on no drive, one that is
// gone), never in the console's working folder.
TEST(PersionDiskPage, picker_opens_in_the_edit_folder_or_a_server_drive) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/D/pds");
    const auto drives = drive_d_below(root);
    DataMgr model;
    RecordingLink link;
    CDlgPersionDisk page(model, link, [](const std::string&, const std::string&) {},
                         [](const std::string&, const std::string&) { return true; });
    page.server_drives = drives.get();
    page.show();
    const struct {
        const char* edit;
        std::string folder;
        const char* screenshot;
    } cases[] = {
        {"", root + "/D", "personal_disk_picker_server_drive"},
        {"D:\\pds", root + "/D/pds", nullptr},
        {"E:\\pds", root + "/D", nullptr},
        {"D:\\gone", root + "/D", nullptr},
    };
    for (const auto& c : cases) {
        page.Folder().setText(QString::fromLatin1(c.edit));
        const bool shown = lumisk_test::WithModal([&] { page.OnBrowse(); }, [&](QWidget& window) {
            auto* picker = qobject_cast<QFileDialog*>(&window);
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->directory().absolutePath().toStdString(), c.folder) << c.edit;
            EXPECT_NE(picker->directory().absolutePath().toStdString(), QDir::currentPath().toStdString());
            if (c.screenshot != nullptr) lumisk_test::SaveScreenshot(*picker, QString::fromLatin1(c.screenshot));
        });
        EXPECT_TRUE(shown) << c.edit;
        EXPECT_EQ(page.Folder().text().toStdString(), c.edit);  // cancelled: unchanged
    }
}

// The parameters typed while the personal-disk server's link is down stay through the log-in's
// reload of the server's parameters, and the operator is offered to send them now (yes sends and
// closes); a page with nothing typed shows the server's parameters as they come.
TEST(PersionDiskPage, typed_parameters_survive_the_log_in_reload) {
    const char* const offer = "个人磁盘的设置尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";
    DataMgr model;
    show_pds_folder(model, "D:\\pds");
    RecordingLink link;
    std::vector<std::string> boxes, asked;
    CDlgPersionDisk page(model, link, [&](const std::string&, const std::string& t) { boxes.push_back(t); },
                         [&](const std::string&, const std::string& t) { return asked.push_back(t), true; });
    page.show();
    // Untouched: the server's new folder shows, nothing is offered.
    show_pds_folder(model, "D:\\pds1");
    page.handle_notify(cy::msg::kNotifyPdsParams, 0, 0, nullptr, 0);
    EXPECT_EQ(page.Folder().text(), QStringLiteral("D:\\pds1"));
    EXPECT_TRUE(asked.empty());

    model.set_pds_link_state(0);
    page.Folder().setText(QStringLiteral("D:\\games\\pds"));
    page.accept();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), CDlgPersionDiskModel::MessageOf(CDlgPersionDiskModel::OkResult::kNotConnected));
    EXPECT_EQ(link.params, 0);
    ASSERT_TRUE(page.isVisible());

    show_pds_folder(model, "D:\\pds1");  // the log-in: state 3 and the server's parameters
    page.handle_notify(cy::msg::kNotifyPdsParams, 0, 0, nullptr, 0);
    EXPECT_EQ(page.Folder().text(), QStringLiteral("D:\\games\\pds"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), offer);
    EXPECT_EQ(link.params, 1);
    EXPECT_EQ(model.get_pds_param_info().text1, "D:\\games\\pds");
    EXPECT_FALSE(page.isVisible());
}
