// The image import on temporary folders: an export of the newer kind copied as it is, one of
// the older kind converted, a stop in mid-copy, a failing writer, a full tmpfs, paths that
// would leave the export's folder, and a destination file that a failure leaves intact.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dlg/DlgDisklessModule/ImageExportReader.h"
#include "Dlg/DlgDisklessModule/ImageImport.h"
#include "support/process_state_scope.h"
#include "ustd/clock.h"

namespace lumisk::diskless {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives the same empty string as an empty file, so a test that
// expects "" has to prove the file's presence another way, as the count from dest_files() does.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed before the function returns and a reader
// may open the file at once. An existing file is truncated; a missing folder is not created, so
// callers make it first.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string export_xml(const std::string& version, const std::string& version_path = "Versions.xml") {
    std::string xml = "<?xml version=\"1.0\" ?>\n<Export>\n<Disk>\n";
    // Leaving the element out is what marks an export of the older kind; job("") relies on this.
    if (!version.empty()) xml += "<DiskVersion>" + version + "</DiskVersion>\n";
    xml += "<DiskSize>40960</DiskSize>\n<DiskName>Win10</DiskName>\n<VersionPath>" + version_path +
           "</VersionPath>\n</Disk>\n</Export>\n";
    return xml;
}

// One node of the version tree, linked by first child, next brother and parent, with 0 for no
// link. data and index are bare file names; versions_xml() puts the folder in front of them.
struct V {
    uint32_t id, child, brother, parent;
    std::string data, index;
};

std::string versions_xml(const std::vector<V>& versions) {
    std::string xml = "<?xml version=\"1.0\" ?>\n<Versions>\n";
    for (const V& v : versions) {
        // The paths carry a Windows folder that does not exist here. The import has to reduce them
        // to the part after the last backslash and look for that name beside the export file.
        xml += "<Version><ID>" + std::to_string(v.id) + "</ID><Type>0</Type><ChildID>" + std::to_string(v.child) +
               "</ChildID><BrotherID>" + std::to_string(v.brother) + "</BrotherID><ParentID>" +
               std::to_string(v.parent) +
               "</ParentID><VersionState>1</VersionState><VersionIsHide>0</VersionIsHide>"
               "<CreateYear>2015</CreateYear><CreateMonth>4</CreateMonth><CreateDate>11</CreateDate>"
               "<CreateHour>16</CreateHour><CreateMinute>37</CreateMinute><CreateSecond>5</CreateSecond>"
               "<CreateMilliSecond>12</CreateMilliSecond><SnapshotName>v" +
               std::to_string(v.id) + "</SnapshotName><VersionPath>D:\\export\\" + v.data +
               "</VersionPath><IndexPath>D:\\export\\" + v.index + "</IndexPath></Version>\n";
    }
    return xml + "</Versions>\n";
}

