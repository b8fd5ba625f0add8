// The system image pages against the stand-in bar server: a console core logs in, the stand-in
// pushes the image tree, and the real pages (offscreen) act on it. The requests are read field
// by field as the stand-in received them, and error-code answers come back as notifications.
// The mount road runs on the stand-in driver. Screenshots under <build>/artifacts/lumisk_gui.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "Dlg/DlgDisklessModule/DlgDiskLessSnapshotModify.h"
#include "Dlg/DlgDisklessModule/DlgDiskLessSystemImageModify.h"
#include "Dlg/DlgDisklessModule/DlgDiskSysImageConfigNodeInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImage.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageConfigNode.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageInfo.h"
#include "Dlg/DlgDisklessModule/DlgDiskSystemImageSnapShot.h"
#include "Dlg/DlgDisklessModule/DlgImageMergeWarn.h"
#include "Dlg/DlgDisklessModule/DlgImportImg.h"
#include "Dlg/DlgDisklessModule/DlgMountDisk.h"
#include "Dlg/DlgDisklessModule/DlgMountMonitor.h"
#include "Dlg/DlgDisklessModule/ImagePageInstaller.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "Dlg/DlgDisklessModule/MountRequests.h"
#include "app/PopupStack.h"
#include "app/QtNotifyPoster.h"
#include "bsbv/bsbv_packet_io.h"
#include "controls/CTextEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/queue_poster.h"
#include "lumisk_core/standin_console_fixture.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/gui_wait.h"
#include "lumisk_gui/modal_probe.h"
#include "lumisk_images/standin_volume_driver.h"
#include "msg/NotifyMgr.h"
#include "peers/barserver_standin.h"

namespace bsbv = pkt::bsbv;

namespace lumisk::diskless {
namespace {

using controls::gbk::toQString;
using peers::ConsoleBody;

constexpr uint32_t kServer = 0xC0A8000A;  // the disk server that serves the images

struct Snap {
    uint32_t id, kind;
    std::string name;
};
struct Node {
    uint32_t id, current;
    std::vector<Snap> snaps;
};
struct Image {
    uint32_t id;
    std::string name;
    uint32_t capacity;
    std::string path;
    std::vector<Node> nodes;
};

// DiskInfors as the server sends it (0x8001000B).
std::vector<char> disk_infors(const std::vector<Image>& images) {
    ConsoleBody b;
    b.u32(kServer).u32(static_cast<uint32_t>(images.size()));
    for (const Image& image : images) {
        b.u32(image.id).text(image.name).u32(1).u32(image.capacity).text(image.path);
        b.u32(static_cast<uint32_t>(image.nodes.size()));
        for (const Node& node : image.nodes) {
            b.u32(node.id).u32(node.current).u32(static_cast<uint32_t>(node.snaps.size()));
            for (const Snap& s : node.snaps) {
                b.u32(0).u32(s.kind).u32(s.id).text(s.name).u32(1).text("");
                b.u16(2015).u16(4).u16(11).u16(16).u16(37).u16(5);
            }
        }
    }
    return peers::ConsoleStandin::packet(bsbv::kQueryDiskInfors | bsbv::kAckBit, b);
}

std::vector<char> error_answer(uint32_t request, uint32_t code, const std::string& text) {
    return peers::ConsoleStandin::packet(request | bsbv::kAckBit, ConsoleBody().u32(code).text(text));
}

// MountDiskInforAck: the disk server's address in the body, the result in head word 4.
std::vector<char> mount_answer(uint32_t server, uint32_t result) {
    auto ack =
        peers::ConsoleStandin::packet(bsbv::kMountDiskInfor | bsbv::kAckBit, ConsoleBody().u32(server));
    for (int i = 0; i < 4; ++i) ack[16 + i] = static_cast<char>((result >> (8 * i)) & 0xFF);
    return ack;
}

class ImageStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(lumisk_test::start_logged_in(bar_, console_));
        ASSERT_TRUE(bar_.wait_request(bsbv::kQueryProcessSafeInfo));
        // Image 3 "Win10": configuration 1 (the first) and 2; image 4 "Win7": configuration 1.
        const std::vector<Image> images = {
            {3, "Win10", 40960, "D:\\images\\win10", {{1, 1, {{1, 1, "基础配置"}, {5, 0, "装了驱动"}, {6, 0, "装了游戏"}}},
                                                     {2, 7, {{2, 1, "网吧配置"}, {7, 0, "更新"}}}}},
            {4, "Win7", 1023, "D:\\images\\win7", {{1, 1, {{1, 1, "默认"}}}}},
        };
        ASSERT_TRUE(bar_.push(disk_infors(images)));
        ASSERT_TRUE(console_.notes.wait_ids({25617, 25619, 25620}));
        // PC01 is offline but lists a restore point of image 4; PC02 is online on 3/7.
        pkt::bsbv::ClientInfor offline, online;
        offline.client_name = "PC01";
        offline.disk_ids = {cy::bv::make_disk_key(4, 1)};
        online.client_name = "PC02";
        online.registry_value2 = 1;
        online.client_startup_system_id = cy::bv::make_disk_key(3, 7);
        online.disk_ids = {cy::bv::make_disk_key(3, 5)};
        console_.model.set_client_list({offline, online});

