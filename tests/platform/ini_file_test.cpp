#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/test_temp_dir.h"

namespace ini = platform::ini;
using orv_test::read_bytes;
using orv_test::TempDir;
using orv_test::write_bytes;

namespace {

// GBK values and names go to the file and come back byte for byte.
TEST(IniFile, round_trips_gbk_values) {
    TempDir dir;
    const std::string path = dir.file("orvandel.ini");
    const std::string values[] = {"\xb3\xc9\xb9\xa6", "D:\\\xd3\xce\xcf\xb7\\\xb2\xe2\\x", "\x81\x5c",
                                  "a=b;c]"};
    for (const auto& value : values) {
        ASSERT_TRUE(ini::write_string(path, "\xb2\xe2\xca\xd4", "\xc3\xfb", value));
        EXPECT_EQ(ini::read_string(path, "\xb2\xe2\xca\xd4", "\xc3\xfb", "default"), value);
    }
    EXPECT_EQ(read_bytes(path), "[\xb2\xe2\xca\xd4]\n\xc3\xfb=a=b;c]\n");
}

// A refused write says why and leaves the file exactly as it was.
TEST(IniFile, refuses_bad_values_and_names_and_keeps_the_file) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    const std::string original = "; keep\r\n[Main]\r\nType=1\r\n";
    write_bytes(path, original);
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"Main", "Type", "1\r2"}, {"Main", "Type", "1\n2"}, {"Main", "Type", std::string("1\0002", 3)},
        {"Ma]in", "Type", "1"},   {"Main", "Ty=pe", "1"},   {"Main", "Ty\npe", "1"},
        {"Ma\rin", "Type", "1"},  {"", "Type", "1"},        {"Main", "", "1"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(ini::write_string(path, c.section, c.key, c.value, &reason));
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_FALSE(ini::write_section(path, "Main", {{"ok", "1"}, {"bad", "x\ny"}}));
    EXPECT_EQ(read_bytes(path), original);
}

// Changes land together or not at all: one refused name anywhere leaves the file as it was
// (named in the reason; a refused value is named by its key, never shown), and accepted
// changes replace sections, set keys and remove an emptied section in one write.
TEST(IniFile, changes_land_together_or_not_at_all) {
    TempDir dir;
    const std::string path = dir.file("safe.ini");
    const std::string original = "[General]\r\noptions=1\r\n[ProcessDeny]\r\nA.EXE=\r\n[HostsDeny]\r\nX.COM=\r\n";
    write_bytes(path, original);
    std::string reason;
    EXPECT_FALSE(ini::write_changes(path,
                                    ini::Changes()
                                        .set("General", "options", "5")
                                        .section("ProcessDeny", {{"B.EXE", ""}, {"#x", ""}})
                                        .section("HostsDeny", {}),
                                    &reason));
    EXPECT_NE(reason.find("\"#x\""), std::string::npos) << reason;
    EXPECT_FALSE(ini::write_changes(path, ini::Changes().set("General", "password", "s3cret\n"), &reason));
    EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;
    EXPECT_NE(reason.find("\"password\""), std::string::npos) << reason;
    EXPECT_EQ(read_bytes(path), original);

    ASSERT_TRUE(ini::write_changes(path, ini::Changes()
                                             .set("General", "options", "5")
                                             .section("ProcessDeny", {{"B.EXE", ""}, {"\xc4\xa7[\xbb\xb3]", ""}})
                                             .section("HostsDeny", {})));
    EXPECT_EQ(read_bytes(path), "[General]\r\noptions=5\r\n[ProcessDeny]\r\nB.EXE=\r\n\xc4\xa7[\xbb\xb3]=\r\n");
}

// Writing one key keeps comments, other sections, blank lines and CRLF endings.
TEST(IniFile, write_keeps_every_other_line) {
    TempDir dir;
    const std::string path = dir.file("orvandel.ini");
    write_bytes(path,
                "; written by hand\r\n[Main]\r\nType=0\r\n; role above\r\n\r\n[Drives]\r\nD=/srv/D\r\n");
    ASSERT_TRUE(ini::write_int(path, "main", "TYPE", 1));
    ASSERT_TRUE(ini::write_string(path, "Main", "ConverType", "0"));
    EXPECT_EQ(read_bytes(path),
              "; written by hand\r\n[Main]\r\nType=1\r\n; role "
              "above\r\nConverType=0\r\n\r\n[Drives]\r\nD=/srv/D\r\n");
}

