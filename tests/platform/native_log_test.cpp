// Names without a native form and native paths in log lines: a lookup of a GBK name that does
// not convert is refused with its bytes shown as \xNN (never taken for a name that is absent),
// and a native path goes into a log line in its GBK form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "test_temp_dir.h"

namespace {

std::string utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

TEST(NativeLog, a_name_without_a_native_form_is_refused_with_its_bytes_not_missing) {
    orv_test::TempDir dir;
    std::filesystem::create_directories(dir.file(utf8(u8"驱动")));
    const struct {
        const char* what;
        std::string name;
        bool missing;
        std::string shown;  // in the reason
    } cases[] = {
        {"not GBK at all", "\xff\xfe.inf", false, "\\xff\\xfe.inf"},
        {"a lead byte without its trail", "\xc7\xfd\xb6\xaf\\a\x81", false, "a\\x81"},
        {"sound but absent", "\xc7\xfd\xb6\xaf\\absent.inf", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string native, reason;
        bool missing = !c.missing;
        EXPECT_FALSE(platform::resolve_nocase_native(dir.path(), c.name, &native, &reason, &missing));
        EXPECT_EQ(missing, c.missing);
        if (!c.shown.empty()) {
            EXPECT_NE(reason.find(c.shown), std::string::npos) << reason;
        }
    }
}

TEST(NativeLog, a_native_path_is_logged_in_its_gbk_form_or_escaped) {
    const struct {
        std::string native;
        std::string logged;
    } cases[] = {
        {"/srv/boot/a.inf", "/srv/boot/a.inf"},
        {utf8(u8"/srv/游戏/网卡"), "/srv/\xd3\xce\xcf\xb7/\xcd\xf8\xbf\xa8"},
        {"/srv/\xff/x", "/srv/\\xff/x"},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(platform::log_name(c.native), c.logged) << c.native;
}

}  // namespace