        context_.model = &console_.model;
        context_.requests = &requests_;
        context_.images_dir = lumisk_test::PictureDir().toStdString();
        context_.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
        context_.confirm = [](const std::string&, const std::string&) { return true; };
        context_.merge_warning = [](int) { return true; };
    }
    // The packets of this command id the stand-in received, in order.
    std::vector<std::vector<char>> packets_of(uint32_t id, size_t at_least = 1) {
        bar_.wait_request(id, at_least);
        std::vector<std::vector<char>> out;
        for (auto& packet : bar_.packets()) {
            if (peers::ConsoleStandin::cmd_of(packet) == id) out.push_back(packet);
        }
        return out;
    }
    // The first discard of a mount (0x10028) the stand-in received: image, keep, text.
    void expect_first_discard(uint32_t image, uint32_t keep, const std::string& text) {
        const auto packets = packets_of(bsbv::kCancelMountDiskInfor);
        ASSERT_FALSE(packets.empty());
        peers::ConsoleReader r(packets.front());
        EXPECT_EQ(r.u32(), image);
        EXPECT_EQ(r.u32(), keep);
        EXPECT_EQ(r.text(), text);
    }
    size_t count(uint32_t id) {
        size_t n = 0;
        for (auto& packet : bar_.packets()) n += peers::ConsoleStandin::cmd_of(packet) == id ? 1 : 0;
        return n;
    }
    static void select_rows(controls::CXListCtrl& list, std::initializer_list<int> rows) {
        list.clearSelection();
        for (int row : rows)
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static int row_of(controls::CXListCtrl& list, uint32_t key) {
        for (int row = 0; row < list.items().GetItemCount(); ++row)
            if (list.items().GetItemData(row) == key) return row;
        return -1;
    }

public:
    lumisk_test::ConsoleCore& console() { return console_; }
    ImageContext& context() { return context_; }

protected:
    // The console's link goes (nothing sent leaves) and comes back, logged in again.
    void link_down() {
        console_.manager.stop_module();
        console_.model.set_connection_state(cy::bv::DataMgr::kLinkDown);
    }
    void link_up_again() {
        const size_t from = console_.notes.size();
        ASSERT_TRUE(console_.start(bar_.port()));
        ASSERT_TRUE(console_.notes.wait_state(cy::bv::DataMgr::kLoggedIn, from));
    }

    peers::BarServerStandin bar_;
    lumisk_test::ConsoleCore console_;
    TcppktmgrImageRequests requests_{console_.manager};
    ImageContext context_;
    std::vector<std::string> boxes_;
};

// With the link down the rename dialog's OK sends nothing and the dialog stays open with the
// typed name.
TEST_F(ImageStandin, RenameNotSentKeepsTheDialogOpen) {
    console_.manager.stop_module();  // the link is down: nothing leaves
    bool asked = false;
    context_.ask_image_name = [&](uint32_t image) -> std::optional<std::string> {
        DlgDiskLessSystemImageModify dialog(context_, image);
        dialog.show();
        dialog.edit().setText(QStringLiteral("Win10 Pro"));
        dialog.OnOK();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.edit().text(), QStringLiteral("Win10 Pro"));
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_image_rename"));
        asked = true;
        return std::nullopt;
    };
    DlgDiskSystemImage page(context_);
    select_rows(page.imageList().list(), {0});
    page.imageList().OnRename();
    EXPECT_TRUE(asked);
    EXPECT_EQ(count(bsbv::kModifyDiskInfor), 0u);
    EXPECT_TRUE(boxes_.empty());
}