// Gives each test a fresh folder with a complete export in it. The destination root is not
// created, so a test that wants an older file in place makes the folder itself.
class ImageImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        source_ = dir_.path().toStdString() + "/export";
        dest_root_ = dir_.path().toStdString() + "/images";
        fs::create_directories(source_);
        // Root 1 with children 2 and 3 (3 the brother of 2).
        versions_ = {{1, 2, 0, 0, "base.data", "base.idx"}, {2, 0, 3, 1, "v2.data", "v2.idx"},
                     {3, 0, 0, 1, "v3.data", "v3.idx"}};
        write_bytes(source_ + "/Versions.xml", versions_xml(versions_));
        // The generator starts from a fixed seed, so a failure repeats with the same bytes. The
        // seed runs on from file to file, which makes the contents differ.
        uint32_t seed = 7;
        for (const V& v : versions_) {
            // The sizes differ as well: 201000, 202000 and 203000 bytes. With the three short
            // index files the export comes to 606050 bytes, the figure the space and failure tests
            // are measured against.
            std::string data(200000 + v.id * 1000, '\0');
            // The shift takes the higher bits of the state, because the low bits of such a
            // generator repeat after a short period.
            for (char& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
            write_bytes(source_ + "/" + v.data, data);
            write_bytes(source_ + "/" + v.index, "index of " + v.data);
        }
    }
    // Writes image.dat into the export folder and parses it back, so source_ must still be in
    // place when this is called. The versions file is not read here; that happens in run().
    ImportJob job(const std::string& version) {
        write_bytes(source_ + "/image.dat", export_xml(version));
        ImportJob j;
        j.export_file = source_ + "/image.dat";
        std::string why;
        const auto info = read_export(read_bytes(j.export_file), &why);
        // A function that returns a value cannot use ASSERT, so a failed parse is recorded here
        // and the next line keeps the empty optional from being dereferenced.
        EXPECT_TRUE(info) << why;
        if (info) j.info = *info;
        j.image_name = "Win10New";
        // The same folder under two names: files are written below the native one, while the
        // announced path is built from the Windows one.
        j.dest_root_native = dest_root_;
        j.dest_root_windows = "V:\\images";
        return j;
    }
    std::string dest(const std::string& name) const { return dest_root_ + "/Win10New/" + name; }
    // Every file below the destination folder, temporaries included.
    std::vector<std::string> dest_files() const {
        std::vector<std::string> names;
        // A folder that was never made and an empty one both read as no files, so a test for
        // "nothing was written" accepts either.
        if (!fs::exists(dest_root_ + "/Win10New")) return names;
        for (const auto& entry : fs::directory_iterator(dest_root_ + "/Win10New")) names.push_back(entry.path().filename());
        // Directory iteration has no fixed order; sorting lets tests compare the whole list.
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir dir_;
    std::string source_, dest_root_;
    std::vector<V> versions_;
};

TEST_F(ImageImportTest, NewExportIsCopiedAndAnnouncedAsItIs) {
    std::vector<int> percents;
    // The three hooks are, in order, progress, the write call and the free-space query. An empty
    // one leaves the import to its own behaviour.
    ImageImport import({[&](int p, const std::string&) { percents.push_back(p); }, {}, {}});
    const ImportOutcome out = import.run(job("3.0.1"));
    ASSERT_EQ(out.status, ImportStatus::kDone);
    for (const V& v : versions_) {
        EXPECT_EQ(read_bytes(dest(v.data)), read_bytes(source_ + "/" + v.data));
        EXPECT_EQ(read_bytes(dest(v.index)), read_bytes(source_ + "/" + v.index));
    }
    // Three data files and three index files. Versions.xml is named in the announced path but is
    // not among the copied files.
    EXPECT_EQ(dest_files().size(), 6u);  // no temporaries left
    EXPECT_EQ(percents.back(), 100);
    // Equal neighbours pass: progress may repeat a figure but must not go back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const auto& a = out.announcement;
    EXPECT_EQ(a.text, "Win10New");
    EXPECT_EQ(a.value, 40960u);
    EXPECT_EQ(a.path, "V:\\images\\Win10New\\Versions.xml");
    ASSERT_EQ(a.disks.size(), 3u);
    EXPECT_EQ(a.disks[1].value1, 2u);
    EXPECT_EQ(a.disks[1].value3, 1u);  // parent
    EXPECT_EQ(a.disks[1].value4, 3u);  // brother
    EXPECT_EQ(a.disks[1].text1, "v2");
    EXPECT_EQ(a.disks[1].text2, "v2.data");
    EXPECT_EQ(a.disks[1].text3, "v2.idx");
    EXPECT_EQ(a.disks[1].time, (std::array<uint16_t, 7>{2015, 4, 11, 16, 37, 5, 12}));
}

