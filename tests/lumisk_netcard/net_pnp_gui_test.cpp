// The network-card page and its dialogs on Qt's offscreen platform, over real driver stores in
// a temporary folder: rows, buttons and menu, deletion with one reload, an import with its
// progress, a refused parameter value, the driver files tab; screenshots as artifacts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QAbstractProxyModel>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <memory>

#include "app/WindowTimers.h"
#include "controls/CDropEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/modal_probe.h"
#include "lumisk_gui/pe_fixture.h"
#include "netcard/CDlgPnpImport.h"
#include "netcard/DlgNetPnp.h"
#include "netcard/DlgNetPnpSet.h"
#include "netcard/PnpImport.h"
#include "netcard_fixtures.h"

using namespace netcard;
using lumisk::controls::gbk::toQString;

namespace {

struct ManualTimers : lumisk::app::WindowTimers {
    void start(int id, int period, std::function<void()> cb) override { timers[id] = {period, std::move(cb)}; }
    void stop(int id) override { timers.erase(id); }
    bool running(int id) const override { return timers.count(id) != 0; }
    std::map<int, std::pair<int, std::function<void()>>> timers;
};

struct CountingRequests : NetPnpRequests {
    bool QueryCardList() override {
        ++queries;
        return true;
    }
    bool ReloadDriverStore() override {
        ++reloads;
        return true;
    }
    int queries = 0, reloads = 0;
};

class NetPnpGuiTest : public ::testing::Test {
protected:
    static constexpr const char* kHwid = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";