// "挂载镜像" with no image chosen (the root node, nothing selected in the list) says so and opens
// no mount dialog; with an image chosen it opens the dialog for that image.
TEST_F(ImageStandin, MountWithNoImageChosenSaysSo) {
    std::vector<uint32_t> opened;
    context_.open_mount = [&](uint32_t image) { opened.push_back(image); };
    DlgDiskSystemImage page(context_);
    page.show();
    page.imageList().list().clearSelection();
    QAbstractButton* mount = nullptr;
    for (auto* button : page.findChildren<QAbstractButton*>())
        if (button->text() == toQString("挂载镜像")) mount = button;
    ASSERT_NE(mount, nullptr);
    mount->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(boxes_, std::vector<std::string>{DlgDiskSystemImage::kChooseImageFirst});
    lumisk_test::SaveScreenshot(page, "image_mount_with_no_image_chosen");
    select_rows(page.imageList().list(), {0});
    mount->click();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(ImageStandin, RenameAndDeleteRefusals) {
    context_.ask_image_name = [this](uint32_t image) -> std::optional<std::string> {
        DlgDiskLessSystemImageModify dialog(context_, image);
        EXPECT_EQ(dialog.edit().text(), QStringLiteral("Win10"));
        dialog.edit().setText(QStringLiteral("WIN7"));  // another image's name in another case
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        dialog.edit().setText(QStringLiteral("win10"));  // its own name in another case
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        dialog.edit().setText(QStringLiteral("Win10 Pro"));
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.name();
    };
    DlgDiskSystemImage page(context_);
    page.resize(900, 500);
    page.show();
    auto& list = page.imageList().list();
    ASSERT_EQ(list.items().GetItemCount(), 2);
    EXPECT_EQ(list.items().GetItemText(0, 1), "40.00 GB");
    EXPECT_EQ(list.items().GetItemText(1, 1), "1023.00 MB");
    EXPECT_EQ(page.rootNode()->childCount(), 2);
    lumisk_test::SaveScreenshot(page, "image_page");

    select_rows(list, {0});
    page.imageList().OnRename();
    EXPECT_EQ(boxes_, (std::vector<std::string>{"已存在同名镜像，请重新输入！", "已存在同名镜像，请重新输入！"}));
    {
        const auto packet = packets_of(bsbv::kModifyDiskInfor).at(0);
        peers::ConsoleReader r(packet);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.text(), "Win10 Pro");
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    // Both images selected: image 4 is listed by an offline client and refused with one message;
    // image 3 is still sent.
    boxes_.clear();
    pkt::bsbv::ClientInfor offline;
    offline.client_name = "PC01";
    offline.disk_ids = {cy::bv::make_disk_key(4, 1)};
    console_.model.set_client_list({offline});
    select_rows(list, {0, 1});
    page.imageList().OnDelete();
    EXPECT_EQ(boxes_, std::vector<std::string>{"已有客户机 [PC01] 在使用该镜像下的还原点， 无法删除！"});
    const auto deletes = packets_of(bsbv::kDeleteDiskInfor);
    ASSERT_EQ(deletes.size(), 1u);
    peers::ConsoleReader r(deletes[0]);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_TRUE(r.ok() && r.at_end());
    // The server refuses with a code: the answer reaches the main window's notification.
    ASSERT_TRUE(bar_.push(error_answer(bsbv::kDeleteDiskInfor, 5, "busy")));
    ASSERT_TRUE(console_.notes.wait_ids({25658}));
    // An image the server removed leaves the list and the tree at the next 25617.
    ASSERT_TRUE(bar_.push(disk_infors({{4, "Win7", 1023, "D:\\images\\win7", {{1, 1, {{1, 1, "默认"}}}}}})));
    ASSERT_TRUE(console_.notes.wait_count(25617, 2));
    page.handle_notify(25617, 0, 0, nullptr, 0);
    page.imageList().handle_notify(25617, 0, 0, nullptr, 0);
    EXPECT_EQ(list.items().GetItemCount(), 1);
    EXPECT_EQ(page.rootNode()->childCount(), 1);
    EXPECT_EQ(page.imageNode(3), nullptr);
}

TEST_F(ImageStandin, Configurations) {
    int opened_mode = -1;
    context_.open_config_dialog = [&](int mode, uint32_t, uint32_t) { opened_mode = mode; };
    DlgDiskSystemImageConfigNode page(context_);
    page.resize(700, 400);
    page.OnSelectImage(3);
    auto& list = page.list();
    ASSERT_EQ(list.items().GetItemCount(), 2);
    EXPECT_EQ(list.items().GetItemText(0, 0), "基础配置");
    EXPECT_EQ(list.items().GetItemText(0, 1), "2015-4-11 16:37:05");
    // The first configuration is never renamed; it can be copied, merged and deleted.
    select_rows(list, {row_of(list, cy::bv::make_disk_key(3, 1))});
    page.updateButtons();
    EXPECT_EQ(page.buttons(), (ConfigButtons{false, true, true, true}));
    select_rows(list, {row_of(list, cy::bv::make_disk_key(3, 2))});
    page.updateButtons();
    EXPECT_EQ(page.buttons(), (ConfigButtons{true, true, true, true}));
    lumisk_test::SaveScreenshot(page, "image_configurations");

    // Create: a name another configuration has in another case is refused.
    {
        DlgDiskSysImageConfigNodeInfo dialog(context_, 0, 3, 0);
        EXPECT_EQ(dialog.imageLine().text(), toQString("所属镜像：Win10"));
        dialog.edit().setText(toQString("网吧配置").toLower());
        dialog.OnOK();
        dialog.edit().setText(toQString("游戏配置"));
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(boxes_, std::vector<std::string>{"镜像[Win10]下已存在相同名称的配置，请重新输入！"});
    {
        const auto packet_0x10022 = packets_of(bsbv::kCreateConfigInfor).at(0);
        peers::ConsoleReader r(packet_0x10022);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.text(), "游戏配置");
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    ASSERT_TRUE(bar_.push(error_answer(bsbv::kCreateConfigInfor, 0, "")));
    ASSERT_TRUE(console_.notes.wait_ids({25660}));

    // Copy: the dialog waits for 25663 and shows the outcome.
    {
        DlgDiskSysImageConfigNodeInfo dialog(context_, 2, 3, 2);
        EXPECT_EQ(dialog.taskLine().text(), toQString("将配置“网吧配置”复制为新的配置："));
        dialog.edit().setText(toQString("网吧配置二"));
        dialog.OnOK();
        EXPECT_EQ(dialog.statusLine().text(), toQString("正在复制配置......"));
        EXPECT_FALSE(dialog.okEnabled());
        const auto packet_0x10023 = packets_of(bsbv::kCopyConfigNodeInfor).at(0);
        peers::ConsoleReader r(packet_0x10023);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_EQ(r.text(), "网吧配置二");
        EXPECT_TRUE(r.ok() && r.at_end());
        ASSERT_TRUE(bar_.push(error_answer(bsbv::kCopyConfigNodeInfor, 6, "")));
        ASSERT_TRUE(console_.notes.wait_ids({25663}));
        dialog.handle_notify(25663, 0, 6, nullptr, 0);
        EXPECT_EQ(dialog.statusLine().text(), toQString("复制失败！"));
        EXPECT_TRUE(dialog.okEnabled());
        dialog.handle_notify(25663, 0, 0, nullptr, 0);
        EXPECT_EQ(dialog.statusLine().text(), toQString("复制成功！"));
        lumisk_test::SaveScreenshot(dialog, "image_configuration_copy");
    }
    // Merge after the warning.
    select_rows(list, {row_of(list, cy::bv::make_disk_key(3, 2))});
    page.OnMerge();
    {
        const auto packet_0x10026 = packets_of(bsbv::kMergeConfigNodeInfor).at(0);
        peers::ConsoleReader r(packet_0x10026);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 2u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    // Delete both: configuration 2's restore point 7 runs on online PC02, so only 1 is sent.
    boxes_.clear();
    select_rows(list, {0, 1});
    page.OnDelete();
    EXPECT_EQ(boxes_, std::vector<std::string>{"已有在线的客户机 [PC02] 在使用配置点 [网吧配置]！\r\n无法删除！"});
    const auto deletes = packets_of(bsbv::kDeleteConfigNode);
    ASSERT_EQ(deletes.size(), 1u);
    peers::ConsoleReader r(deletes[0]);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.u32(), 1u);
    ASSERT_TRUE(bar_.push(error_answer(bsbv::kDeleteConfigNode, 4, "同步中")));
    ASSERT_TRUE(console_.notes.wait_ids({25662}));
    // With one row left nothing is deleted after the confirmation.
    DlgDiskSystemImageConfigNode single(context_);
    single.OnSelectImage(4);
    select_rows(single.list(), {0});
    single.OnDelete();
    EXPECT_EQ(count(bsbv::kDeleteConfigNode), 1u);
}

TEST_F(ImageStandin, RestorePoints) {
    context_.ask_snapshot_description = [this](uint32_t key) -> std::optional<std::string> {
        DlgDiskLessSnapshotModify dialog(context_, key);
        // A refusal names the box as its messages do, not by the group's title around it.
        EXPECT_EQ(lumisk_test::BoxNames(dialog), std::vector<std::string>{"还原点描述"});
        dialog.edit().setText(toQString("新描述"));
        dialog.OnOK();
        if (dialog.result() != QDialog::Accepted) return std::nullopt;
        return dialog.description();
    };
    DlgDiskSystemImageSnapShot dialog(context_, 3, 1);
    auto& list = dialog.list();
    ASSERT_EQ(list.items().GetItemCount(), 3);
    const int own = row_of(list, cy::bv::make_disk_key(3, 1));
    const int current = own;  // configuration 1 applies its own entry
    const int plain = row_of(list, cy::bv::make_disk_key(3, 5));
    const int other = row_of(list, cy::bv::make_disk_key(3, 6));
    EXPECT_EQ(list.items().GetItemText(own, 2), "基础配置（镜像配置）");
    EXPECT_EQ(list.items().GetItemText(current, 3), "当前应用");
    EXPECT_EQ(list.items().GetItemText(plain, 1), "可用");
    // The current row: merge, no "选为当前应用"; an ordinary row: everything but merge.
    select_rows(list, {current});
    dialog.updateButtons();
    EXPECT_EQ(dialog.buttons(), (SnapshotButtons{false, false, false, true}));
    select_rows(list, {plain});
    dialog.updateButtons();
    EXPECT_EQ(dialog.buttons(), (SnapshotButtons{true, true, true, false}));
    lumisk_test::SaveScreenshot(dialog, "image_restore_points");

    dialog.OnMakeCurrent();
    {
        const auto packet_0x10033 = packets_of(bsbv::kModifyCurrentSnapshotIDInfor).at(0);
        peers::ConsoleReader r(packet_0x10033);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 1u);
        EXPECT_EQ(r.u32(), 5u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    dialog.OnModify();
    {
        const auto packet_0x10010 = packets_of(bsbv::kModifySnapshotInfor).at(0);
        peers::ConsoleReader r(packet_0x10010);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 5u);
        EXPECT_EQ(r.text(), "新描述");
    }
    // Current, own and ordinary selected together: only the ordinary ones go.
    select_rows(list, {current, plain, other});
    dialog.OnDelete();
    const auto deletes = packets_of(bsbv::kDeleteSnapshotInfor, 2);
    ASSERT_EQ(deletes.size(), 2u);
    peers::ConsoleReader d0(deletes[0]), d1(deletes[1]);
    EXPECT_EQ(d0.u32(), 3u);
    EXPECT_EQ(d0.u32(), 5u);
    EXPECT_EQ(d1.u32(), 3u);
    EXPECT_EQ(d1.u32(), 6u);
    // Merge the current restore point; a successful answer shows that restore point's configuration.
    select_rows(list, {current});
    dialog.OnMerge();
    {
        const auto packet_0x10025 = packets_of(bsbv::kMergeSnapshotInfor).at(0);
        peers::ConsoleReader r(packet_0x10025);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 1u);
    }
    ASSERT_TRUE(bar_.push(error_answer(bsbv::kMergeSnapshotInfor, 0, "")));
    ASSERT_TRUE(console_.notes.wait_ids({25667}));
    dialog.handle_notify(25667, 0, 0, nullptr, 0);
    EXPECT_EQ(dialog.configId(), 1u);  // the merge target equals the configuration: nothing changes

    // The merge warning: OK only while the box is ticked.
    DlgImageMergeWarn warn(1, context_.images_dir);
    EXPECT_FALSE(warn.okEnabled());
    warn.box().setChecked(true);
    EXPECT_TRUE(warn.okEnabled());
    lumisk_test::SaveScreenshot(warn, "image_merge_warning");
    warn.box().setChecked(false);
    EXPECT_FALSE(warn.okEnabled());
}

// With the link down "还原点修改"'s OK sends nothing and the dialog stays open with the typed
// description; once the link is back the same OK sends it and closes.
TEST_F(ImageStandin, SnapshotDescriptionNotSentKeepsTheDialogOpen) {
    int asked = 0;
    context_.ask_snapshot_description = [&](uint32_t key) -> std::optional<std::string> {
        ++asked;
        DlgDiskLessSnapshotModify dialog(context_, key);
        dialog.show();
        dialog.edit().setText(toQString("装了驱动和补丁"));
        dialog.OnOK();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.edit().text(), toQString("装了驱动和补丁"));
        lumisk_test::SaveScreenshot(dialog, QStringLiteral("unsent_snapshot_description"));
        link_up_again();
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.description();
    };
    DlgDiskSystemImageSnapShot dialog(context_, 3, 1);
    select_rows(dialog.list(), {row_of(dialog.list(), cy::bv::make_disk_key(3, 5))});
    link_down();
    dialog.OnModify();
    EXPECT_EQ(asked, 1);
    const auto sent = packets_of(bsbv::kModifySnapshotInfor);
    ASSERT_EQ(sent.size(), 1u);  // the second OK's only
    peers::ConsoleReader r(sent[0]);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.u32(), 5u);
    EXPECT_EQ(r.text(), "装了驱动和补丁");
    EXPECT_TRUE(boxes_.empty());
}