TEST_F(ImageImportTest, OldExportGetsTheDefaultConfigurationBetweenRootAndChildren) {
    const support::ClockScope clock_scope;
    ustd::Clock::drive(1000, 1428770225123);  // 2015-04-11 16:37:05.123 UTC on the driven clock
    ImageImport import({});
    const ImportOutcome out = import.run(job(""));
    ASSERT_EQ(out.status, ImportStatus::kDone);
    const auto& d = out.announcement.disks;
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].value1, 1u);
    // The links before were 1 to child 2, with 3 as brother of 2. Afterwards they run 1 to child 4
    // and 4 to child 2, and the brother link from 2 to 3 can stay.
    EXPECT_EQ(d[0].value2, 4u);  // the root's child is the new version
    EXPECT_EQ(d[1].value1, 4u);
    EXPECT_EQ(d[1].value2, 2u);  // which takes the root's former child
    EXPECT_EQ(d[1].value3, 1u);
    EXPECT_EQ(d[1].text1, "默认配置");
    EXPECT_EQ(d[1].value6, 1u);
    EXPECT_EQ(d[1].value7, 4u);
    // The name is built from the new id 4 and the driven time, 20150411 163705, with the
    // milliseconds padded to four digits: 123 becomes 0123.
    EXPECT_EQ(d[1].text2, "config4T201504111637050123.data");
    EXPECT_EQ(d[1].text3, "config4T201504111637050123.idx");
    EXPECT_EQ(d[2].value3, 4u);  // former children of the root now hang below it
    EXPECT_EQ(d[3].value3, 4u);
    EXPECT_EQ(read_bytes(dest(d[1].text2)), "");
    // The new version starts without data of its own and takes over a copy of the root's index.
    EXPECT_EQ(read_bytes(dest(d[1].text3)), "index of base.data");
    // The six copied files and the new pair. This count also proves that the empty data file
    // exists, which the comparison with "" above cannot.
    EXPECT_EQ(dest_files().size(), 8u);
}

TEST_F(ImageImportTest, StopInMidCopyLeavesTheDestinationAsItWas) {
    fs::create_directories(dest_root_ + "/Win10New");
    write_bytes(dest("v2.data"), "OLD");
    // The callback needs the import object that is still being constructed with it, so it goes
    // through a pointer that is set before run().
    ImageImport* self = nullptr;
    int chunks = 0;
    ImageImport import({[&](int, const std::string&) {
                            if (++chunks == 5) self->stop();
                        },
                        {}, {}});
    self = &import;
    const ImportOutcome out = import.run(job("3.0"));
    EXPECT_EQ(out.status, ImportStatus::kStopped);
    // Files finished before the stop must be gone too: the import puts its whole set in place or
    // none of it.
    EXPECT_EQ(dest_files(), std::vector<std::string>{"v2.data"});
    EXPECT_EQ(read_bytes(dest("v2.data")), "OLD");
}

TEST_F(ImageImportTest, FailingWriterLeavesAnExistingFileIntact) {
    fs::create_directories(dest_root_ + "/Win10New");
    write_bytes(dest("v3.data"), "OLD");
    // The limits count bytes over all files of one run. 0 fails the first write; 196625 lies
    // inside a data file, as the smallest has 201000 bytes; 400000 exceeds the largest file but
    // not the total, so the failure comes after at least one file was written whole.
    for (size_t fail_after : {size_t{0}, size_t{65536 * 3 + 17}, size_t{400000}}) {
        size_t written = 0;
        ImageImport import({{},
                            [&](int fd, const void* data, size_t length) -> ssize_t {
                                if (written >= fail_after) {
                                    // The hook stands in for write(2), so it reports failure the
                                    // same way, by -1 and errno.
                                    errno = EIO;
                                    return -1;
                                }
                                // The last write before the limit is cut short, so the copier also
                                // has to carry on after a partial write before it meets the error.
                                const size_t n = std::min(length, fail_after - written);
                                written += n;
                                return ::write(fd, data, n);
                            },
                            {}});
        EXPECT_EQ(import.run(job("3.0")).status, ImportStatus::kCopyFailed) << fail_after;
        EXPECT_EQ(dest_files(), std::vector<std::string>{"v3.data"}) << fail_after;
        EXPECT_EQ(read_bytes(dest("v3.data")), "OLD");
    }
}

TEST_F(ImageImportTest, AnIndexAlreadyThereFailsBeforeAnyCopy) {
    fs::create_directories(dest_root_ + "/Win10New");
    // The export calls this file v2.idx. Names are matched without regard to case, as on Windows,
    // and the reported path shows the name found on disk. An old data file does not stop the
    // import from starting; an old index does.
    write_bytes(dest("V2.IDX"), "OLD INDEX");
    const ImportOutcome out = ImageImport({}).run(job("3.0"));
    EXPECT_EQ(out.status, ImportStatus::kOpenFailed);
    EXPECT_EQ(out.path, dest("V2.IDX"));
    EXPECT_EQ(dest_files(), std::vector<std::string>{"V2.IDX"});
    EXPECT_EQ(read_bytes(dest("V2.IDX")), "OLD INDEX");
}