// Reads: defaults for what is missing, atoi for numbers, lists in file order.
TEST(IniFile, reads_with_defaults_numbers_and_lists) {
    TempDir dir;
    const std::string path = dir.file("s.ini");
    EXPECT_EQ(ini::read_string(path, "Main", "Type", "dflt"), "dflt");  // no file
    EXPECT_EQ(ini::read_int(path, "Main", "Type", 8890), 8890);
    write_bytes(path, "[Main]\nA=12abc\nB=abc\nC= -3\nD=\nE=99999999999\n[ProcessDeny]\nx.exe=\ny.exe=\n");
    EXPECT_EQ(ini::read_int(path, "Main", "A", 5), 12);
    EXPECT_EQ(ini::read_int(path, "Main", "B", 5), 0);
    EXPECT_EQ(ini::read_int(path, "Main", "C", 5), -3);
    EXPECT_EQ(ini::read_int(path, "Main", "D", 5), 0);
    EXPECT_EQ(ini::read_int(path, "Main", "E", 5), INT32_MAX);
    EXPECT_EQ(ini::read_int(path, "Main", "Missing", 5), 5);
    EXPECT_EQ(ini::read_section_keys(path, "processdeny"), (std::vector<std::string>{"x.exe", "y.exe"}));
    EXPECT_EQ(ini::read_section_names(path), (std::vector<std::string>{"Main", "ProcessDeny"}));
}

// Files created by a write get mode 0600; an existing file keeps its mode.
TEST(IniFile, creates_files_private_and_keeps_existing_modes) {
    TempDir dir;
    const std::string created = dir.file("new.ini");
    ASSERT_TRUE(ini::write_string(created, "Main", "Type", "1"));
    EXPECT_EQ(orv_test::file_mode(created), 0600u);
    const std::string existing = dir.file("old.ini");
    write_bytes(existing, "[Main]\n");
    ::chmod(existing.c_str(), 0640);
    ASSERT_TRUE(ini::write_string(existing, "Main", "Type", "1"));
    EXPECT_EQ(orv_test::file_mode(existing), 0640u);
}

// A replaced file keeps its owner and group as well as its mode, also one owned by another user
// (root only: nobody else may give a file to another user).
TEST(IniFile, replaced_file_keeps_its_owner_and_group) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may own a file as another user";
    TempDir dir;
    const std::string path = dir.file("owned.ini");
    write_bytes(path, "[Main]\n");
    ASSERT_EQ(::chown(path.c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ini::write_string(path, "Main", "Type", "1"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes(path), "[Main]\nType=1\n");
}

// Deleting sections and keys, and rewriting a section as a block of keys.
TEST(IniFile, deletes_and_rewrites_sections) {
    TempDir dir;
    const std::string path = dir.file("d.ini");
    EXPECT_TRUE(ini::delete_section(path, "ServerIP"));  // nothing to delete: no file made
    EXPECT_FALSE(std::filesystem::exists(path));
    write_bytes(path, "[General]\nDiskPath=D:\\image\n[ServerIP]\n10.0.0.1=0\n[Tail]\nt=1\n");
    ASSERT_TRUE(ini::delete_section(path, "serverip"));
    ASSERT_TRUE(ini::write_section(path, "ServerIP", {{"10.0.0.2", "0"}, {"10.0.0.3", "1"}}));
    ASSERT_TRUE(ini::delete_key(path, "General", "DiskPath"));
    EXPECT_EQ(read_bytes(path), "[General]\n[Tail]\nt=1\n[ServerIP]\n10.0.0.2=0\n10.0.0.3=1\n");
}

// A file that exists but cannot be read is never replaced by a write.
TEST(IniFile, does_not_replace_a_file_it_cannot_read) {
    TempDir dir;
    const std::string path = dir.file("big.ini");
    write_bytes(path, std::string((16u << 20) + 1, 'x'));
    EXPECT_FALSE(ini::write_string(path, "Main", "Type", "1"));
    EXPECT_EQ(std::filesystem::file_size(path), (16u << 20) + 1);
}

// Writers of one file on many threads lose no key (the per-file lock serialises them).
TEST(IniFile, concurrent_writers_lose_no_key) {
    TempDir dir;
    const std::string path = dir.file("c.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) ini::write_int(path, "S", "k" + std::to_string(t * 10 + i), i);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ini::read_section_keys(path, "S").size(), 80u);
}

}  // namespace