class MountStandin : public ImageStandin {
protected:
    void SetUp() override {
        ImageStandin::SetUp();
        ASSERT_TRUE(drives_.isValid());
        services_.exists = true;
        ASSERT_TRUE(volumes_.OpenDevice("sys"));
        context_.volumes = &volumes_;
        context_.used_letters = [] { return std::string("CDEZ"); };
        context_.open_drive = [this](char letter) { opened_ = letter; };
        volumes_.set_cancel_sender([this](uint32_t image, uint32_t keep, const std::string& text) {
            return requests_.cancel_mount(image, keep, text);
        });
        context_.mounts = &mounts_;
    }
    // The stand-in answers the oldest mount request; the console's dispatcher raises 25652, which
    // the bus hands to the link's mount requests as the program's bus does.
    void answer_mount(uint32_t result) {
        const size_t seen = console_.notes.count(25652);
        ASSERT_TRUE(bar_.push(mount_answer(kServer, result)));
        ASSERT_TRUE(console_.notes.wait_count(25652, seen + 1));
        bus_.dispatch(25652, console_.notes.last_wparam(25652), static_cast<int32_t>(result), nullptr);
    }
    // Runs body with the link's notes on the program's road: the console's notes reach a bus
    // whose deliveries wait until the test runs them (the UI thread, busy or not), and the
    // link's mount requests (given to body) and the dialogs take them from there.
    void with_queued_notes(const std::function<void(MountRequests&, lumisk_test::QueuePoster&)>& body) {
        cy::msg::NotifyMgr bus;
        ASSERT_TRUE(bus.init());
        auto ui = std::make_shared<lumisk_test::QueuePoster>();
        bus.set_poster(ui);
        {
            MountRequests mounts(requests_, &bus);
            context_.mounts = &mounts;
            context_.bus = &bus;
            console_.notes.forward = &bus;
            body(mounts, *ui);
            console_.notes.forward = nullptr;
            context_.mounts = &mounts_;
            context_.bus = nullptr;
        }
        bus.set_poster(nullptr);
        bus.stop();
    }
    QTemporaryDir drives_;
    lumisk_test::StandinVolumeDriver driver_{drives_.path().toStdString()};
    lumisk_test::ScriptedServiceManager services_;
    mountmgr::VDSVolManager volumes_{services_, driver_};
    app::PopupStack stack_{[] { return QRect(0, 0, 1280, 800); }};
    cy::msg::NotifyMgr bus_;
    MountRequests mounts_{requests_, &bus_};
    char opened_ = 0;
};

