// An image imported under a Chinese name through the import dialog, with the server's drive map
// in a temp folder: the folder and the files on disk carry UTF-8 names, and the announced drive
// path leads to them; a name with no form on disk is refused with a message.
#include <gtest/gtest.h>

// Before Qt, whose emit macro would meet the logger's emit().
#include "lumisk_core/log_capture.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "Dlg/DlgDisklessModule/DlgImportImg.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "controls/CTextEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "lumisk_gui/gui_test_support.h"
#include "lumisk_gui/gui_wait.h"
#include "platform/drive_map.h"
#include "platform/test_temp_dir.h"
#include "lumisk_diskless/stub_image_requests.h"

namespace lumisk::diskless {
namespace {

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    orv_test::write_bytes(path, bytes);
}

using orv_test::read_bytes;


// The versions file names the files in GBK; the export folder holds them under UTF-8 names.
std::string versions_xml() {
    return "<Versions><Version><ID>1</ID><ChildID>0</ChildID><BrotherID>0</BrotherID><ParentID>0</ParentID>"
           "<VersionState>1</VersionState><VersionIsHide>0</VersionIsHide><CreateYear>2015</CreateYear>"
           "<CreateMonth>4</CreateMonth><CreateDate>11</CreateDate><CreateHour>16</CreateHour><CreateMinute>37"
           "</CreateMinute><CreateSecond>5</CreateSecond><CreateMilliSecond>0</CreateMilliSecond><SnapshotName>"
           "基础</SnapshotName><VersionPath>D:\\导出\\基础.data</VersionPath><IndexPath>基础.idx</IndexPath>"
           "</Version></Versions>";
}

class ImageImportNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        source_ = root_ + "/" + utf8(u8"导出");
        write_bytes(source_ + "/image.dat",
                    "<Export><Disk><DiskVersion>3.0</DiskVersion><DiskSize>512</DiskSize><DiskName>系统镜像</DiskName>"
                    "<VersionPath>版本.xml</VersionPath></Disk></Export>");
        write_bytes(source_ + "/" + utf8(u8"版本.xml"), versions_xml());
        write_bytes(source_ + "/" + utf8(u8"基础.data"), std::string(300000, 'd'));
        write_bytes(source_ + "/" + utf8(u8"基础.idx"), "idx");
        std::filesystem::create_directories(root_ + "/V/images");
        write_bytes(root_ + "/orvandel.ini", "[Drives]\nV=" + root_ + "/V\n");
        drives_ = std::make_unique<platform::DriveMap>(root_, root_ + "/orvandel.ini");
        pkt::bsbv::DisklessServerInfoItem main;
        main.server_ip = "192.168.0.10";
        main.type = 1;
        main.disk_path = "V:\\images";
        model_.set_diskless_server_list({main});
        context_.model = &model_;
        context_.requests = &requests_;
        context_.inform = [this](const std::string&, const std::string& text) { boxes_.push_back(text); };
        context_.to_native = [this](const std::string& windows, std::string& native) {
            return drives_->to_native(windows, &native);
        };
    }

    QTemporaryDir dir_;
    std::string root_, source_;
    std::unique_ptr<platform::DriveMap> drives_;
    cy::bv::DataMgr model_;
    lumisk_test::StubImageRequests requests_;
    ImageContext context_;
    std::vector<std::string> boxes_;
};

