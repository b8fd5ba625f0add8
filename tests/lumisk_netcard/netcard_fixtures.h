#pragma once
// Fixture folders of tests/data/netcard copied into a temporary folder, so a test can add or
// remove files beside an INF without touching the source tree.
#include <filesystem>
#include <string>

#include "platform/test_temp_dir.h"

namespace netcard_test {

inline std::string fixture(const std::string& name) {
    return std::string(ORV_TEST_DATA_DIR) + "/netcard/" + name;
}

// Copies tests/data/netcard/<name> to <dir>/<name>; returns the copy's path.
inline std::string copy_fixture(const orv_test::TempDir& dir, const std::string& name) {
    const std::string to = dir.file(name);
    std::filesystem::copy(fixture(name), to, std::filesystem::copy_options::recursive);
    return to;
}

}  // namespace netcard_test
