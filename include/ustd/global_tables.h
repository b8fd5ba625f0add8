#pragma once
// Constant tables shared by the server's sources and the console: operation result texts,
// boot file names, boot-error texts for diskless clients, the two fixed shortcut-group ids and
// the folder names of shortcut icons. Built before main, never changed; read from any thread.
// The texts become GBK bytes in the program, as the peers expect.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace ustd {

// Results of operations on disk images, sent with their code to consoles and disk servers.
inline const std::map<uint32_t, std::string> result_code_texts = {
    {0, "成功"},
    {1, "合并中，不容许进行此操作"},
    {2, "复制中，不容许进行此操作"},
    {3, "超管状态，不容许进行此操作"},
    {4, "同步中，不容许进行此操作"},
    {5, "文件操作错误"},
    {6, "未知错误"},
};

// The text of a result code; empty for a code that is not in the table (the table is not
// changed by the look-up).
inline std::string result_code_text(uint32_t code) {
    auto it = result_code_texts.find(code);
    return it == result_code_texts.end() ? std::string() : it->second;
}

// Two rows of four: the ".com" files that TFTP offers and DHCP names (0 to 3), then the
// ".bin" names (4 to 7) that the server never offers.
inline constexpr size_t kBootFileCount = 8;
inline constexpr const char* boot_file_names[kBootFileCount] = {
    "cy0.com", "cy1.com", "cy2.com", "cy3.com", "cy0.bin", "cy1.bin", "cy2.bin", "cy3.bin",
};

// Texts a booting diskless client is sent for its recorded error index.
inline constexpr size_t kBootErrorCount = 5;
inline constexpr const char* boot_error_texts[kBootErrorCount] = {
    "未知错误",
    "未开启施工模式，请到控制台设置，再重启本机！",
    "当前客户机已被禁用！",
    "未找到系统镜像，请到控制台设置，再重启本机！",
    "当前服务不是主服务，不能进行管理！",
};

// The boot-error text for an index; an index outside the table gives entry 0 ("unknown
// error"), so a look-up never leaves the table.
inline const char* boot_error_text(uint32_t index) {
    return boot_error_texts[index < kBootErrorCount ? index : 0];
}

// The group that holds the template configuration of desktop shortcuts (console only).
inline constexpr const char* template_group_id = "e91a9a9d-f5d4-45b9-8274-64f7af86e96d";
// The group the console shows as all groups; shortcut assignments to it apply to every client.
inline constexpr const char* all_group_id = "8f182b32-9f18-4f31-80d4-776e776a6c67";

// Folder names of the shortcut icons, each beginning with a backslash as stored and sent;
// the root is appended to the executable's folder (convert with the path helper on Linux).
struct ShortcutIconFolders {
    const char* root;         // root of all shortcut icons, under the executable's folder
    const char* default_dir;  // under the root: the default icon files
    const char* pkg_class;    // shortcut type 1
    const char* pkg;          // shortcut type 2
    const char* custom;       // shortcut type 3
    const char* system_tool;  // shortcut type 4
    const char* bar_server;   // not read by the server
    const char* pkg_icon;     // not read by the server
};
inline constexpr ShortcutIconFolders shortcut_icon_folders = {
    "\\Image\\ShortCut", "\\Default",    "\\PkgClass",  "\\Pkg",
    "\\Custom",          "\\SystemTool", "\\BarServer", "\\Pkgicons\\pkg.ico",
};

// The icon folder of a shortcut type (1 to 4); null for any other type.
inline const char* shortcut_icon_type_folder(uint32_t type) {
    switch (type) {
        case 1:
            return shortcut_icon_folders.pkg_class;
        case 2:
            return shortcut_icon_folders.pkg;
        case 3:
            return shortcut_icon_folders.custom;
        case 4:
            return shortcut_icon_folders.system_tool;
        default:
            return nullptr;
    }
}

// The name format of an icon file: root path, type folder, numeric id.
inline constexpr const char* shortcut_icon_file_format = "%s%s\\%d.ico";

}  // namespace ustd