    void SetUp() override {
        for (const char* f : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/5.1_x64", "LPNP/6.1_x64"})
            std::filesystem::create_directories(dir.file(f));
        inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
        hooks.show_box = [this](QWidget*, const std::string&, const std::string& text, int) { boxes.push_back(text); };
        hooks.ask = [this](QWidget*, const std::string&, const std::string& text) {
            questions.push_back(text);
            return answer;
        };
    }
    void import_into(int os, const char* hwid) {
        PnpIndexStore store(dir.file(os == 61 ? "LPNP/6.1_x86" : "LPNP/6.1_x64"), os);
        ASSERT_TRUE(store.LoadFirst() && store.LoadSecond());
        PnpImportResult r;
        ASSERT_TRUE(ImportPnpDriver(store, hwid, inf, &r)) << r.error;
    }
    std::unique_ptr<DlgNetPnp> page() {
        auto p = std::make_unique<DlgNetPnp>(dir.path(), requests, [this] { return cards; }, timers, hooks);
        p->run_dialog = [this](QDialog& d) { opened.push_back(&d); if (on_dialog) on_dialog(d); };
        return p;
    }
    // The e1q driver imported into the 6.1 x86 store, the store loaded and the driver's settings
    // dialog opened on its first tab.
    void open_settings() {
        import_into(61, kHwid);
        settings_store = std::make_unique<PnpIndexStore>(dir.file("LPNP/6.1_x86"), 61);
        ASSERT_TRUE(settings_store->LoadFirst() && settings_store->LoadSecond());
        settings = std::make_unique<DlgNetPnpSet>(settings_store.get(), kHwid, requests, hooks, 0);
    }
    void select(DlgNetPnp& p, std::vector<int> rows) {
        p.List().clearSelection();
        for (int r : rows)
            p.List().selectionModel()->select(p.List().model()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    orv_test::TempDir dir;
    std::string inf;
    NetPnpPageHooks hooks;
    std::vector<std::string> boxes, questions;
    bool answer = true;
    CountingRequests requests;
    ManualTimers timers;
    std::vector<NetPnpCard> cards;
    std::vector<QDialog*> opened;
    std::function<void(QDialog&)> on_dialog;
    std::unique_ptr<PnpIndexStore> settings_store;  // open_settings()'s
    std::unique_ptr<DlgNetPnpSet> settings;         // open_settings()'s, on settings_store
};

const NetPnpCard kCard61{1, 0xC0A80105, 61, 7, 0x18086, 0x808610D3};

}  // namespace

// Rows of two systems, the poll timer, the buttons for one and two selected rows, the context
// menu, Escape kept from closing the page.
TEST_F(NetPnpGuiTest, page_rows_buttons_and_menu) {
    import_into(61, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    NetPnpCard card63 = kCard61;
    card63.os_code = 63;
    cards = {kCard61, card63, NetPnpCard{0, 0, 51, 0, 0, 0x10EC8139}};
    auto p = page();
    ASSERT_EQ(p->List().items().GetItemCount(), 2);  // the 6.1 x64 store has no entry for the matched card
    EXPECT_EQ(p->List().items().GetItemText(0, 0), "Intel(R) 82574L 千兆网卡");
    EXPECT_EQ(p->List().items().GetItemText(1, 2), "Winxp-32");
    ASSERT_TRUE(timers.running(DlgNetPnp::kPollTimerId));
    EXPECT_EQ(timers.timers[DlgNetPnp::kPollTimerId].first, 10000);
    timers.timers[DlgNetPnp::kPollTimerId].second();
    EXPECT_EQ(requests.queries, 1);

    auto menu_state = [&] {
        std::vector<bool> enabled;
        const auto menu = p->BuildContextMenu();
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) enabled.push_back(a->isEnabled());
        return enabled;
    };
    auto button_state = [&] {
        std::vector<bool> enabled;
        for (int i = 0; i < 4; ++i) enabled.push_back(p->Button(i)->isEnabled());
        return enabled;
    };
    select(*p, {0});
    EXPECT_EQ(button_state(), (std::vector<bool>{true, true, true, true}));
    // Delete and import work on several rows (import on the first), as in the menu; details
    // and advanced settings need one.
    select(*p, {0, 1});
    EXPECT_EQ(button_state(), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(menu_state(), (std::vector<bool>{false, true, false, true}));
    // Nothing selected: nothing to import for, so neither the button nor the menu offer it.
    select(*p, {});
    EXPECT_EQ(button_state(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(menu_state(), (std::vector<bool>{false, false, false, false}));

    p->show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(p.get(), &escape);
    EXPECT_TRUE(p->isVisible());
    lumisk_test::SaveScreenshot(*p, QStringLiteral("nic_pnp_page"));
    p.reset();
    EXPECT_FALSE(timers.running(DlgNetPnp::kPollTimerId));
}

// Deleting rows of two systems removes both drivers and sends one reload; No deletes nothing.
TEST_F(NetPnpGuiTest, delete_rows_of_two_systems) {
    import_into(61, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    import_into(63, "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07");
    NetPnpCard card63 = kCard61;
    card63.os_code = 63;
    cards = {kCard61, card63};
    auto p = page();
    ASSERT_EQ(p->List().items().GetItemCount(), 2);
    select(*p, {0, 1});
    answer = false;
    p->OnDelete();
    EXPECT_EQ(p->List().items().GetItemCount(), 2);
    EXPECT_EQ(requests.reloads, 0);
    answer = true;
    p->OnDelete();
    EXPECT_EQ(questions.back(), "确定删除选中的网卡PNP信息？");
    EXPECT_EQ(p->List().items().GetItemCount(), 0);
    EXPECT_EQ(requests.reloads, 1);
    EXPECT_TRUE(p->Presenter().StoreOf(61)->FirstTable().empty());
    EXPECT_TRUE(p->Presenter().StoreOf(63)->FirstTable().empty());
}

// An import from the page: progress queued to the dialog, "导入完成！", the row updated and a
// reload asked; a second start while one runs is refused; an invalid INF is reported.
TEST_F(NetPnpGuiTest, import_with_progress) {
    NetPnpCard unmatched{0, 0, 61, 7, 0x18086, 0x808610D3};
    cards = {unmatched};
    auto p = page();
    ASSERT_EQ(p->List().items().GetItemText(0, 0), "--");
    select(*p, {0});
    on_dialog = [&](QDialog& d) {
        auto& import = dynamic_cast<CDlgPnpImport&>(d);
        // A refusal names the box, not by the group's question around it.
        EXPECT_EQ(lumisk_test::BoxNames(import), std::vector<std::string>{"INF文件"});
        import.show();
        orv_test::write_bytes(dir.file("video.inf"), "[Version]\nSignature=$Windows NT$\nClassGUID={x}\nDriverVer=1/1/2001,1\n");
        ASSERT_TRUE(import.StartImport(dir.file("video.inf")));
        import.WaitForImport();
        EXPECT_EQ(boxes.back().rfind("无效的网卡驱动INF文件！", 0), 0u);
        ASSERT_TRUE(import.StartImport(inf));
        EXPECT_FALSE(import.StartImport(inf));
        import.WaitForImport();
        EXPECT_EQ(import.StatusText(), toQString("导入完成！"));
        EXPECT_EQ(import.ProgressValue(), 100);
        lumisk_test::SaveScreenshot(import, QStringLiteral("nic_pnp_import"));
        import.OnProgress(150);
        EXPECT_EQ(import.ProgressValue(), 100);
        import.OnProgress(30);
        EXPECT_EQ(import.ProgressValue(), 30);
        EXPECT_EQ(import.StatusText(), toQString("导入完成！"));
    };
    p->OnImport();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(p->List().items().GetItemText(0, 0), "Intel(R) 82574L 千兆网卡");
    EXPECT_EQ(requests.reloads, 1);
}

// Advanced settings: a value off the range is refused and the row kept, a valid one is saved
// as an appended line on OK, with a reload; the driver files tab lists the files.
TEST_F(NetPnpGuiTest, settings_dialog) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    PnpIndexStore& store = *settings_store;
    DlgNetPnpSet& set = *settings;
    const std::string hwid = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
    DlgNetPnpHighSet& high = set.HighSet();
    ASSERT_EQ(high.Params().count(), 3);
    EXPECT_EQ(high.Params().item(2)->text(), toQString("Max IRQ per Second"));
    ASSERT_TRUE(high.SelectRow(2));
    EXPECT_EQ(high.ValueEdit().text(), QStringLiteral("100000"));
    high.ValueEdit().setText(QStringLiteral("100001"));
    EXPECT_FALSE(high.SelectRow(1));
    EXPECT_EQ(boxes.back(), "数值超出范围！有效范围是从 0 到 100000 ，以 1 递增。");
    EXPECT_EQ(high.Params().currentRow(), 2);
    high.ValueEdit().setText(QStringLiteral("5000"));
    ASSERT_TRUE(high.SelectRow(1));  // Jumbo Frame: an enumeration
    EXPECT_TRUE(high.ValueCombo().isVisibleTo(&high));
    EXPECT_EQ(high.ValueCombo().count(), 2);
    set.show();
    lumisk_test::SaveScreenshot(set, QStringLiteral("nic_pnp_settings"));
    set.accept();
    EXPECT_EQ(requests.reloads, 1);
    const std::string total = orv_test::read_bytes(high.RegFilePath());
    EXPECT_NE(total.find("HKR,,Diskless,0,\"1\"\r\nHKR,,ITR,0,\"5000\"\r\n"), std::string::npos);

    DlgNetPnpSet info_set(&store, hwid, requests, hooks, 1);
    DlgNetPnpDriversInfo& info = info_set.DriversInfo();
    EXPECT_EQ(info_set.currentTab(), 1);
    ASSERT_EQ(info.Files().rowCount(), 4);
    EXPECT_EQ(info.Files().item(0, 0)->text(), QStringLiteral("e1q5132.sys"));
    EXPECT_EQ(info.Files().item(0, 1)->text(), toQString("未知"));
    EXPECT_EQ(info.Date().text(), QStringLiteral("2012-06-21"));
    EXPECT_EQ(info.CardName().text(), toQString("Intel(R) 82574L 千兆网卡"));
    info_set.show();
    lumisk_test::SaveScreenshot(info_set, QStringLiteral("nic_pnp_driver_files"));
}

// Escape asks before the dialog goes; "否" keeps it open, "是" closes it as "取消" does:
// nothing written, no reload.
TEST_F(NetPnpGuiTest, settings_dialog_escape_asks_first) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    DlgNetPnpSet& set = *settings;
    DlgNetPnpHighSet& high = set.HighSet();
    ASSERT_TRUE(high.SelectRow(2));
    const std::string before = orv_test::read_bytes(high.RegFilePath());
    high.ValueEdit().setText(QStringLiteral("5000"));
    set.show();
    answer = false;
    QTest::keyClick(&set, Qt::Key_Escape);
    ASSERT_EQ(questions, std::vector<std::string>{"退出前请确认所有改动已保存。是否马上退出?"});
    EXPECT_TRUE(set.isVisible());
    answer = true;
    QTest::keyClick(&set, Qt::Key_Escape);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_FALSE(set.isVisible());
    EXPECT_EQ(set.result(), QDialog::Rejected);
    EXPECT_EQ(requests.reloads, 0);
    EXPECT_EQ(orv_test::read_bytes(high.RegFilePath()), before);
}

TEST(NetPnpText, shortens_long_paths) {
    const std::string p58 = "C:\\" + std::string(55, 'a');
    EXPECT_EQ(ShortenPath(p58), p58);
    const std::string p = "C:\\Program Files\\Cafe\\three\\LPNP\\6.1_x86\\808610d30001808600000007";
    EXPECT_EQ(ShortenPath(p), "C:\\Program Files\\...\\6.1_x86\\808610d30001808600000007");
}

// A card list arriving while the import worker writes the store is merged only after the
// import ended: the store is never reloaded under the worker (run under ThreadSanitizer with
// the PnpStore tests), and the new card's row then comes with the imported driver.
TEST_F(NetPnpGuiTest, PnpStore_merge_waits_for_the_import) {
    cards = {NetPnpCard{0, 0, 61, 7, 0x18086, 0x808610D3}};
    auto p = page();
    select(*p, {0});
    on_dialog = [&](QDialog& d) {
        auto& import = dynamic_cast<CDlgPnpImport&>(d);
        ASSERT_TRUE(import.StartImport(inf));
        // The same card reported for another system and a new card of the same store.
        cards.push_back(NetPnpCard{0, 0, 63, 7, 0x18086, 0x808610D3});
        cards.push_back(NetPnpCard{0, 0, 61, 1, 0, 0x10EC8139});
        p->MergeClientPnpList();
        EXPECT_EQ(p->List().items().GetItemCount(), 1);
        import.WaitForImport();
        EXPECT_EQ(p->List().items().GetItemCount(), 3);
    };
    p->OnImport();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(p->List().items().GetItemCount(), 3);
    EXPECT_EQ(p->Presenter().StoreOf(61)->FirstTable().size(), 1u);
}

// "确定" with a refused value still in the edit (the edit never lost the focus) writes nothing
// and keeps the dialog open; the value goes back to the one shown.
TEST_F(NetPnpGuiTest, refused_value_is_not_saved_by_ok) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    DlgNetPnpSet& set = *settings;
    DlgNetPnpHighSet& high = set.HighSet();
    ASSERT_TRUE(high.SelectRow(2));  // Max IRQ per Second: 0 to 100000
    const std::string before = orv_test::read_bytes(high.RegFilePath());
    high.ValueEdit().setText(QStringLiteral("100001"));
    set.accept();
    EXPECT_EQ(boxes.back(), "数值超出范围！有效范围是从 0 到 100000 ，以 1 递增。");
    EXPECT_NE(set.result(), QDialog::Accepted);
    EXPECT_EQ(requests.reloads, 0);
    EXPECT_EQ(orv_test::read_bytes(high.RegFilePath()), before);
    EXPECT_EQ(high.ValueEdit().text(), QStringLiteral("100000"));
}

// "确定" when the registry file cannot be written: a message names the file, the dialog stays
// open with the change, and the server is not asked to reload.
TEST_F(NetPnpGuiTest, failed_save_keeps_the_dialog_open) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    DlgNetPnpSet& set = *settings;
    DlgNetPnpHighSet& high = set.HighSet();
    ASSERT_TRUE(high.SelectRow(2));
    high.ValueEdit().setText(QStringLiteral("5000"));
    // The file becomes a folder: neither root nor anyone else can write it as a file.
    const std::string path = high.RegFilePath();
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    set.show();
    set.accept();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().find(path), std::string::npos) << boxes.back();
    EXPECT_TRUE(set.isVisible());
    EXPECT_NE(set.result(), QDialog::Accepted);
    EXPECT_EQ(requests.reloads, 0);
    EXPECT_EQ(high.Changes().at("ITR"), 5000);
    lumisk_test::SaveScreenshot(set, QStringLiteral("nic_pnp_settings_save_failed"));
}

// A server folder without the driver stores: the box says the console's folder is wrong, and
// the page does not open after it.
TEST(NetPnpGuiFolder, page_does_not_open_without_the_stores) {
    orv_test::TempDir dir;
    NetPnpPageHooks hooks;
    std::vector<std::string> boxes;
    hooks.show_box = [&](QWidget*, const std::string&, const std::string& text, int) { boxes.push_back(text); };
    CountingRequests requests;
    ManualTimers timers;
    DlgNetPnp page(dir.file("no-such-folder"), requests, [] { return std::vector<NetPnpCard>(); }, timers, hooks);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("当前控制台所在目录不正确"), std::string::npos);
    bool opened = false;
    QTimer::singleShot(0, &page, [&] {
        opened = page.isVisible();
        page.reject();
    });
    EXPECT_EQ(page.exec(), QDialog::Rejected);
    EXPECT_FALSE(opened);
}

namespace {

// The date the picker shows for a file of its folder, once its model has read the file.
QString picker_date(QFileDialog& picker, const QString& file) {
    auto* view = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr || view->model() == nullptr) return {};
    QAbstractItemModel* shown = view->model();
    auto* proxy = qobject_cast<QAbstractProxyModel*>(shown);
    auto* files = qobject_cast<QFileSystemModel*>(proxy != nullptr ? proxy->sourceModel() : shown);
    if (files == nullptr) return {};
    QModelIndex index = files->index(file, 3);
    if (proxy != nullptr) index = proxy->mapFromSource(index);
    return shown->data(index).toString();
}

// Room for text inside a line edit: its contents rectangle less the edit's own margins.
int text_room(QLineEdit& edit) {
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    constexpr int kLineEditMargin = 2;  // Qt's own horizontal margin on each side of the text
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditMargin;
}

}  // namespace