TEST_F(MountStandin, SuccessPutsTheNoticeWhereThePopupStackSays) {
    DlgMountDisk dialog(context_, stack_, 3);
    EXPECT_EQ(dialog.images().currentText(), QStringLiteral("Win10"));
    EXPECT_EQ(dialog.configs().currentText(), toQString("网吧配置"));  // descending ids
    EXPECT_EQ(dialog.snapshots().currentText(), toQString("更新"));
    EXPECT_EQ(dialog.letters().currentText(), QStringLiteral("Y"));  // Z is in use
    EXPECT_EQ(dialog.letters().count(), 20);  // Y..F
    lumisk_test::SaveScreenshot(dialog, "image_mount");
    // An answer nobody asked for is ignored.
    answer_mount(0);
    EXPECT_TRUE(driver_.volumes().empty());

    dialog.OnMount();
    {
        const auto packet_0x10029 = packets_of(bsbv::kMountDiskInfor).at(0);
        peers::ConsoleReader r(packet_0x10029);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 7u);
        EXPECT_TRUE(r.ok() && r.at_end());
    }
    // The choice made when the request went out holds, whatever the combos show later.
    dialog.letters().setCurrentIndex(3);
    answer_mount(0);
    GUI_EXPECT_SOON(dialog.result() == QDialog::Accepted, 20000);
    EXPECT_EQ(driver_.volumes().at('Y').create, (mountmgr::CreateRecord{3, 7, 'Y', kServer, 910}));
    GUI_EXPECT_EQ_SOON(opened_, 'Y', 5000);
    auto* notice = static_cast<DlgMountMonitor*>(dialog.lastNotice());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->driveText(), toQString("Y 盘"));
    const QRect place = QRect(0, 0, 1280, 800);
    EXPECT_EQ(notice->geometry().right(), place.right() - 10);
    EXPECT_EQ(notice->geometry().bottom(), place.bottom());
    EXPECT_EQ(stack_.size(), 1u);
    lumisk_test::SaveScreenshot(*notice, "image_mount_notice");
    // "不保存退出": the volume goes and the server discards the mount.
    QPointer<DlgMountMonitor> alive(notice);
    notice->OnLeave();
    EXPECT_TRUE(driver_.volumes().empty());
    {
        const auto packet_0x10028 = packets_of(bsbv::kCancelMountDiskInfor).at(0);
        peers::ConsoleReader r(packet_0x10028);
        EXPECT_EQ(r.u32(), 3u);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.text(), "");
    }
    GUI_EXPECT_SOON(alive.isNull(), 5000);
    EXPECT_EQ(stack_.size(), 0u);
}

TEST_F(MountStandin, RefusalsAndAFailedCreation) {
    DlgMountDisk dialog(context_, stack_, 4);
    // The server refuses: a message, nothing more.
    dialog.OnMount();
    ASSERT_EQ(packets_of(bsbv::kMountDiskInfor).size(), 1u);
    answer_mount(1);
    EXPECT_EQ(boxes_, std::vector<std::string>{"申请挂载失败！"});
    // The driver fails the context: the volume is taken back and the server told, keep 0.
    driver_.fail(lumisk_test::StandinVolumeDriver::kSetContext);
    dialog.OnMount();
    ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, 2).size(), 2u);
    answer_mount(0);
    GUI_EXPECT_SOON(dialog.result() == QDialog::Accepted, 20000);
    EXPECT_EQ(boxes_.back(), "挂载失败！");
    EXPECT_TRUE(driver_.volumes().empty());
    const auto packet_0x10028 = packets_of(bsbv::kCancelMountDiskInfor).at(0);
    peers::ConsoleReader r(packet_0x10028);
    EXPECT_EQ(r.u32(), 4u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(stack_.size(), 0u);
}

// A mount request the server does not answer in time times out with a message and never
// mounts. While it is still out no other mount request leaves (its answer would be taken for
// the next one's): its late success is cancelled for its own image, and only then may the next
// request go.
TEST_F(MountStandin, AnAnswerAfterTheTimeOutMountsNothing) {
    DlgMountDisk dialog(context_, stack_, 4);
    dialog.OnMount();
    ASSERT_EQ(packets_of(bsbv::kMountDiskInfor).size(), 1u);
    EXPECT_TRUE(dialog.answerTimerActive());
    dialog.OnMount();  // still waiting: nothing more goes out
    dialog.OnAnswerTimeout();
    EXPECT_EQ(boxes_, std::vector<std::string>{"服务器未响应挂载请求，请稍后重试！"});
    EXPECT_FALSE(dialog.answerTimerActive());
    // Asked again (image 3) before the late answer of the first (image 4) comes: refused.
    dialog.images().setCurrentIndex(0);
    dialog.OnMount();
    EXPECT_EQ(boxes_.back(), DlgMountDisk::kMountStillOut);
    lumisk_test::SaveScreenshot(dialog, "image_mount_refused_while_one_is_out");
    EXPECT_EQ(count(bsbv::kMountDiskInfor), 1u);
    EXPECT_FALSE(dialog.answerTimerActive());
    answer_mount(0);  // the late answer: image 4's mount is discarded, nothing is mounted
    {
        const auto cancel = packets_of(bsbv::kCancelMountDiskInfor).at(0);
        peers::ConsoleReader r(cancel);
        EXPECT_EQ(r.u32(), 4u);
        EXPECT_EQ(r.u32(), 0u);
        EXPECT_EQ(r.text(), "");
    }
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(mounts_.outstanding(), 0u);
    dialog.OnMount();
    ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, 2).size(), 2u);
    EXPECT_TRUE(dialog.answerTimerActive());
    answer_mount(0);
    GUI_EXPECT_SOON(dialog.result() == QDialog::Accepted, 20000);
    EXPECT_EQ(driver_.volumes().at('Y').create.image_id, 3u);
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 1u);
    if (auto* notice = static_cast<DlgMountMonitor*>(dialog.lastNotice())) notice->OnLeave();
}

// A dialog closed while its request is out leaves the answer to nobody: the next dialog may not
// ask until that answer came (and was discarded), then takes its own.
TEST_F(MountStandin, AClosedDialogsAnswerIsNotTheNextDialogs) {
    {
        DlgMountDisk first(context_, stack_, 4);
        first.OnMount();
        ASSERT_EQ(packets_of(bsbv::kMountDiskInfor).size(), 1u);
        first.reject();
    }
    DlgMountDisk second(context_, stack_, 3);
    second.OnMount();
    EXPECT_EQ(boxes_, std::vector<std::string>{DlgMountDisk::kMountStillOut});
    EXPECT_EQ(count(bsbv::kMountDiskInfor), 1u);
    EXPECT_EQ(mounts_.outstanding(), 1u);
    answer_mount(0);  // the closed dialog's
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(second.result(), 0);
    {
        const auto cancel = packets_of(bsbv::kCancelMountDiskInfor).at(0);
        peers::ConsoleReader r(cancel);
        EXPECT_EQ(r.u32(), 4u);
    }
    second.OnMount();
    ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, 2).size(), 2u);
    answer_mount(1);  // the second dialog's: refused
    EXPECT_EQ(boxes_.back(), "申请挂载失败！");
    EXPECT_TRUE(driver_.volumes().empty());
    EXPECT_EQ(mounts_.outstanding(), 0u);
}

