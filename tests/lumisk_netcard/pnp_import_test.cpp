// Import into and removal from a driver store on temporary folders: byte-exact files, reuse
// and replacement of packages, shared files, and failures (a writer failing after N bytes, a
// full disk, SIGKILL in mid-import) that must leave the previous indexes readable and every
// file they name present.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "netcard/PnpImport.h"
#include "netcard_fixtures.h"

using netcard::ImportPnpDriver;
using netcard::PnpImportResult;
using netcard::PnpIndexStore;
using netcard::PnpSecondEntry;
using orv_test::read_bytes;

namespace {

const char* kE1qId = "VEN_8086&DEV_10d3&SUBSYS_00018086&REV_07";
const char* kE1qDev = "808610d30001808600000007";

class PnpImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        e1q_inf = netcard_test::copy_fixture(dir, "e1q") + "/e1q.inf";
        nv_inf = netcard_test::copy_fixture(dir, "nvnet") + "/nvnet.inf";
        store_dir = dir.file("store");
        std::filesystem::create_directory(store_dir);
    }

    std::unique_ptr<PnpIndexStore> open_store(int os = 61) {
        auto s = std::make_unique<PnpIndexStore>(store_dir, os);
        EXPECT_TRUE(s->LoadFirst()) << s->LastError();
        EXPECT_TRUE(s->LoadSecond()) << s->LastError();
        return s;
    }

    // Every file any index entry names exists (the store as the server would find it).
    void expect_store_consistent() {
        auto s = open_store();
        for (const auto& [hwid, e] : s->FirstTable()) {
            PnpSecondEntry p;
            ASSERT_TRUE(s->FindSecond(e.id, &p)) << hwid;
            std::vector<std::string> names = p.reg_files;
            names.insert(names.end(), p.files.begin(), p.files.end());
            for (const std::string& f : names) {
                std::string native, reason;
                ASSERT_TRUE(s->NativePath(f, &native, &reason));
                EXPECT_TRUE(std::filesystem::exists(native)) << f;
            }
        }
    }

    std::string store_file(const std::string& relative) {
        return read_bytes(store_dir + "/" + relative);
    }

    orv_test::TempDir dir;
    std::string e1q_inf, nv_inf, store_dir;
};

}  // namespace

// One import writes the section files, the total file with the diskless lines, the driver
// files, ThisPNP.inf and both indexes, all byte-exact; progress runs 10..100.
TEST_F(PnpImportTest, imports_byte_exact) {
    auto store = open_store();
    std::vector<int> progress;
    PnpImportResult result;
    ASSERT_TRUE(ImportPnpDriver(*store, kE1qId, e1q_inf, &result, [&](int p) { progress.push_back(p); })) << result.error;
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 50, 80, 100}));
    EXPECT_EQ(result.valid, 1);
    EXPECT_EQ(result.card_name, "Intel(R) 82574L 千兆网卡");
    const std::string dev = std::string(kE1qDev) + "/";
    for (const char* name : {"e1q.reg.reg", "Jumbo.reg.reg", "total_.reg.reg"})
        EXPECT_EQ(store_file(dev + name), read_bytes(netcard_test::fixture(std::string("expected/") + name))) << name;
    EXPECT_EQ(store_file(dev + "e1qcoinst.dll"), read_bytes(netcard_test::fixture("e1q/e1qsrc.dll")));
    EXPECT_EQ(store_file(dev + "e1q5132.sys"), read_bytes(netcard_test::fixture("e1q/e1q5132.sys")));
    EXPECT_EQ(store_file(dev + "ThisPNP.inf"), read_bytes(e1q_inf));
    EXPECT_EQ(store_file("PnpFirst.xml"), read_bytes(netcard_test::fixture("expected/PnpFirst.xml")));
    EXPECT_EQ(store_file("PnpSecond.xml"), read_bytes(netcard_test::fixture("expected/PnpSecond.xml")));
}

