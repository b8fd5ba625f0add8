#include "base/file_version.h"

#include <gtest/gtest.h>

#include "base/module_path.h"
#include "platform/test_temp_dir.h"

namespace {

// Resource texts lose their blanks and have commas turned into full stops.
TEST(FileVersion, normalizes_version_texts) {
    EXPECT_EQ(ustd::normalize_version_text("1, 0, 0, 12"), "1.0.0.12");
    EXPECT_EQ(ustd::normalize_version_text("3, 2, 0, 0"), "3.2.0.0");
    EXPECT_EQ(ustd::normalize_version_text(""), "0.0.0.0");
    EXPECT_EQ(ustd::normalize_version_text("  "), "0.0.0.0");
}

// The program itself has the build's versions; any other file has none.
TEST(FileVersion, program_has_build_versions_other_files_none) {
    const std::string self = base::get_module_file_name();
    EXPECT_EQ(ustd::get_file_version(self), ORV_FILE_VERSION);
    EXPECT_EQ(ustd::get_product_version(self), ORV_PRODUCT_VERSION);
    EXPECT_EQ(base::get_file_version(self), ORV_FILE_VERSION);
    orv_test::TempDir dir;
    orv_test::write_bytes(dir.file("other.exe"), "MZ");
    for (const std::string& path : {dir.file("other.exe"), dir.file("missing"), std::string()}) {
        EXPECT_EQ(ustd::get_file_version(path), "0.0.0.0");
        EXPECT_EQ(ustd::get_product_version(path), "0.0.0.0");
        EXPECT_EQ(base::get_product_version(path), "0.0.0.0");
    }
}

}  // namespace