// A request the disk server never answers holds mounting back only as long as the link it left
// on lasts. The link-state notes travel the program's bus, and the UI thread takes them only
// once the console has logged in again (busy past the 5-s reconnect): the lost link's request
// is released all the same, and the new link mounts again; a request of the new link stays out.
TEST_F(MountStandin, ALostLinkReleasesAnUnansweredRequestTakenLate) {
    with_queued_notes([&](MountRequests& mounts, lumisk_test::QueuePoster& ui) {
        DlgMountDisk dialog(context_, stack_, 4);
        dialog.OnMount();
        ASSERT_EQ(packets_of(bsbv::kMountDiskInfor).size(), 1u);
        dialog.OnAnswerTimeout();
        dialog.OnMount();
        EXPECT_EQ(boxes_.back(), DlgMountDisk::kMountStillOut);
        const size_t from = console_.notes.size();
        bar_.drop_console();
        ASSERT_TRUE(console_.notes.wait_state(cy::bv::DataMgr::kLoggedIn, from));  // logged in again
        // Down, up and logged in: the UI thread takes them now, all three after the reconnect.
        ASSERT_TRUE(ui.run(3));
        EXPECT_EQ(mounts.outstanding(), 0u);
        dialog.OnMount();
        ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, 2).size(), 2u);
        EXPECT_EQ(mounts.outstanding(), 1u);
        lumisk_test::SaveScreenshot(dialog, "image_mount_after_a_late_link_note");
        dialog.reject();
    });
}

// The server took a mount request and handed the mount to its disk server, but the link went
// before its answer came back: the answer is lost with the link, and the mount would stay on
// the server for good. Whether the UI thread takes the link's notes while the link is down
// (the discard is then owed and leaves after the log-in) or only once the console has logged
// in again (it leaves at once), exactly one discard of that image reaches the server, and
// mounting is free again. The discard is the console's own doing: it raises no box of the
// window's; the dialog tells the operator that the mount was not made and is to be asked again.
TEST_F(MountStandin, AMountLostWithItsLinkIsDiscardedAfterTheNextLogIn) {
    std::mutex reports_lock;
    std::vector<std::pair<uint32_t, bool>> reports;  // what the window's unsent box would say
    console_.manager.set_unsent_report([&](uint32_t id, bool owed) {
        std::lock_guard<std::mutex> guard(reports_lock);
        reports.emplace_back(id, owed);
    });
    for (const bool notes_taken_late : {false, true}) {
        SCOPED_TRACE(notes_taken_late ? "notes taken after the log-in" : "notes taken as they come");
        const size_t discards_before = count(bsbv::kCancelMountDiskInfor);
        const size_t mounts_before = count(bsbv::kMountDiskInfor);
        boxes_.clear();
        with_queued_notes([&](MountRequests& mounts, lumisk_test::QueuePoster& ui) {
            DlgMountDisk dialog(context_, stack_, 4);
            dialog.OnMount();
            ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, mounts_before + 1).size(), mounts_before + 1);
            const size_t from = console_.notes.size();
            bar_.drop_console();  // the server has the request; its answer goes with the link
            if (!notes_taken_late) {
                ASSERT_TRUE(console_.notes.wait_state(cy::bv::DataMgr::kLinkDown, from));
                ASSERT_TRUE(ui.run(1));  // the down: the request is lost
                EXPECT_EQ(mounts.outstanding(), 0u);
            }
            ASSERT_TRUE(console_.notes.wait_state(cy::bv::DataMgr::kLoggedIn, from));
            ASSERT_TRUE(ui.run(notes_taken_late ? 3 : 2));
            EXPECT_EQ(mounts.outstanding(), 0u);
            const auto discards = packets_of(bsbv::kCancelMountDiskInfor, discards_before + 1);
            ASSERT_EQ(discards.size(), discards_before + 1);
            peers::ConsoleReader r(discards.back());
            EXPECT_EQ(r.u32(), 4u);
            EXPECT_EQ(r.u32(), 0u);  // its changes are not kept
            EXPECT_EQ(r.text(), "");
            // Nothing more follows: a later request reaches the server after any further discard.
            ASSERT_TRUE(console_.manager.send_refresh_pkg_info());
            ASSERT_TRUE(bar_.wait_request(bsbv::kRefreshPkgInfo, notes_taken_late ? 2 : 1));
            EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), discards_before + 1);
            EXPECT_TRUE(console_.manager.owed_requests().empty());
            EXPECT_EQ(boxes_, std::vector<std::string>{DlgMountDisk::kMountLostWithLink});
            dialog.reject();
        });
        std::lock_guard<std::mutex> guard(reports_lock);
        EXPECT_TRUE(reports.empty()) << "0x" << std::hex << reports.front().first;
        reports.clear();
    }
    console_.manager.set_unsent_report(nullptr);
}

// Mount answers travel the program's own road: the dispatcher raises 25652 on the link's thread,
// the bus's two workers hand it to the UI thread's queue (the console's poster), and the link's
// mount requests take them there. A burst of answers raised back to back reaches the requests
// in the order the server sent them, each its own.
TEST_F(ImageStandin, MountAnswersThroughTheBusReachTheirOwnRequests) {
    QObject ui;
    cy::msg::NotifyMgr bus;
    ASSERT_TRUE(bus.init());
    bus.set_poster(std::make_shared<app::QtNotifyPoster>(&ui));
    {
        MountRequests mounts(requests_, &bus);
        console_.notes.forward = &bus;
        constexpr uint32_t kAnswers = 2000;
        std::vector<uint32_t> heard(kAnswers, 0);
        uint32_t answered = 0;
        for (uint32_t i = 0; i < kAnswers; ++i) {
            ASSERT_NE(mounts.send(3, 7, [&heard, &answered, i](uint32_t server, int32_t result) {
                heard[i] = server ^ static_cast<uint32_t>(result);
                ++answered;
            }), 0u);
        }
        ASSERT_EQ(packets_of(bsbv::kMountDiskInfor, kAnswers).size(), kAnswers);
        // Answer i names server 10.0.x.y = i, refused when i is odd; all in one write.
        std::vector<char> burst;
        for (uint32_t i = 0; i < kAnswers; ++i) {
            const auto frame = peers::ConsoleStandin::frame(mount_answer(0x0A000000u + i, i % 2));
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(bar_.push_raw(burst));
        GUI_EXPECT_EQ_SOON(answered, kAnswers, 30000);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < kAnswers; ++i) wrong += heard[i] == ((0x0A000000u + i) ^ (i % 2)) ? 0 : 1;
        EXPECT_EQ(wrong, 0u) << "answers taken by another request";
        EXPECT_EQ(mounts.outstanding(), 0u);
        console_.notes.forward = nullptr;
    }
    bus.set_poster(nullptr);
    bus.stop();
}

