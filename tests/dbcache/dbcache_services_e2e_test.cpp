// The real server program with the services round the data cache: a main server publishes its
// client agent folder once (a second start with the same files changes nothing), runs the
// conversion that ConverType asks for and resets the key whatever the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvandel/test_server.h"

namespace {

class ServicesE2E : public ::testing::Test {
protected:
    // The program alone in its folder, with its built-in configuration.
    void SetUp() override {
        server_.options.config_xml = false;
        ASSERT_TRUE(server_.prepare());
    }

    // One run of the server until it is ready, then a clean stop; its output.
    std::string run_once(const std::string& name) {
        server_.start(name);
        server_.stop_cleanly();
        return dir_.read(name + ".out");
    }

    std::string sqlite(const std::string& sql) { return server_.sqlite(sql); }

    orvtest::TestServer server_;
    orvtest::TempDir& dir_ = server_.dir;
};

// First start publishes the agent folder and resets ConverType after a conversion that cannot run
// (the universal disk is off); the second start finds the index and changes nothing.
TEST_F(ServicesE2E, agent_published_once_and_conversion_key_reset) {
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=1\n");
    ASSERT_TRUE(std::filesystem::create_directories(dir_.file("CYQNBarClient/lib")));
    dir_.write("CYQNBarClient/CYQNBarClient.exe", std::string(3000, 'x'));
    dir_.write("CYQNBarClient/lib/a.dll", "dll");

    const std::string first = run_once("first");
    EXPECT_NE(first.find("dbdata conver failed:1"), std::string::npos) << first;
    EXPECT_NE(dir_.read("orvandel.ini").find("ConverType=0"), std::string::npos) << dir_.read("orvandel.ini");
    const std::string row = sqlite(
        "select pkg_name, pkg_specialtype, pkg_idc_version, pkg_local_version, pkg_down_status from "
        "pkg_info;");
    EXPECT_EQ(row, "ZEDOZIZovAvozer|10|1|1|1\n");
    const std::string index = dir_.read("CYQNBarClient/cyqndspkg.idx");
    EXPECT_FALSE(index.empty());

    const std::string second = run_once("second");
    EXPECT_NE(second.find("bc idx is exist"), std::string::npos) << second;
    EXPECT_EQ(second.find("dbdata conver failed"), std::string::npos) << second;
    EXPECT_EQ(
        sqlite("select pkg_name, pkg_specialtype, pkg_idc_version, pkg_local_version, pkg_down_status from "
               "pkg_info;"),
        row);
    EXPECT_EQ(dir_.read("CYQNBarClient/cyqndspkg.idx"), index);
}

}  // namespace