TEST_F(ImageImportTest, TooLittleSpaceIsRefusedBeforeAnyByte) {
    // The hook succeeds and reports 1000 free bytes against the 606050 needed, so the refusal
    // comes from the comparison and not from a failed query.
    ImageImport import({{}, {}, [](const std::string&, uint64_t& free) {
                            free = 1000;
                            return true;
                        }});
    EXPECT_EQ(import.run(job("3.0")).status, ImportStatus::kNoSpace);
    EXPECT_TRUE(dest_files().empty());
}

TEST_F(ImageImportTest, EmptyFilesMakeATotalOfZero) {
    for (const V& v : versions_) write_bytes(source_ + "/" + v.data, "");
    for (const V& v : versions_) write_bytes(source_ + "/" + v.index, "");
    std::vector<int> percents;
    ImageImport import({[&](int p, const std::string&) { percents.push_back(p); }, {}, {}});
    EXPECT_EQ(import.run(job("3.0")).status, ImportStatus::kDone);
    EXPECT_EQ(dest_files().size(), 6u);
    // front() on an empty vector is undefined, so the test must end here if no progress came.
    ASSERT_FALSE(percents.empty());
    // With nothing to copy there is no ratio to compute; the first report is already 100.
    EXPECT_EQ(percents.front(), 100);
}

TEST_F(ImageImportTest, SameFolderCopiesNothingAndStillConverts) {
    // Called before the rename because it writes image.dat through source_; export_file is then
    // pointed at the folder's new name.
    ImportJob j = job("");
    j.dest_root_native = dir_.path().toStdString();
    j.image_name = "EXPORT";  // the export folder, in another case
    // The folder is really renamed, so that source and destination are one folder on a
    // case-sensitive file system too.
    fs::rename(source_, dir_.path().toStdString() + "/EXPORT");
    j.export_file = dir_.path().toStdString() + "/EXPORT/image.dat";
    const ImportOutcome out = ImageImport({}).run(j);
    ASSERT_EQ(out.status, ImportStatus::kDone);
    EXPECT_EQ(out.announcement.disks.size(), 4u);
}

TEST_F(ImageImportTest, NamesThatLeaveTheirFolderAreRefused) {
    // The export's versions file outside its folder.
    std::string why;
    // Both kinds of slash, a drive path, a path that goes down one folder and up two, and an empty
    // one.
    for (const char* path : {"..\\Versions.xml", "../Versions.xml", "C:\\Versions.xml", "a\\..\\..\\x.xml", ""}) {
        EXPECT_FALSE(read_export(export_xml("3.0", path), &why)) << path;
    }
    EXPECT_TRUE(read_export(export_xml("3.0", "sub\\Versions.xml"), &why)) << why;
    // A version's file: only the part after the last backslash counts, and it must be a name.
    auto with_data = [&](const std::string& data) {
        // Works on a copy, so a bad name does not carry over to the next case.
        auto v = versions_;
        v[1].data = data;
        return read_versions(versions_xml(v), &why);
    };
    const auto reduced = with_data("..\\..\\windows\\evil.data");
    ASSERT_TRUE(reduced) << why;
    EXPECT_EQ((*reduced)[1].version_path, "evil.data");
    // Forward slashes are not cut off as a folder part, so a name that still holds one is refused,
    // not shortened.
    for (const char* bad : {"../evil.data", "..", "x/../../evil", "a:b", "x\xF7/e.idx", "base.d\xF7tVersionP/", "e.data/"})
        EXPECT_FALSE(with_data(bad)) << bad;
    EXPECT_FALSE(read_export(export_xml("3.0", "sub\xF7/Versions.xml"), &why));
    // The image name becomes a folder: one plain name.
    for (const char* name : {"..\\x", "a\\b", "..", "a/b"}) {
        ImportJob j = job("3.0");
        j.image_name = name;
        EXPECT_EQ(ImageImport({}).run(j).status, ImportStatus::kBadName) << name;
    }
    // Had "..\x" been followed as a path from the images folder, it would have ended here.
    EXPECT_FALSE(fs::exists(dir_.path().toStdString() + "/x"));
}

