/*
 * Defines the constant tables, labels, keys and folder names that the header declares for the core
 * and the pages. Value tables pair a stored number with its label and are searched by value, while
 * the plain label arrays are read by position, so their order carries meaning. The header must be
 * included here: its extern declarations give these const objects external linkage.
 */
#include "common/console_tables.h"

namespace cy::bv::tables {

// Width sits in the high 16 bits and height in the low 16: 0x07800438 is 0x0780 = 1920 by 0x0438 =
// 1080. The array length is part of the type, so a new row needs the count raised here and in the
// header; a count larger than the rows would leave entries with a null label.
const std::array<ValueLabel, 21> kResolutions = {{
    {0x07800438, "1920×1080 (16:9宽屏)"},
    {0x0D7005A0, "3440×1440 (34寸曲面屏)"},
    {0x0A000640, "2560×1600 (2K屏幕)"},
    {0x0A0005A0, "2560×1440 (2K屏幕)"},
    {0x05560300, "1366×768 (16:9宽屏)"},
    {0x078004B0, "1920×1200 (24寸宽屏)"},
    {0x0690041A, "1680×1050 (22寸宽屏)"},
    {0x050002D0, "1280×720 (16:9宽屏)"},
    {0x05A00384, "1440×900 (19寸宽屏)"},
    {0x05000320, "1280×800 (17寸宽屏)"},
    {0x05000400, "1280×1024 (17寸或19寸普通液晶)"},
    {0x050003C0, "1280×960 (19寸纯平)"},
    {0x04000300, "1024×768 (17寸纯平)"},
    {0x064004B0, "1600×1200 (20寸方平)"},
    {0x06400384, "1600×900 (16:9宽屏)"},
    {0x08000480, "2048×1152"},
    {0x08000600, "2048×1536"},
    {0x0F000870, "3840×2160"},
    {0x10000870, "4096×2160"},
    {0x10000C28, "4096×3112"},
    {0x0E480A68, "3656×2664"},
}};

// The steps are not uniform: there is no 64, so label_of returns nullptr for it and callers have
// to cope with that.
const std::array<ValueLabel, 15> kCacheSizes = {{
    {0, "<自动分配>"},
    {32, "32 MB"},
    {128, "128 MB"},
    {256, "256 MB"},
    {384, "384 MB"},
    {512, "512 MB"},
    {1024, "1024 MB"},
    {1536, "1536 MB"},
    {2048, "2048 MB"},
    {3072, "3072 MB"},
    {4096, "4096 MB"},
    {6144, "6144 MB"},
    {8192, "8192 MB"},
    {10240, "10240 MB"},
    {12288, "12288 MB"},
}};

const std::array<ValueLabel, 2> kSwitches = {{{0, "不启用"}, {1, "启用"}}};

const std::array<ValueLabel, 5> kRefreshRates = {{
    {60, "60 赫兹"}, {75, "75 赫兹"}, {85, "85 赫兹"}, {100, "100 赫兹"}, {144, "144 赫兹"},
}};

// The host count in each label is the addresses left by the mask minus the network and broadcast
// ones: 0xFFFFFE00 leaves 9 bits, 512 - 2 = 510.
const std::array<ValueLabel, 6> kNetmasks = {{
    {0xFFFFFF00, "255.255.255.0(可容纳254台机器)"},
    {0xFFFFFE00, "255.255.254.0(可容纳510台机器)"},
    {0xFFFFFC00, "255.255.252.0(可容纳1022台机器)"},
    {0xFFFFF800, "255.255.248.0(可容纳2046台机器)"},
    {0xFFFFF000, "255.255.240.0(可容纳4094台机器)"},
    {0xFFFF0000, "255.255.0.0 (可容纳65534台机器)"},
}};

const char* const kDefaultGroupName = "默认分组";
const char* const kEmptyMacText = "000000000000";

const std::array<const char*, 5> kDiskServerInfoLabels = {"运行时长：", "CPU使用率：", "内存使用率：", "产品版本：",
                                                          "其他信息"};
const std::array<const char*, 2> kServerCacheKindLabels = {"镜像缓存", "游戏缓存"};

// Position ties a key to its place on the pages, so inserting or reordering shifts those after it.
const std::array<const char*, 9> kBarclientOptionKeys = {
    "bc_start_game_menu_key",
    "bc_game_menu_default_show_key",
    "bc_main_dlg_random_bkg_key",
    "bc_main_dlg_bkg_key",
    "bc_screenlock_super_pwd",
    "bc_superadmin_start_game_menu_key",
    "bc_show_game_menu_shortcut_key",
    "bc_superadmin_show_desktop_shortcut_key",
    "bc_sync_bar_server_time_key",
};
const std::array<const char*, 2> kMenuDisplayLabels = {"显示迷你菜单", "显示主菜单"};
const std::array<const char*, 4> kBackgroundLabels = {"经典背景", "英雄联盟-兰博", "英雄联盟-发条魔灵", "精品枪械"};

// The folder names start with a backslash and end without one, so they can be appended to one
// another directly, as in \Image\ShortCut\Default.
const char* const kUpdateFolder = "\\三层更新";
const char* const kIconRoot = "\\Image\\ShortCut";
const char* const kDefaultIconFolder = "\\Default";
const char* const kMenuClassIconFolder = "\\PkgClass";
const char* const kPkgIconFolder = "\\Pkg";
const char* const kCustomIconFolder = "\\Custom";
const char* const kSystemToolIconFolder = "\\SystemTool";
const char* const kPkgIconFile = "\\Pkgicons\\pkg.ico";
const char* const kTemplateGroupKey = "e91a9a9d-f5d4-45b9-8274-64f7af86e96d";
const char* const kAllGroupsKey = "8f182b32-9f18-4f31-80d4-776e776a6c67";
const char* const kShortcutPathKey = "Path";
const char* const kShortcutCommandKey = "CmdParam";
// Indexed by sub type, with 0 as the unknown kind; a new kind goes at the end.
const std::array<const char*, 4> kShortcutKindLabels = {"未知类型", "执行文件", "打开文件夹", "网址链接"};
const std::array<const char*, 2> kWebPrefixes = {"http://", "https://"};
const std::array<const char*, 3> kSystemToolNames = {"", "挂机锁", "个人磁盘"};
// Each size doubles the one before, so entry i stands for 512 << i MB: entry 3 is 4096 MB, the 4
// GB label.
const std::array<const char*, 5> kPersonalDiskSizeLabels = {"512 MB", "1 GB", "2 GB", "4 GB", "8 GB"};

// The empty first entry keeps class ids 1 and 2 equal to their indexes; removing it would shift
// both names.
const std::array<const char*, 3> kBuiltinMenuClassNames = {"", "网吧热门", "本地应用"};

const std::array<const char*, 10> kControlMessageNames = {
    "WM_XCOMBOLIST_VK_RETURN",      "WM_XCOMBOLIST_VK_ESCAPE",    "WM_XCOMBOLIST_KEYDOWN",
    "WM_XCOMBOLIST_LBUTTONUP",      "WM_XLISTCTRL_COMBO_SELECTION", "WM_XLISTCTRL_CHECKBOX_CLICKED",
    "WM_XLISTCTRL_KEY_DELETE",      "WM_XLISTCTRL_FIND",          "WM_XLISTCTRL_CHAR",
    "WM_XLISTCTRL_SELECT_ALL",
};

// The same text as entry 2 of kBuiltinMenuClassNames but a separate constant, so a rename has to
// touch both to keep them alike.
const char* const kLocalAppClassName = "本地应用";
const char* const kUnknownClassName = "未知分类";
const char* const kSpecialResourceName = "特殊资源";

}  // namespace cy::bv::tables
