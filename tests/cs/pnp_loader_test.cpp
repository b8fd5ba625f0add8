// The driver index loader over small index files: the documents' own reading rules, texts cut
// at character boundaries, hostile file names refused, the written order and a round trip, and
// writes that fail part way (an injected writer, a full tmpfs) keeping the old files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lumisk_core/log_capture.h"
#include "orvandel/temp_dir.h"
#include "pnpidx/PNPInformationLoader.h"

namespace {

namespace fs = std::filesystem;
using pnpidx::PNPDeviceKey;
using pnpidx::PNPInfoContextEx;
using pnpidx::PNPInformationLoader;

std::string fixture(const std::string& name) { return std::string(ORV_TEST_DATA_DIR) + "/pnp/" + name; }

class PnpLoader : public ::testing::Test {
protected:
    // Copies a fixture in as store/system/file ("PNP/6.1_x64", "PnpFirst.xml").
    void put(const std::string& folder, const std::string& file, const std::string& name) {
        fs::create_directories(dir_.file(folder));
        fs::copy_file(fixture(name), dir_.file(folder + "/" + file), fs::copy_options::overwrite_existing);
    }
    bool init() { return loader_.Init(ctx_, dir_.path()); }

    orvtest::TempDir dir_;
    PNPInfoContextEx ctx_[PNPInformationLoader::kContexts];
    PNPInformationLoader loader_;
};

struct FirstCase {
    const char* fixture;
    std::vector<PNPDeviceKey> keys;
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
};

TEST_F(PnpLoader, first_index_rules) {
    const FirstCase cases[] = {
        {"first_dup_devices.xml", {{283902130, 1, 2}}, {"second card"}, {8}},  // the second is kept
        {"first_no_vendev.xml", {}, {}, {}},                                   // empty and a success
        {"first_missing_id.xml", {{5, 6, 7}}, {"no id"}, {0}},                 // missing ID reads 0
        {"first_unordered.xml", {{100, 1, 5}, {100, 2, 0}, {300, 1, 0}}, {"a", "b", "c"}, {0xFFFFFFFFu, 2, 3}},
    };
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        PNPInfoContextEx ctx[PNPInformationLoader::kContexts];
        PNPInformationLoader loader;
        orvtest::TempDir dir;
        fs::create_directories(dir.file("PNP/6.1_x64"));
        fs::copy_file(fixture(c.fixture), dir.file("PNP/6.1_x64/PnpFirst.xml"));
        fs::copy_file(fixture("second_two.xml"), dir.file("PNP/6.1_x64/PnpSecond.xml"));
        // The context after it loads as well: the read counted as a success.
        fs::create_directories(dir.file("LPNP/6.1_x64"));
        fs::copy_file(fixture("first_missing_id.xml"), dir.file("LPNP/6.1_x64/PnpFirst.xml"));
        fs::copy_file(fixture("second_two.xml"), dir.file("LPNP/6.1_x64/PnpSecond.xml"));
        ASSERT_TRUE(loader.Init(ctx, dir.path()));
        std::vector<PNPDeviceKey> keys;
        std::vector<std::string> names;
        std::vector<uint32_t> ids;
        for (const auto& [key, info] : ctx[4].first_index) {
            keys.push_back(key);
            names.push_back(info.card_name);
            ids.push_back(info.second_id);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(ctx[5].first_index.size(), 1u);
    }
}

// Index files written empty (the console deleted a store's last card) are a store without
// entries, nothing to act on: the load logs no Error.
TEST_F(PnpLoader, empty_index_files_log_no_error) {
    fs::create_directories(dir_.file("PNP/6.1_x64"));
    std::ofstream(dir_.file("PNP/6.1_x64/PnpFirst.xml")) << "<PNPInfoFirst />\n";
    std::ofstream(dir_.file("PNP/6.1_x64/PnpSecond.xml")) << "<PNPInfoSecond />\n";
    lumisk_test::LogCapture log;
    ASSERT_TRUE(init());
    EXPECT_TRUE(ctx_[4].first_index.empty());
    EXPECT_EQ(log.text().find("[Error]"), std::string::npos) << log.text();
}

// Two packages of one id: false at the second, the first kept, the later contexts unread.
TEST_F(PnpLoader, duplicate_package_id_stops_the_read) {
    put("PNP/6.1_x86", "PnpFirst.xml", "first_missing_id.xml");
    put("PNP/6.1_x86", "PnpSecond.xml", "second_dup_ids.xml");
    put("LPNP/6.1_x86", "PnpFirst.xml", "first_missing_id.xml");
    put("LPNP/6.1_x86", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    ASSERT_EQ(ctx_[2].second_index.size(), 1u);
    EXPECT_EQ(ctx_[2].second_index.at(5).server_name, "srv1");
    EXPECT_EQ(ctx_[2].second_index.at(5).reg_files, std::vector<std::string>{"a\\one.reg"});
    EXPECT_TRUE(ctx_[3].first_index.empty());
    EXPECT_TRUE(ctx_[3].second_index.empty());
}

// Files of every DevInfor in one list; a later DevInfor's names replace the earlier ones; a
// package naming a file outside its folder is refused and the read goes on.
TEST_F(PnpLoader, second_index_records) {
    put("PNP/5.1_x86", "PnpFirst.xml", "first_unordered.xml");
    put("PNP/5.1_x86", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    const auto& second = ctx_[0].second_index;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.count(9), 0u);
    const auto& c = second.at(3);
    EXPECT_EQ(c.reg_files, (std::vector<std::string>{"c\\c.reg", "c\\c2.reg"}));
    EXPECT_EQ(c.sys_files, (std::vector<std::string>{"c\\c.sys", "c\\c.inf", "c\\c.cat"}));
    EXPECT_EQ(c.server_name, "srvc2");
    EXPECT_EQ(c.group_name, "grpc");
    EXPECT_TRUE(second.at(2).reg_files.empty());
}

// A missing file and a broken one are warnings: that context stays empty, the next ones load.
TEST_F(PnpLoader, missing_or_broken_file_skips_the_context) {
    put("PNP/5.1_x86", "PnpFirst.xml", "broken.xml");
    put("PNP/5.1_x86", "PnpSecond.xml", "broken.xml");
    put("PNP/6.1_x86", "PnpFirst.xml", "first_unordered.xml");  // no PnpSecond.xml
    put("PNP/6.1_x64", "PnpFirst.xml", "first_unordered.xml");
    put("PNP/6.1_x64", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    EXPECT_TRUE(ctx_[0].first_index.empty());
    EXPECT_EQ(ctx_[0].loaded, 0);
    EXPECT_TRUE(ctx_[2].first_index.empty());
    EXPECT_EQ(ctx_[4].first_index.size(), 3u);
}

// Long texts are cut at a character boundary: 65 GBK characters (130 bytes) keep 63.
TEST_F(PnpLoader, long_card_name_cut_at_a_character) {
    std::string name;
    for (int i = 0; i < 65; ++i) name += "网";
    ASSERT_EQ(name.size(), 130u);
    fs::create_directories(dir_.file("PNP/6.1_x64"));
    dir_.write("PNP/6.1_x64/PnpFirst.xml", "<PNPInfoFirst><VenDev><VenDevID>1</VenDevID><SubVenDevID>2</SubVenDevID>"
                                           "<RevisionID>3</RevisionID><NetworkCarName>" + name +
                                               "</NetworkCarName><ID>1</ID></VenDev></PNPInfoFirst>");
    put("PNP/6.1_x64", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    EXPECT_EQ(ctx_[4].first_index.at({1, 2, 3}).card_name, name.substr(0, 126));
}

// Written in key order, whatever the read order; read back the same, except a device without a
// driver, which is never written.
TEST_F(PnpLoader, write_sorts_and_round_trips) {
    put("LPNP/6.1_x64", "PnpFirst.xml", "first_unordered.xml");
    put("LPNP/6.1_x64", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    ASSERT_TRUE(loader_.WriteMemoryToFile(ctx_[5]));
    const std::string text = dir_.read("LPNP/6.1_x64/PnpFirst.xml");
    const size_t a = text.find("<NetworkCarName>a<"), b = text.find("<NetworkCarName>b<"),
                 c = text.find("<NetworkCarName>c<");
    EXPECT_EQ(a, std::string::npos);  // "a" has no driver
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(b, c);
    EXPECT_EQ(text.find("<ID>4294967295</ID>"), std::string::npos);

    PNPInfoContextEx again[PNPInformationLoader::kContexts];
    PNPInformationLoader reader;
    ASSERT_TRUE(reader.Init(again, dir_.path()));
    size_t with_driver = 0;
    for (const auto& [key, info] : ctx_[5].first_index) with_driver += info.second_id != pnpidx::kNoDriver ? 1 : 0;
    EXPECT_LT(with_driver, ctx_[5].first_index.size());
    EXPECT_EQ(again[5].first_index.size(), with_driver);
    for (const auto& [key, info] : ctx_[5].first_index) {
        if (info.second_id == pnpidx::kNoDriver) continue;
        EXPECT_EQ(again[5].first_index.at(key).card_name, info.card_name);
        EXPECT_EQ(again[5].first_index.at(key).second_id, info.second_id);
    }
    ASSERT_EQ(again[5].second_index.size(), ctx_[5].second_index.size());
    for (const auto& [id, info] : ctx_[5].second_index) {
        EXPECT_EQ(again[5].second_index.at(id).sys_files, info.sys_files);
        EXPECT_EQ(again[5].second_index.at(id).reg_files, info.reg_files);
        EXPECT_EQ(again[5].second_index.at(id).server_name, info.server_name);
        EXPECT_EQ(again[5].second_index.at(id).group_name, info.group_name);
    }
}

// A writer failing after N bytes: false, and both old files as they were.
TEST_F(PnpLoader, failing_writer_keeps_the_old_files) {
    put("LPNP/6.1_x64", "PnpFirst.xml", "first_unordered.xml");
    put("LPNP/6.1_x64", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    const std::string first = dir_.read("LPNP/6.1_x64/PnpFirst.xml"), second = dir_.read("LPNP/6.1_x64/PnpSecond.xml");
    ctx_[5].first_index[{9, 9, 9}] = pnpidx::PNPFirstIndexInfo{"new", 1, 0};
    for (size_t budget : {size_t{0}, size_t{10}, size_t{300}}) {
        SCOPED_TRACE(budget);
        size_t left = budget;
        loader_.set_write_step([&left](int fd, const void* data, size_t length) -> ssize_t {
            if (left == 0) {
                errno = ENOSPC;
                return -1;
            }
            const size_t n = std::min(left, length);
            left -= n;
            return ::write(fd, data, n);
        });
        EXPECT_FALSE(loader_.WriteMemoryToFile(ctx_[5]));
        EXPECT_EQ(dir_.read("LPNP/6.1_x64/PnpFirst.xml"), first);
        EXPECT_EQ(dir_.read("LPNP/6.1_x64/PnpSecond.xml"), second);
    }
}

// The local store on a full tmpfs: the write fails and the old files stay whole.
TEST_F(PnpLoader, full_tmpfs_keeps_the_old_files) {
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "mounts cannot be private";
    fs::create_directories(dir_.file("LPNP"));
    if (::mount("tmpfs", dir_.file("LPNP").c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs";
    put("LPNP/6.1_x64", "PnpFirst.xml", "first_unordered.xml");
    put("LPNP/6.1_x64", "PnpSecond.xml", "second_two.xml");
    ASSERT_TRUE(init());
    const std::string first = dir_.read("LPNP/6.1_x64/PnpFirst.xml"), second = dir_.read("LPNP/6.1_x64/PnpSecond.xml");
    // Fill the tmpfs to its last block.
    {
        std::ofstream filler(dir_.file("LPNP/filler"), std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    for (int i = 0; i < 200; ++i) {
        ctx_[5].first_index[{static_cast<uint32_t>(1000 + i), 1, 1}] = pnpidx::PNPFirstIndexInfo{"more", 2, 0};
    }
    EXPECT_FALSE(loader_.WriteMemoryToFile(ctx_[5]));
    EXPECT_EQ(dir_.read("LPNP/6.1_x64/PnpFirst.xml"), first);
    EXPECT_EQ(dir_.read("LPNP/6.1_x64/PnpSecond.xml"), second);
    ::umount2(dir_.file("LPNP").c_str(), MNT_DETACH);
}

// LPNP as a plain file or as a link to a folder elsewhere: replaced by a folder with its three
// system folders; the link's target is left untouched.
TEST_F(PnpLoader, local_store_folders_made_links_never_followed) {
    dir_.write("LPNP", "a plain file");
    ASSERT_TRUE(init());
    for (const char* sub : {"LPNP/5.1_x86", "LPNP/6.1_x86", "LPNP/6.1_x64"}) EXPECT_TRUE(fs::is_directory(dir_.file(sub)));

    orvtest::TempDir outside;
    outside.write("canary", "keep");
    orvtest::TempDir program;
    fs::create_symlink(outside.path(), program.file("LPNP"));
    PNPInfoContextEx ctx[PNPInformationLoader::kContexts];
    PNPInformationLoader loader;
    ASSERT_TRUE(loader.Init(ctx, program.path()));
    EXPECT_FALSE(fs::is_symlink(program.file("LPNP")));
    EXPECT_TRUE(fs::is_directory(program.file("LPNP/6.1_x64")));
    EXPECT_EQ(outside.read("canary"), "keep");
    EXPECT_FALSE(fs::exists(outside.file("6.1_x64")));
}

}  // namespace
