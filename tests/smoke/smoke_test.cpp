#include <gtest/gtest.h>

// The toolchain builds and links the runtime base.
TEST(Smoke, builds_and_links) { SUCCEED(); }