TEST_F(ImageImportTest, ReadersRefuseWhatTheyCannotHold) {
    std::string why;
    // The two calls below fix the limit: a name of 260 bytes is refused, and one of 259, the same
    // string less its first character, is accepted.
    const std::string long_name(260, 'n');
    EXPECT_FALSE(read_export("<E><Disk><DiskSize>1</DiskSize><DiskName>" + long_name +
                                 "</DiskName><VersionPath>v.xml</VersionPath></Disk></E>",
                             &why));
    EXPECT_TRUE(read_export("<E><Disk><DiskSize>1</DiskSize><DiskName>" + long_name.substr(1) +
                                "</DiskName><VersionPath>v.xml</VersionPath></Disk></E>",
                            &why));
    EXPECT_FALSE(read_export("<E><Disk><DiskName>a</DiskName><VersionPath>v.xml</VersionPath></Disk></E>", &why));
    // The last Disk element wins; DiskSize as atoi reads it.
    const auto two = read_export("<E><Disk><DiskSize>1</DiskSize><DiskName>a</DiskName><VersionPath>v.xml</VersionPath>"
                                 "</Disk><Disk><DiskSize> 12abc</DiskSize><DiskName>b</DiskName><VersionPath>w.xml"
                                 "</VersionPath></Disk></E>",
                                 &why);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->disk_name, "b");
    EXPECT_EQ(two->disk_size, 12u);
    // No version 1, no versions, duplicate files.
    EXPECT_FALSE(read_versions(versions_xml({{2, 0, 0, 0, "a.data", "a.idx"}}), &why));
    EXPECT_FALSE(read_versions("<Versions/>", &why));
    // a.data and A.DATA count as one file, since names are compared without regard to case.
    EXPECT_FALSE(read_versions(versions_xml({{1, 0, 0, 0, "a.data", "a.idx"}, {2, 0, 0, 1, "A.DATA", "b.idx"}}), &why));
    EXPECT_FALSE(read_versions("not xml", &why));
    // Pressing import with a versions file that is not there.
    ImportJob j = job("3.0");
    // Removed after job() has parsed image.dat, so the absence first shows inside run().
    fs::remove(source_ + "/Versions.xml");
    EXPECT_EQ(ImageImport({}).run(j).status, ImportStatus::kVersionsUnreadable);
}

// A real full disk: the destination on a small tmpfs in the child's own mount namespace. The
// free-space check refuses first; when the figure lies (a disk filled meanwhile), the copy
// runs into ENOSPC, and in both cases the file that was there stays whole and no temporary
// is left. Skipped where mount namespaces cannot be made.
TEST_F(ImageImportTest, FullTmpfs) {
    const std::string mount_point = dir_.path().toStdString() + "/tmpfs";
    fs::create_directories(mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The steps depend on each other in this order: a namespace of its own, then private
        // propagation so that the new mount does not reach the parent's, then the tmpfs. The mount
        // goes away with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=300k") != 0)
            ::_exit(77);
        fs::create_directories(mount_point + "/Win10New");
        write_bytes(mount_point + "/Win10New/base.data", "OLD");
        ImportJob j = job("3.0");
        j.dest_root_native = mount_point;
        // Each check has its own exit code, which is how the parent learns the step that failed.
        if (ImageImport({}).run(j).status != ImportStatus::kNoSpace) ::_exit(1);
        ImageImport lying({{}, {}, [](const std::string&, uint64_t& free) {
                               // Claims 1 TiB free, so the check passes and the copy meets the
                               // real limit.
                               free = 1ull << 40;
                               return true;
                           }});
        if (lying.run(j).status != ImportStatus::kCopyFailed) ::_exit(2);
        if (read_bytes(mount_point + "/Win10New/base.data") != "OLD") ::_exit(3);
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mount_point + "/Win10New")) ++files;
        // The one file left must be the old base.data, compared just above.
        if (files != 1) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is the child's code for a failed namespace or mount step and has to be handled before the
    // check for 0.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here: the full-disk case is not run";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed in the child";
}

}  // namespace
}  // namespace lumisk::diskless