// The INF check, a bad id and a device the INF lacks each fail with the right valid flag.
TEST_F(PnpImportTest, refusals) {
    auto store = open_store();
    PnpImportResult result;
    orv_test::write_bytes(dir.file("video.inf"),
                          "[Version]\nSignature=$Windows NT$\nClassGUID={4d36e968-e325-11ce-bfc1-08002be10318}\nDriverVer=1/1/2001,1\n");
    EXPECT_FALSE(ImportPnpDriver(*store, kE1qId, dir.file("video.inf"), &result));
    EXPECT_EQ(result.valid, 0);
    EXPECT_FALSE(ImportPnpDriver(*store, kE1qId, dir.file("missing.inf"), &result));
    EXPECT_EQ(result.valid, 0);
    EXPECT_FALSE(ImportPnpDriver(*store, "DEV_10d3", e1q_inf, &result));
    EXPECT_EQ(result.valid, 1);
    EXPECT_FALSE(ImportPnpDriver(*store, "VEN_1234&DEV_5678", e1q_inf, &result));
    EXPECT_EQ(result.valid, 1);
    EXPECT_TRUE(store->FirstTable().empty());
    EXPECT_FALSE(std::filesystem::exists(store_dir + "/PnpFirst.xml"));
}

// The same INF twice for one device reuses the package; a second device from the same INF
// gets its own folder and package; a second driver for a device replaces its package, whose
// files stay.
TEST_F(PnpImportTest, reuses_and_replaces_packages) {
    auto store = open_store();
    PnpImportResult r;
    ASSERT_TRUE(ImportPnpDriver(*store, kE1qId, e1q_inf, &r)) << r.error;
    ASSERT_TRUE(ImportPnpDriver(*store, kE1qId, e1q_inf, &r)) << r.error;
    EXPECT_EQ(store->SecondList().size(), 1u);
    ASSERT_TRUE(ImportPnpDriver(*store, "VEN_8086&DEV_100e", e1q_inf, &r)) << r.error;
    EXPECT_EQ(store->SecondList().size(), 2u);
    PnpSecondEntry p;
    ASSERT_TRUE(store->FindSecondFor("VEN_8086&DEV_100e", &p));
    EXPECT_EQ(p.id, 1u);
    EXPECT_EQ(p.files, (std::vector<std::string>{"8086100e0000000000000000\\e1q5132.sys"}));
    // Another driver (the NVNET INF, found through its fallback) for the first device.
    auto amd64 = std::make_unique<PnpIndexStore>(store_dir, 63);
    ASSERT_TRUE(amd64->LoadFirst() && amd64->LoadSecond());
    ASSERT_TRUE(ImportPnpDriver(*amd64, "VEN_10de&DEV_0373", nv_inf, &r)) << r.error;
    EXPECT_EQ(r.card_name, "英伟达 nForce 网卡");
    EXPECT_EQ(amd64->SecondList().back().id, 2u);
    expect_store_consistent();
}

// Removing one of two devices that share a package keeps the package and its files; removing
// the last one drops the package and deletes its files, but not a file another package names.
TEST_F(PnpImportTest, removal_keeps_shared_files) {
    auto store = open_store();
    PnpImportResult r;
    ASSERT_TRUE(ImportPnpDriver(*store, kE1qId, e1q_inf, &r)) << r.error;
    // A second device sharing the package: an index entry with the same package id.
    netcard::PnpFirstEntry twin{0x80861111, 0, 0, "twin", 0};
    PnpSecondEntry same = store->SecondList().front();
    store->Update("VEN_8086&DEV_1111", twin, &same);
    ASSERT_TRUE(store->SaveFirst());
    const std::string binary = store_dir + "/" + kE1qDev + "/e1q5132.sys";

    std::string error;
    ASSERT_TRUE(netcard::RemovePnpDriver(*store, kE1qId, &error)) << error;
    EXPECT_EQ(store->SecondList().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(binary));
    expect_store_consistent();

    ASSERT_TRUE(netcard::RemovePnpDriver(*store, "VEN_8086&DEV_1111", &error)) << error;
    EXPECT_TRUE(store->SecondList().empty());
    EXPECT_FALSE(std::filesystem::exists(binary));
    EXPECT_TRUE(std::filesystem::exists(store_dir + "/" + kE1qDev + "/ThisPNP.inf"));
    EXPECT_FALSE(netcard::RemovePnpDriver(*store, "VEN_8086&DEV_1111", &error));
    auto reloaded = open_store();
    EXPECT_TRUE(reloaded->FirstTable().empty());
}