// The notice's "保存" and "不保存退出" with the link down leave the mount as it is: the volume
// stays, nothing is sent and the notice stays up. Once the link is back "保存" removes the
// volume and keeps the changes under the description given.
TEST_F(MountStandin, TheNoticeKeepsTheMountWhileTheLinkIsDown) {
    int asked = 0;
    context_.ask_new_snapshot = [&](uint32_t, uint32_t) -> std::optional<std::string> {
        ++asked;
        return std::string("装了新游戏");
    };
    DlgMountDisk dialog(context_, stack_, 3);
    dialog.OnMount();
    answer_mount(0);
    GUI_EXPECT_SOON(dialog.result() == QDialog::Accepted, 20000);
    auto* notice = static_cast<DlgMountMonitor*>(dialog.lastNotice());
    ASSERT_NE(notice, nullptr);
    QPointer<DlgMountMonitor> alive(notice);
    link_down();
    notice->OnSave();
    notice->OnLeave();
    EXPECT_EQ(boxes_, (std::vector<std::string>{DlgMountMonitor::kNoLink, DlgMountMonitor::kNoLink}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(driver_.volumes().size(), 1u);
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 0u);
    QCoreApplication::processEvents();
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(stack_.size(), 1u);
    lumisk_test::SaveScreenshot(*notice, "unsent_mount_notice_save");
    link_up_again();
    notice->OnSave();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(driver_.volumes().empty());
    const auto cancel = packets_of(bsbv::kCancelMountDiskInfor).at(0);
    peers::ConsoleReader r(cancel);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.text(), "装了新游戏");
    GUI_EXPECT_SOON(alive.isNull(), 5000);
}

TEST_F(MountStandin, AnImageWithAVolumeIsNotRequestedAgain) {
    ASSERT_TRUE(volumes_.NotifyMountDiskInfor({3, 5, 'X'}, kServer));
    DlgMountDisk dialog(context_, stack_, 3);
    dialog.OnMount();
    EXPECT_EQ(boxes_, std::vector<std::string>{"镜像已经被挂载！"});
    EXPECT_EQ(count(bsbv::kMountDiskInfor), 0u);
}

// Opening "镜像管理" with images mounted asks first; only a yes unmounts them (and tells the
// server to discard each mount), a no keeps them and leaves the page closed.
TEST_F(MountStandin, OpeningTheImagePageAsksBeforeUnmounting) {
    ASSERT_TRUE(volumes_.NotifyMountDiskInfor({3, 5, 'X'}, kServer));
    std::vector<std::string> questions;
    context_.confirm = [&](const std::string&, const std::string& text) {
        questions.push_back(text);
        return false;
    };
    OpenSystemImagePage(context_, nullptr);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(driver_.volumes().size(), 1u);
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 0u);
    context_.confirm = [&](const std::string&, const std::string& text) {
        questions.push_back(text);
        return true;
    };
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = dynamic_cast<DlgDiskSystemImage*>(modal) != nullptr;
            modal->close();
        }
    });
    OpenSystemImagePage(context_, nullptr);
    EXPECT_TRUE(shown);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(driver_.volumes().empty());
    expect_first_discard(3, 0, "");
}

// Opening "镜像管理" with the link down touches no mount: the server could not be told to
// discard it, so the volume stays (as the mount notice keeps it) and the page waits for the
// link. Once the link is back the same opening unmounts and the server hears of it.
TEST_F(MountStandin, OpeningTheImagePageWithTheLinkDownKeepsTheMount) {
    ASSERT_TRUE(volumes_.NotifyMountDiskInfor({3, 5, 'X'}, kServer));
    context_.confirm = [](const std::string&, const std::string&) { return true; };
    int shown = 0;
    const auto close_the_page = [&] {
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown += dynamic_cast<DlgDiskSystemImage*>(modal) != nullptr ? 1 : 0;
                modal->close();
            }
        });
    };
    link_down();
    close_the_page();
    OpenSystemImagePage(context_, nullptr);
    EXPECT_EQ(boxes_, std::vector<std::string>{DlgMountMonitor::kNoLink});
    EXPECT_EQ(driver_.volumes().size(), 1u);
    QCoreApplication::processEvents();  // the timer's turn, whether a page opened or not

    link_up_again();
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 0u);
    close_the_page();
    OpenSystemImagePage(context_, nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(driver_.volumes().empty());
    expect_first_discard(3, 0, "");
}

// The answer to a mount came off the wire just before the link went, and the UI thread hands
// it on after that: the volume cannot be completed, so the server's mount has to be discarded,
// and no link carries that request. The connection owes it and sends it after the next log-in,
// though the dialog that asked for the mount is long closed.
TEST_F(MountStandin, ADiscardTheLostLinkCouldNotCarryLeavesAfterTheLogIn) {
    driver_.fail(lumisk_test::StandinVolumeDriver::kSetContext);
    {
        DlgMountDisk dialog(context_, stack_, 4);
        dialog.OnMount();
        ASSERT_EQ(packets_of(bsbv::kMountDiskInfor).size(), 1u);
        const size_t seen = console_.notes.count(25652);
        ASSERT_TRUE(bar_.push(mount_answer(kServer, 0)));
        ASSERT_TRUE(console_.notes.wait_count(25652, seen + 1));
        const uint32_t server = console_.notes.last_wparam(25652);
        link_down();  // before the UI thread hands the answer on
        bus_.dispatch(25652, server, 0, nullptr);
        GUI_EXPECT_SOON(dialog.result() == QDialog::Accepted, 20000);
        EXPECT_EQ(boxes_.back(), "挂载失败！");
        EXPECT_TRUE(driver_.volumes().empty());
    }
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 0u);
    link_up_again();
    expect_first_discard(4, 0, "");
    EXPECT_TRUE(console_.manager.owed_requests().empty());
    EXPECT_EQ(count(bsbv::kCancelMountDiskInfor), 1u);
}

// An export "Win11" (one version) in <dir>/export, and the main disk server's image folder V:
// at <dir>/V; returns the export file.
std::string prepare_import(ImageStandin& test, const QTemporaryDir& dir) {
    const std::string source = dir.path().toStdString() + "/export";
    std::filesystem::create_directories(source);
    auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    write(source + "/image.dat",
          "<Export><Disk><DiskVersion>3.0</DiskVersion><DiskSize>512</DiskSize><DiskName>Win11</DiskName>"
          "<VersionPath>Versions.xml</VersionPath></Disk></Export>");
    write(source + "/Versions.xml",
          "<Versions><Version><ID>1</ID><ChildID>0</ChildID><BrotherID>0</BrotherID><ParentID>0</ParentID>"
          "<VersionState>1</VersionState><VersionIsHide>0</VersionIsHide><CreateYear>2015</CreateYear>"
          "<CreateMonth>4</CreateMonth><CreateDate>11</CreateDate><CreateHour>16</CreateHour><CreateMinute>37"
          "</CreateMinute><CreateSecond>5</CreateSecond><CreateMilliSecond>0</CreateMilliSecond><SnapshotName>base"
          "</SnapshotName><VersionPath>base.data</VersionPath><IndexPath>base.idx</IndexPath></Version></Versions>");
    write(source + "/base.data", std::string(300000, 'd'));
    write(source + "/base.idx", "idx");
    pkt::bsbv::DisklessServerInfoItem main;
    main.server_ip = "192.168.0.10";
    main.type = 1;
    main.disk_path = "V";
    test.console().model.set_diskless_server_list({main});
    const std::string drive_v = dir.path().toStdString() + "/V";
    test.context().to_native = [drive_v](const std::string& windows, std::string& native) {
        if (windows != "V:\\") return false;
        native = drive_v;
        return true;
    };
    return source + "/image.dat";
}

