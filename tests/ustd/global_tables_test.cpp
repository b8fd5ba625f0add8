// The shared constant tables.
#include "ustd/global_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The GBK bytes of the texts, written by hand: these are what consoles and disk servers receive.
TEST(GlobalTables, result_texts_are_the_gbk_texts) {
    EXPECT_EQ(ustd::result_code_text(0), "\xb3\xc9\xb9\xa6");                                  // 成功
    EXPECT_EQ(ustd::result_code_text(6), "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3");                  // 未知错误
    EXPECT_EQ(ustd::result_code_text(5), "\xce\xc4\xbc\xfe\xb2\xd9\xd7\xf7\xb4\xed\xce\xf3");  // 文件操作错误
    EXPECT_EQ(
        std::string(ustd::boot_error_texts[2]),
        "\xb5\xb1\xc7\xb0\xbf\xcd\xbb\xa7\xbb\xfa\xd2\xd1\xb1\xbb\xbd\xfb\xd3\xc3\xa3\xa1");  // 当前客户机已被禁用！
}

// Code 7 or above gives an empty text and leaves the table with its seven entries.
TEST(GlobalTables, unknown_result_code_gives_empty_text) {
    for (uint32_t code : {7u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ustd::result_code_text(code), "") << code;
    }
    EXPECT_EQ(ustd::result_code_texts.size(), 7u);
}

// Result 6 and boot error 0 are the same text.
TEST(GlobalTables, result_6_and_boot_error_0_match) {
    EXPECT_EQ(ustd::result_code_text(6), ustd::boot_error_texts[0]);
    EXPECT_STREQ(ustd::boot_error_text(0), ustd::boot_error_texts[0]);
    EXPECT_STREQ(ustd::boot_error_text(4), ustd::boot_error_texts[4]);
    EXPECT_STREQ(ustd::boot_error_text(5), ustd::boot_error_texts[0]);  // stays within the table
}

// Two rows of four boot names: entry 4 is the first ".bin" name.
TEST(GlobalTables, boot_file_names_in_order) {
    const char* expected[] = {"cy0.com", "cy1.com", "cy2.com", "cy3.com",
                              "cy0.bin", "cy1.bin", "cy2.bin", "cy3.bin"};
    for (size_t i = 0; i < ustd::kBootFileCount; ++i) {
        EXPECT_STREQ(ustd::boot_file_names[i], expected[i]) << i;
    }
}

// Group ids are 36-character lower-case GUID texts.
TEST(GlobalTables, group_ids) {
    EXPECT_STREQ(ustd::template_group_id, "e91a9a9d-f5d4-45b9-8274-64f7af86e96d");
    EXPECT_STREQ(ustd::all_group_id, "8f182b32-9f18-4f31-80d4-776e776a6c67");
    EXPECT_EQ(std::strlen(ustd::all_group_id), 36u);
}

// A shortcut of type 3 with id 12 has its icon 12.ico in Image\ShortCut\Custom.
TEST(GlobalTables, shortcut_icon_path_of_type_and_id) {
    char path[256];
    const std::string root = std::string("C:\\bar") + ustd::shortcut_icon_folders.root;
    std::snprintf(path, sizeof(path), ustd::shortcut_icon_file_format, root.c_str(),
                  ustd::shortcut_icon_type_folder(3), 12);
    EXPECT_STREQ(path, "C:\\bar\\Image\\ShortCut\\Custom\\12.ico");
    EXPECT_STREQ(ustd::shortcut_icon_type_folder(1), "\\PkgClass");
    EXPECT_STREQ(ustd::shortcut_icon_type_folder(2), "\\Pkg");
    EXPECT_STREQ(ustd::shortcut_icon_type_folder(4), "\\SystemTool");
    EXPECT_EQ(ustd::shortcut_icon_type_folder(5), nullptr);
    EXPECT_STREQ(ustd::shortcut_icon_folders.default_dir, "\\Default");
}

}  // namespace