// A writer that fails after N bytes, at every N up to the import's size, and a full disk:
// the import returns false, the tables and the index files are as before, and every file the
// indexes name is still there.
TEST_F(PnpImportTest, failing_writer_leaves_previous_store) {
    {
        auto store = open_store();
        PnpImportResult r;
        ASSERT_TRUE(ImportPnpDriver(*store, "VEN_8086&DEV_100e", e1q_inf, &r)) << r.error;
    }
    const std::string first_before = store_file("PnpFirst.xml");
    const std::string second_before = store_file("PnpSecond.xml");
    for (int errno_value : {EIO, ENOSPC}) {
        for (size_t limit = 0; limit < 6000; limit += 193) {
            SCOPED_TRACE(limit);
            auto store = open_store();
            const size_t packages = store->SecondList().size();
            size_t written = 0;
            store->SetWriteStep([&](int fd, const void* data, size_t length) -> ssize_t {
                if (written + length > limit) {
                    errno = errno_value;
                    return -1;
                }
                written += length;
                return ::write(fd, data, length);
            });
            PnpImportResult r;
            const bool ok = ImportPnpDriver(*store, kE1qId, e1q_inf, &r);
            if (ok) break;  // the limit now covers the whole import
            EXPECT_EQ(store->FirstTable().size(), 1u);
            EXPECT_EQ(store->SecondList().size(), packages);
            EXPECT_EQ(store_file("PnpFirst.xml"), first_before);
            // PnpSecond.xml is saved first: when PnpFirst.xml then fails and the rollback
            // fails too, it may hold the new package as well, which nothing refers to.
            const std::string second = store_file("PnpSecond.xml");
            EXPECT_EQ(second.substr(0, second_before.size() - 18), second_before.substr(0, second_before.size() - 18));
            expect_store_consistent();
        }
        std::filesystem::remove_all(store_dir + "/" + kE1qDev);
        orv_test::write_bytes(store_dir + "/PnpFirst.xml", first_before);
        orv_test::write_bytes(store_dir + "/PnpSecond.xml", second_before);
    }
}

// SIGKILL at several points of an import (in a child process): the indexes left behind load
// and every file they name exists.
TEST_F(PnpImportTest, sigkill_mid_import_leaves_readable_store) {
    {
        auto store = open_store();
        PnpImportResult r;
        ASSERT_TRUE(ImportPnpDriver(*store, "VEN_8086&DEV_100e", e1q_inf, &r)) << r.error;
    }
    for (int kill_at_write : {0, 2, 5, 9, 11, 12, 13}) {
        SCOPED_TRACE(kill_at_write);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PnpIndexStore store(store_dir, 61);
            store.LoadFirst();
            store.LoadSecond();
            int writes = 0;
            store.SetWriteStep([&](int fd, const void* data, size_t length) -> ssize_t {
                if (writes++ == kill_at_write) {
                    ::write(fd, data, length / 2);
                    ::raise(SIGKILL);
                }
                return ::write(fd, data, length);
            });
            PnpImportResult r;
            ImportPnpDriver(store, kE1qId, e1q_inf, &r);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        expect_store_consistent();
        auto s = open_store();
        EXPECT_GE(s->FirstTable().size(), 1u);
    }
}

// A real full disk: the store on a small tmpfs (in a mount namespace of a child process),
// filled up after a first import; a second import fails and the first one's indexes and files
// stay whole. Skipped where mount namespaces cannot be made.
TEST_F(PnpImportTest, full_tmpfs_leaves_previous_store) {
    const std::string mount_point = dir.file("tmpfs");
    std::filesystem::create_directory(mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        PnpIndexStore store(mount_point, 61);
        store.LoadFirst();
        store.LoadSecond();
        PnpImportResult r;
        if (!ImportPnpDriver(store, "VEN_8086&DEV_100e", e1q_inf, &r)) ::_exit(1);
        const std::string first = read_bytes(mount_point + "/PnpFirst.xml");
        const std::string second = read_bytes(mount_point + "/PnpSecond.xml");
        {
            const std::string filler = mount_point + "/filler";
            FILE* f = std::fopen(filler.c_str(), "wb");
            if (!f) ::_exit(2);
            const std::string block(4096, 'x');
            while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
        if (ImportPnpDriver(store, kE1qId, e1q_inf, &r)) ::_exit(3);
        if (store.FirstTable().size() != 1 || store.SecondList().size() != 1) ::_exit(4);
        if (read_bytes(mount_point + "/PnpFirst.xml") != first || read_bytes(mount_point + "/PnpSecond.xml") != second)
            ::_exit(5);
        PnpIndexStore again(mount_point, 61);
        if (!again.LoadFirst() || !again.LoadSecond()) ::_exit(6);
        for (const std::string& f : again.SecondList().front().files)
            if (!std::filesystem::exists(mount_point + "/" + f.substr(0, 24) + "/" + f.substr(25))) ::_exit(7);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed in the child";
}