namespace {

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// A failed import says why, in Chinese, under the path: the e1q INF has no driver for the
// selected card; a card name longer than the index holds.
TEST_F(NetPnpGuiTest, failed_import_names_the_reason) {
    const std::string original = orv_test::read_bytes(inf);
    const struct {
        NetPnpCard card;
        std::string inf_text;
        const char* reason;
        const char* screenshot;
    } cases[] = {
        {NetPnpCard{0, 0, 61, 7, 0x18086, 0x80861234}, original,  // a card the INF does not drive
         "原因：该INF文件中没有适用于此网卡（VEN_8086&DEV_1234", "nic_pnp_import_failed_reason"},
        {NetPnpCard{0, 0, 61, 7, 0x18086, 0x808610D3},
         replaced_all(original, "E10D3.DeviceDesc = \"Intel(R) 82574L ",
                      "E10D3.DeviceDesc = \"Intel(R) 82574L " + std::string(120, 'N')),
         "原因：网卡名称超过127字节", "nic_pnp_import_reason_chinese"},
    };
    hooks.show_box = NetPnpPageHooks::Default().show_box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        orv_test::write_bytes(inf, c.inf_text);
        cards = {c.card};
        opened.clear();
        auto p = page();
        select(*p, {0});
        QString text;
        on_dialog = [&](QDialog& d) {
            auto& import = dynamic_cast<CDlgPnpImport&>(d);
            import.show();
            const bool shown = lumisk_test::WithModal(
                [&] {
                    if (import.StartImport(inf)) import.WaitForImport();
                },
                [&](QWidget& window) {
                    auto* box = qobject_cast<QMessageBox*>(&window);
                    ASSERT_NE(box, nullptr);
                    text = box->text();
                    lumisk_test::SaveScreenshot(*box, QString::fromLatin1(c.screenshot));
                });
            EXPECT_TRUE(shown);
        };
        p->OnImport();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(text.startsWith(toQString("导入网卡驱动INF文件失败！"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(inf))) << text.toStdString();
        EXPECT_TRUE(text.contains(toQString(c.reason))) << text.toStdString();
    }
}

// "..." of the import opens Qt's own picker in the folder of the path in the edit, or the user's
// home folder while the edit holds none, never the console's working folder; the date column
// shows numeric dates, not the system locale's month names.
TEST_F(NetPnpGuiTest, inf_picker_opens_in_the_edit_folder_with_numeric_dates) {
    cards = {kCard61};
    import_into(61, kHwid);
    hooks.pick_inf = NetPnpPageHooks::Default().pick_inf;
    auto p = page();
    select(*p, {0});
    const QString inf_path = QString::fromStdString(inf);
    const QString inf_folder = QFileInfo(inf_path).absolutePath();
    const struct {
        QString edit;
        QString folder;
        const char* screenshot;  // nullptr: none
    } cases[] = {
        {QString(), QDir::homePath(), nullptr},
        {inf_path, inf_folder, "file_picker_inf_folder"},
    };
    int pickers = 0;
    on_dialog = [&](QDialog& d) {
        auto& import = dynamic_cast<CDlgPnpImport&>(d);
        import.show();
        auto* edit = import.findChild<lumisk::controls::CDropEdit*>();
        QPushButton* browse = nullptr;
        for (QPushButton* b : import.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("...")) browse = b;
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(browse, nullptr);
        for (const auto& c : cases) {
            edit->setText(c.edit);
            const bool shown = lumisk_test::WithModal([&] { browse->click(); }, [&](QWidget& window) {
                auto* picker = qobject_cast<QFileDialog*>(&window);
                ASSERT_NE(picker, nullptr);
                ++pickers;
                EXPECT_EQ(picker->directory().absolutePath().toStdString(), c.folder.toStdString());
                EXPECT_NE(picker->directory().absolutePath().toStdString(), QDir::currentPath().toStdString());
                if (c.screenshot == nullptr) return;
                const QString expected = QFileInfo(inf_path).lastModified().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
                lumisk_test::ProcessUntil([&] { return !picker_date(*picker, inf_path).isEmpty(); });
                EXPECT_EQ(picker_date(*picker, inf_path).toStdString(), expected.toStdString());
                lumisk_test::SaveScreenshot(*picker, QString::fromLatin1(c.screenshot));
            });
            EXPECT_TRUE(shown) << c.edit.toStdString();
        }
    };
    p->OnImport();
    EXPECT_EQ(pickers, 2);
}

// 高级设置: a parameter whose options are its values (Flow Control writes no type) gets a combo
// box of them, like one of type "enum"; a number in a range keeps the edit and its two buttons,
// and the edit has room for "100000".
TEST_F(NetPnpGuiTest, enumerated_values_get_a_combo_and_the_edit_fits_the_largest_value) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    DlgNetPnpSet& set = *settings;
    DlgNetPnpHighSet& high = set.HighSet();
    set.show();
    const struct {
        const char* desc;
        bool combo;
        std::vector<const char*> values;  // the combo's texts, or the edit's text
        const char* screenshot;
    } rows[] = {
        {"Flow Control", true, {"关闭", "Rx & Tx Enabled"}, "nic_pnp_settings_enum_values"},
        {"Jumbo Frame", true, {"关闭", "9KB"}, nullptr},
        {"Max IRQ per Second", false, {"100000"}, "nic_pnp_settings_value_width"},
    };
    for (int row = 0; row < 3; ++row) {
        const auto& r = rows[row];
        ASSERT_EQ(high.Params().item(row)->text(), toQString(r.desc));
        ASSERT_TRUE(high.SelectRow(row)) << r.desc;
        QApplication::processEvents();
        EXPECT_EQ(high.ValueCombo().isVisible(), r.combo) << r.desc;
        EXPECT_EQ(high.ValueEdit().isVisible(), !r.combo) << r.desc;
        if (r.combo) {
            std::vector<std::string> texts;
            for (int i = 0; i < high.ValueCombo().count(); ++i)
                texts.push_back(high.ValueCombo().itemText(i).toStdString());
            std::vector<std::string> expected;
            for (const char* v : r.values) expected.push_back(toQString(v).toStdString());
            EXPECT_EQ(texts, expected) << r.desc;
        } else {
            QLineEdit& edit = high.ValueEdit();
            EXPECT_EQ(edit.text().toStdString(), r.values[0]);
            EXPECT_GE(text_room(edit), edit.fontMetrics().horizontalAdvance(QStringLiteral("100000")))
                << "edit " << edit.width() << " px wide";
        }
        if (r.screenshot != nullptr) lumisk_test::SaveScreenshot(set, QString::fromLatin1(r.screenshot));
    }
    // A value picked from the combo is kept as its number (the import had set flow control off).
    ASSERT_TRUE(high.SelectRow(0));
    EXPECT_EQ(high.ValueCombo().currentIndex(), 0);
    high.ValueCombo().setCurrentIndex(1);
    ASSERT_TRUE(high.SelectRow(2));
    EXPECT_EQ(high.Changes().at("*FlowControl"), 3);
}