TEST_F(ImageImportNames, ChineseImageLandsInAUtf8FolderTheAnnouncementNames) {
    DlgImportImg dialog(context_);
    ASSERT_TRUE(dialog.ChooseExport(source_ + "/image.dat"));
    EXPECT_EQ(dialog.nameEdit().text(), QString::fromUtf8(u8"系统镜像"));
    dialog.OnImport();
    GUI_EXPECT_SOON(!dialog.copying() && !boxes_.empty(), 20000);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("image_import_chinese_name"));
    ASSERT_EQ(boxes_, std::vector<std::string>{"导入成功！"});
    const std::string folder = root_ + "/V/images/" + utf8(u8"系统镜像");
    EXPECT_TRUE(read_bytes(folder + "/" + utf8(u8"基础.data")) == std::string(300000, 'd'));
    EXPECT_EQ(read_bytes(folder + "/" + utf8(u8"基础.idx")), "idx");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/V/images")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{utf8(u8"系统镜像")});  // no folder under GBK bytes

    ASSERT_EQ(requests_.announced.size(), 1u);
    const pkt::bsbv::DiskAllInfor& a = requests_.announced[0];
    EXPECT_EQ(a.text, "系统镜像");  // GBK, as sent
    EXPECT_EQ(a.path, "V:\\images\\系统镜像\\版本.xml");
    // The server finds the image's folder and its files by the announced names.
    const std::string image_folder = a.path.substr(0, a.path.rfind('\\'));
    std::string native;
    ASSERT_TRUE(drives_->to_native(image_folder, &native));
    EXPECT_EQ(native, folder);
    ASSERT_EQ(a.disks.size(), 1u);
    for (const std::string& file : {a.disks[0].text2, a.disks[0].text3}) {
        ASSERT_TRUE(drives_->to_native(image_folder + "\\" + file, &native)) << file;
        EXPECT_TRUE(std::filesystem::is_regular_file(native)) << native;
    }
}

// An import whose index file is already in the Chinese-named image folder (imported before) is
// refused: the box and the log line name the file as it is on disk, Chinese, not its UTF-8 bytes
// read as GBK.
TEST_F(ImageImportNames, RefusalNamesTheChineseFolderReadably) {
    const std::string folder = root_ + "/V/images/" + utf8(u8"系统镜像");
    write_bytes(folder + "/" + utf8(u8"基础.idx"), "imported before");
    lumisk_test::LogCapture log;
    DlgImportImg dialog(context_);
    ASSERT_TRUE(dialog.ChooseExport(source_ + "/image.dat"));
    dialog.show();
    dialog.OnImport();
    GUI_EXPECT_SOON(!dialog.copying() && !boxes_.empty(), 20000);
    lumisk_test::SaveScreenshot(dialog, QStringLiteral("image_import_refused_chinese_folder"));
    EXPECT_EQ(boxes_, std::vector<std::string>{"打开文件:" + root_ + "/V/images/系统镜像/基础.idx 失败，错误码：17 !"});
    const std::string lines = log.text();
    EXPECT_NE(lines.find(utf8(u8"打开文件:") + folder + "/" + utf8(u8"基础.idx 失败，错误码：17 !")), std::string::npos)
        << lines;
    EXPECT_EQ(read_bytes(folder + "/" + utf8(u8"基础.idx")), "imported before");
    EXPECT_TRUE(requests_.announced.empty());
}

// A name whose bytes are no GBK text has no folder name on disk: refused with a message, nothing
// written or announced.
TEST_F(ImageImportNames, NameWithoutANativeFormIsRefused) {
    ImageImport import({});
    ImportJob job;
    job.export_file = source_ + "/image.dat";
    std::string why;
    const auto info = read_export(read_bytes(job.export_file), &why);
    ASSERT_TRUE(info) << why;
    job.info = *info;
    job.image_name = "bad\x81\x20";
    job.dest_root_native = root_ + "/V/images";
    job.dest_root_windows = "V:\\images";
    EXPECT_EQ(import.run(job).status, ImportStatus::kBadName);
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/V/images"));

    DlgImportImg dialog(context_);
    ImportOutcome outcome;
    outcome.status = ImportStatus::kBadName;
    dialog.OnFinished(outcome);
    EXPECT_EQ(boxes_, std::vector<std::string>{"该镜像名称不能作为文件夹名称，请修改！"});
    EXPECT_TRUE(requests_.announced.empty());
}

}  // namespace
}  // namespace lumisk::diskless
