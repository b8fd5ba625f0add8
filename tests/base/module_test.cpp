#include <gtest/gtest.h>

#include "base/dll_module.h"
#include "base/module_path.h"
#include "base/path_util.h"

namespace {

// The program's own path comes from /proc/self/exe; its folder is its parent.
TEST(ModulePath, names_this_program_and_its_folder) {
    const std::string self = base::get_module_file_name();
    EXPECT_EQ(base::get_file_name(self), "test_base");
    EXPECT_EQ(base::get_module_dir() + "/test_base", self);
    EXPECT_EQ(base::get_module_file_name(), self);
}

// A library loads on first need; a missing one reports false.
TEST(DllModule, loads_on_first_call_and_reports_missing_libraries) {
    base::DllModule zlib("libz.so.1");
    EXPECT_EQ(zlib.handle(), nullptr);
    ASSERT_TRUE(zlib.load());
    EXPECT_TRUE(zlib.load());
    EXPECT_NE(zlib.symbol("crc32"), nullptr);
    EXPECT_EQ(zlib.symbol("no_such_symbol_here"), nullptr);
    base::DllModule missing("/nonexistent/libnothing.so");
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(missing.symbol("x"), nullptr);
}

}  // namespace