// A driver whose file the INF names in Chinese (GBK) while the disk holds it under its UTF-8
// name: the import finds it through the one conversion of names, and the store gets it.
TEST_F(NetPnpGuiTest, import_takes_driver_files_with_chinese_names) {
    const std::string folder = inf.substr(0, inf.rfind('/'));
    const std::string utf8_name = reinterpret_cast<const char*>(u8"网卡消息.dll");
    orv_test::write_bytes(inf, replaced_all(orv_test::read_bytes(inf), "e1qmsg.dll", "网卡消息.dll"));
    const std::string bytes = orv_test::read_bytes(folder + "/e1qmsg.dll");
    std::filesystem::rename(folder + "/e1qmsg.dll", folder + "/" + utf8_name);
    cards = {NetPnpCard{0, 0, 61, 7, 0x18086, 0x808610D3}};  // no driver yet
    auto p = page();
    select(*p, {0});
    on_dialog = [&](QDialog& d) {
        auto& import = dynamic_cast<CDlgPnpImport&>(d);
        import.show();
        ASSERT_TRUE(import.StartImport(inf));
        import.WaitForImport();
        lumisk_test::SaveScreenshot(import, QStringLiteral("nic_pnp_import_chinese_file_names"));
    };
    p->OnImport();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("LPNP/6.1_x86")))
        if (entry.path().filename() == utf8_name) stored.push_back(entry.path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(orv_test::read_bytes(stored[0]), bytes);
}

// The 高级设置 list keeps its width as the operator moves between a row whose value is chosen
// from a list (combo) and a numeric row (edit with + and -).
TEST_F(NetPnpGuiTest, advanced_value_list_keeps_its_width_between_rows) {
    ASSERT_NO_FATAL_FAILURE(open_settings());
    DlgNetPnpSet& set = *settings;
    DlgNetPnpHighSet& high = set.HighSet();
    set.tabs().setCurrentWidget(&high);
    set.show();
    auto* list = high.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    std::vector<int> widths;
    int shot = 0;
    for (const int row : {0, 2, 0, 2}) {  // Flow Control (a list of values), Max IRQ per Second (a number)
        ASSERT_TRUE(high.SelectRow(row));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        EXPECT_EQ(high.ValueCombo().isVisible(), row == 0);
        EXPECT_EQ(high.ValueEdit().isVisible(), row == 2);
        widths.push_back(list->width());
        if (shot < 2) lumisk_test::SaveScreenshot(set, QStringLiteral("nic_pnp_advanced_row_%1").arg(shot++));
    }
    EXPECT_EQ(widths, std::vector<int>(widths.size(), widths.front()));
}
