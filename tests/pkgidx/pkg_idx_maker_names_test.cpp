// What the index cannot hold: a file named with an emoji, one with a byte that is no UTF-8, one
// with a backslash, symbolic links to a file and to a folder, a pipe and a subfolder that cannot
// be listed are left out alike for the server and the console; the console's run also gets each
// listed (paths below the root, with why), the server's only logs them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pkgidx/pkg_idx_maker.h"
#include "temp_dir.h"

namespace {

using pkt::pkgidx::make_pkg_idx;
using pkt::pkgidx::PkgIdxHead;
using pkt::pkgidx::PkgIdxSkipped;
using Why = PkgIdxSkipped::Why;

void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> stored_names(const PkgIdxHead& head) {
    std::vector<std::string> names;
    for (const auto& entry : head.entries) names.push_back(entry.path);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<PkgIdxSkipped> sorted(std::vector<PkgIdxSkipped> items) {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return items;
}

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

TEST(PkgIdxMakerNames, ItemsWithoutAStoredFormAreListedAndLeftOut) {
    pkgidx_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.file("pkg");
    write_text(root + "/ok.txt", "a");
    write_text(root + "/sub/" + utf8(u8"表情😀.txt"), "b");
    write_text(root + "/sub/bad\xff.txt", "c");
    write_text(root + "/back\\slash.txt", "d");
    write_text(root + "/" + utf8(u8"😀dir") + "/inner.txt", "e");
    write_text(dir.file("outside/secret.txt"), "outside the package");
    std::filesystem::create_symlink(dir.file("outside/secret.txt"), root + "/file_link.txt");
    std::filesystem::create_directory_symlink(dir.file("outside"), root + "/sub/folder_link");
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);

    PkgIdxHead listed;
    uint64_t listed_total = 0;
    std::vector<PkgIdxSkipped> skipped;
    ASSERT_TRUE(make_pkg_idx(root, listed, listed_total, {}, &skipped));
    const std::vector<PkgIdxSkipped> expected = sorted({
        {"back\\slash.txt", Why::kBackslash},
        {utf8(u8"😀dir"), Why::kNoGbkForm},
        {"sub/bad\xff.txt", Why::kNoGbkForm},
        {"sub/" + utf8(u8"表情😀.txt"), Why::kNoGbkForm},
        {"file_link.txt", Why::kLink},
        {"sub/folder_link", Why::kLink},
        {"pipe", Why::kSpecial},
    });
    EXPECT_EQ(sorted(skipped), expected);
    EXPECT_EQ(stored_names(listed), (std::vector<std::string>{"\\ok.txt", "\\sub"}));
    EXPECT_EQ(listed_total, 1u);

    // The server's run: the same index, nothing to list.
    PkgIdxHead server;
    uint64_t server_total = 0;
    ASSERT_TRUE(make_pkg_idx(root, server, server_total));
    EXPECT_EQ(stored_names(server), stored_names(listed));
    EXPECT_EQ(server_total, listed_total);
}

// A subfolder the indexing user cannot list keeps its folder item and is named as left out.
// Root lists every folder, so the run happens in a child that has given up root.
TEST(PkgIdxMakerNames, SubfolderThatCannotBeListedIsNamed) {
    pkgidx_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.file("pkg");
    write_text(root + "/ok.txt", "a");
    write_text(root + "/locked/inner.txt", "b");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/ok.txt").c_str(), 0644);
    ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        PkgIdxHead head;
        uint64_t total = 0;
        std::vector<PkgIdxSkipped> skipped;
        const bool ok = make_pkg_idx(root, head, total, {}, &skipped);
        std::string report = ok ? "ok" : "failed";
        for (const auto& item : skipped) report += "|" + item.path + ":" + std::to_string(static_cast<int>(item.why));
        report += "|" + std::to_string(head.entries.size());
        const ssize_t written = ::write(pipe_ends[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((root + "/locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, "ok|locked:" + std::to_string(static_cast<int>(Why::kUnlistable)) + "|2");
}

}  // namespace