TEST_F(ImageStandin, ImportAnnouncesTheImage) {
    QTemporaryDir dir;
    const std::string export_file = prepare_import(*this, dir);
    const std::string drive_v = dir.path().toStdString() + "/V";
    DlgImportImg dialog(context_);
    // A name an image has in another case is refused before anything happens.
    ASSERT_TRUE(dialog.ChooseExport(export_file));
    EXPECT_EQ(dialog.nameEdit().text(), QStringLiteral("Win11"));
    dialog.nameEdit().setText(QStringLiteral("win10"));
    dialog.OnImport();
    EXPECT_EQ(boxes_, std::vector<std::string>{"该镜像名称已存在，请修改！"});
    dialog.nameEdit().setText(QStringLiteral("Win11"));
    dialog.OnImport();
    lumisk_test::SaveScreenshot(dialog, "image_import");
    GUI_EXPECT_SOON(!dialog.copying() && boxes_.size() == 2, 20000);
    EXPECT_EQ(boxes_.back(), "导入成功！");
    const auto packet_0x20000 = packets_of(bsbv::kDiskAllInfor).at(0);
    peers::ConsoleReader r(packet_0x20000);
    r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u16();
    EXPECT_EQ(r.text(), "Win11");
    EXPECT_EQ(r.u32(), 512u);
    EXPECT_EQ(r.text(), "V:\\Win11\\Versions.xml");
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 1u);  // version 1
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(std::filesystem::exists(drive_v + "/Win11/base.data"));
}

// With the link down the copied image is not called imported: the box says the server was not
// told (the one box: the window's general "not sent" box, which would say to import again, is
// not raised), the dialog offers "通知服务器" (and refuses another import until then), and once
// the link is back that announces the image and says "导入成功！".
TEST_F(ImageStandin, ImportNotAnnouncedSaysSoAndAnnouncesAgain) {
    QTemporaryDir dir;
    const std::string export_file = prepare_import(*this, dir);
    std::mutex reported_lock;
    std::vector<uint32_t> reported;  // what the program's window would raise its box for
    console_.manager.set_unsent_report([&](uint32_t id, bool) {
        std::lock_guard<std::mutex> guard(reported_lock);
        reported.push_back(id);
    });
    DlgImportImg dialog(context_);
    dialog.show();
    ASSERT_TRUE(dialog.ChooseExport(export_file));
    link_down();
    dialog.OnImport();
    GUI_EXPECT_SOON(!dialog.copying() && boxes_.size() == 1, 20000);
    EXPECT_EQ(boxes_.back(), DlgImportImg::kNotAnnounced);
    EXPECT_TRUE(dialog.unannounced());
    EXPECT_TRUE(dialog.announceButton().isVisible());
    EXPECT_TRUE(std::filesystem::exists(dir.path().toStdString() + "/V/Win11/base.data"));
    QCoreApplication::processEvents();  // the layout takes the button in
    lumisk_test::SaveScreenshot(dialog, "unsent_image_import_announcement");
    dialog.OnImport();  // the image waits for its announcement: nothing is copied again
    EXPECT_FALSE(dialog.copying());
    EXPECT_EQ(boxes_.back(), DlgImportImg::kNotAnnounced);
    dialog.OnAnnounce();  // still no link
    EXPECT_EQ(boxes_.size(), 3u);
    EXPECT_TRUE(dialog.unannounced());
    std::vector<std::string> questions;
    context_.confirm = [&](const std::string&, const std::string& text) {
        questions.push_back(text);
        return false;
    };
    static_cast<QDialog&>(dialog).reject();  // closing unannounced asks; "取消" keeps the dialog
    EXPECT_EQ(questions, std::vector<std::string>{DlgImportImg::kCloseUnannounced});
    EXPECT_TRUE(dialog.isVisible());
    link_up_again();
    dialog.OnAnnounce();
    EXPECT_EQ(boxes_.back(), "导入成功！");
    EXPECT_FALSE(dialog.unannounced());
    EXPECT_FALSE(dialog.announceButton().isVisible());
    const auto announced = packets_of(bsbv::kDiskAllInfor);
    ASSERT_EQ(announced.size(), 1u);
    peers::ConsoleReader r(announced[0]);
    r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u16(), r.u16();
    EXPECT_EQ(r.text(), "Win11");
    console_.manager.set_unsent_report(nullptr);
    EXPECT_TRUE(reported.empty()) << "the general box was raised for 0x" << std::hex << reported.front();
}

// The image pages' boxes carry a title: one given none is "提示" (the program's name would take
// its place, cut short in a box this small).
TEST(ImageBoxes, ABoxWithoutCaptionIsTitled) {
    ImageContext context;
    FillImageDialogs(context, nullptr);
    QString title;
    ASSERT_TRUE(lumisk_test::WithModal([&] { context.inform("", "导入成功！"); },
                                       [&](QWidget& box) {
                                           title = box.windowTitle();
                                           lumisk_test::SaveScreenshot(box, "image_import_success_box");
                                       }));
    EXPECT_EQ(title, toQString("提示"));
}

}  // namespace
}  // namespace lumisk::diskless

namespace lumisk::diskless {
namespace {

// The image pages take the server's drive map from the console's settings file, as every other
// page does: the server folder named by either of its two keys, and its orvandel.ini.
TEST(ImageContextSettings, ServerDrivesFromTheConsoleSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/srv");
    std::filesystem::create_directories(root + "/games");
    std::ofstream(root + "/srv/orvandel.ini") << "[Drives]\nD=" << root << "/games\n";
    for (const char* key : {"ServerFolder", "UpdateFolder"}) {
        SCOPED_TRACE(key);
        const std::string settings = root + "/" + key + ".ini";
        std::ofstream(settings) << "[Console]\n" << key << "=" << root << "/srv\n";
        ImageContext context;
        SetServerDrives(context, QString::fromStdString(settings), root + "/console/bin");
        std::string native;
        ASSERT_TRUE(context.to_native("D:\\Images\\win10", native));
        EXPECT_EQ(native, root + "/games/Images/win10");
    }
}

}  // namespace
}  // namespace lumisk::diskless
