#include "base/file_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/test_temp_dir.h"

using orv_test::read_bytes;
using orv_test::TempDir;
using orv_test::write_bytes;
namespace fs = std::filesystem;

namespace {

// Saving writes all bytes and returns their count; 0 bytes still make an empty file.
TEST(FileUtil, save_whole_file_returns_bytes_written) {
    TempDir dir;
    const std::string path = dir.file("a.idx");
    EXPECT_EQ(ustd::save_whole_file(path, "\xb3\xc9\xb9\xa6", 4), 4u);
    EXPECT_EQ(read_bytes(path), "\xb3\xc9\xb9\xa6");
    EXPECT_EQ(ustd::save_whole_file(path, "", 0), 0u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ustd::save_whole_file(dir.file("no/such/folder/x"), "x", 1), 0u);
    const std::string longest = dir.file(std::string(255, 'n'));  // no room for a ".tmp" suffix
    EXPECT_EQ(ustd::save_whole_file(longest, "x", 1), 1u);
    EXPECT_EQ(read_bytes(longest), "x");
}

// A read-only file is replaced all the same, and becomes writable by its owner.
TEST(FileUtil, save_whole_file_replaces_read_only_file) {
    TempDir dir;
    const std::string path = dir.file("ro.dat");
    write_bytes(path, "old");
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(ustd::save_whole_file(path, "new", 3), 3u);
    EXPECT_EQ(read_bytes(path), "new");
    EXPECT_EQ(orv_test::file_mode(path), 0644u);
}

// A write that fails part way leaves the old file whole and no temporary file behind.
TEST(FileUtil, failed_write_never_replaces_a_good_file) {
    TempDir dir;
    const std::string path = dir.file("resume.dat");
    write_bytes(path, "good content");
    const std::string data(100000, 'n');
    for (size_t fail_after : {size_t{0}, size_t{1}, size_t{4096}, size_t{99999}}) {
        size_t written = 0;
        auto failing = [&](int fd, const void* p, size_t n) -> ssize_t {
            if (written >= fail_after) {
                errno = ENOSPC;
                return -1;
            }
            size_t step = std::min(n, fail_after - written);
            ssize_t w = ::write(fd, p, step);
            written += static_cast<size_t>(w);
            return w;
        };
        EXPECT_EQ(ustd::detail::save_whole_file_with(path, data.data(), data.size(), failing), 0u);
        EXPECT_EQ(read_bytes(path), "good content") << fail_after;
    }
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
        entries += (e.path().filename() != "resume.dat") ? 1 : 0;
    EXPECT_EQ(entries, 0u);
}

// Loading appends; an empty or missing file gives false.
TEST(FileUtil, load_whole_file_appends_and_refuses_empty) {
    TempDir dir;
    const std::string path = dir.file("a");
    std::string big(100000, 'q');
    write_bytes(path, big);
    std::string out = "x";
    EXPECT_TRUE(ustd::load_whole_file(path, out));
    EXPECT_EQ(out, "x" + big);
    write_bytes(dir.file("empty"), "");
    std::string none;
    EXPECT_FALSE(ustd::load_whole_file(dir.file("empty"), none));
    EXPECT_FALSE(ustd::load_whole_file(dir.file("missing"), none));
    EXPECT_TRUE(none.empty());
}

// Existence, folder and emptiness tests.
TEST(FileUtil, existence_and_folder_tests) {
    TempDir dir;
    fs::create_directories(dir.file("d/sub"));
    write_bytes(dir.file("f"), "x");
    EXPECT_TRUE(ustd::file_exists(dir.file("f")));
    EXPECT_TRUE(ustd::file_exists(dir.file("d")));
    EXPECT_FALSE(ustd::file_exists(dir.file("missing")));
    EXPECT_TRUE(ustd::is_directory(dir.file("d")));
    EXPECT_FALSE(ustd::is_directory(dir.file("f")));
    EXPECT_FALSE(ustd::is_directory_empty(dir.file("d")));  // holds only a subfolder
    EXPECT_TRUE(ustd::is_directory_empty(dir.file("d/sub")));
    EXPECT_TRUE(ustd::is_directory_empty(dir.file("missing")));
    EXPECT_FALSE(ustd::delete_file(dir.file("d")));
    EXPECT_TRUE(ustd::delete_file(dir.file("f")));
    EXPECT_FALSE(ustd::delete_file(dir.file("f")));
}

// Tree deletion: missing path is fine, read-only files go, links are removed but not followed.
TEST(FileUtil, delete_directory_tree) {
    TempDir dir;
    EXPECT_TRUE(ustd::delete_directory_tree(dir.file("missing")));
    fs::create_directories(dir.file("t/a/b"));
    write_bytes(dir.file("t/a/b/ro"), "x");
    ::chmod(dir.file("t/a/b/ro").c_str(), 0444);
    fs::create_directories(dir.file("outside"));
    write_bytes(dir.file("outside/keep"), "x");
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("t/link").c_str()), 0);
    EXPECT_TRUE(ustd::delete_directory_tree(dir.file("t")));
    EXPECT_FALSE(fs::exists(dir.file("t")));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep")));
    // A link given as the tree itself is not a folder: nothing is deleted through it.
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("l2").c_str()), 0);
    EXPECT_TRUE(ustd::delete_directory_tree(dir.file("l2")));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep")));
}

// Creating a path three deep of which only the first exists.
TEST(FileUtil, create_directories_makes_missing_parents) {
    TempDir dir;
    EXPECT_TRUE(ustd::create_directories(dir.file("a/b/c")));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(ustd::create_directories(dir.file("a/b/c")));
    write_bytes(dir.file("file"), "x");
    EXPECT_FALSE(ustd::create_directories(dir.file("file/sub")));
}

// Tree copy over existing files; links skipped; a copy into its own subfolder ends.
TEST(FileUtil, copy_directory_tree_and_copy_file) {
    TempDir dir;
    fs::create_directories(dir.file("src/sub"));
    write_bytes(dir.file("src/a"), "A");
    write_bytes(dir.file("src/sub/b"), "B");
    ::chmod(dir.file("src/a").c_str(), 0755);
    ASSERT_EQ(::symlink("/etc/hostname", dir.file("src/link").c_str()), 0);
    fs::create_directories(dir.file("dst"));
    write_bytes(dir.file("dst/a"), "old");
    ::chmod(dir.file("dst/a").c_str(), 0444);
    EXPECT_TRUE(ustd::copy_directory_tree(dir.file("dst"), dir.file("src")));
    EXPECT_EQ(read_bytes(dir.file("dst/a")), "A");
    EXPECT_EQ(orv_test::file_mode(dir.file("dst/a")), 0755u);
    EXPECT_EQ(read_bytes(dir.file("dst/sub/b")), "B");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("dst/link"))));
    EXPECT_FALSE(ustd::copy_directory_tree(dir.file("dst2"), dir.file("missing")));
    EXPECT_TRUE(ustd::copy_directory_tree(dir.file("src/sub/inner"), dir.file("src")));
    EXPECT_EQ(read_bytes(dir.file("src/sub/inner/a")), "A");
    EXPECT_FALSE(fs::exists(dir.file("src/sub/inner/sub/inner")));
    EXPECT_FALSE(ustd::copy_file(dir.file("missing"), dir.file("x")));
    EXPECT_FALSE(ustd::copy_file(dir.file("src"), dir.file("x")));
}

}  // namespace
