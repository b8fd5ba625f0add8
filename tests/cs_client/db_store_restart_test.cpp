// The registry over the server's own store (the cs_client_info table in a SQLite file): what a
// console and DHCP change survives a restart as one record per PC.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cs/client/client_manager.h"
#include "cs/client/client_wire_records.h"
#include "dbcache/db_client_store.h"
#include "sqlite/db_api.h"
#include "test_util.h"

namespace {

using cs_test::ip;
using cs_test::mac_of;

constexpr const char* kDb = "qndsbsdb_cs_client_test";

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cs_client_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A registry started on the database, as the server starts it.
std::unique_ptr<ClientManager> start_registry() {
    auto registry = std::make_unique<ClientManager>();
    registry->set_store(std::make_shared<cy::dbdatacache::DbClientStore>(kDb));
    EXPECT_TRUE(registry->init());
    return registry;
}

// A console adds PCs (one MAC written with dashes and lower case), DHCP lends a slot, the admin
// mode is set; after a restart each PC is one record under its MAC with its settings, and the
// lent slot is free again.
TEST(RegistryOnDatabase, restart_keeps_one_record_per_pc) {
    TempDir dir;
    ASSERT_TRUE(cybs::db::DbRegistry::instance().open({kDb, dir.file("data.db")}));
    {
        auto registry = start_registry();
        pkt::bsbv::ClientInfor pc = cs::to_console_record(cs_test::registered(ip(10, 0, 0, 5), mac_of(5), "PC5"));
        pc.client_mac = "00-1a-2b-3c-4d-05";
        pc.disk_ids = {(301u << 16) + 5, (12u << 16) + 1};
        registry->update_client_infor_list(
            {cs::from_console_record(pc), cs_test::free_slot(ip(10, 0, 0, 6)), cs_test::free_slot(ip(10, 0, 0, 7))});
        ASSERT_TRUE(registry->set_client_type(ip(10, 0, 0, 5), 1));
        DHCPGetDiscoverInfo answer;
        ASSERT_EQ(registry->find_free_dhcp_ip_info(mac_of(9).data(), answer), 1);
        ASSERT_EQ(answer.client_ip, ip(10, 0, 0, 7));
        // The console edits the lent slot's name; it stays a lent slot, not a registration.
        cs::ClientInfo lent;
        ASSERT_TRUE(registry->find_client_infor_by_ip(ip(10, 0, 0, 7), lent));
        lent.set_name("SEEN");
        registry->update_client_infor_list({lent});
    }
    auto registry = start_registry();
    std::vector<cs::ClientInfo> all;
    registry->get_all_client_infor(all);
    ASSERT_EQ(all.size(), 3u);
    cs::ClientInfo pc;
    ASSERT_TRUE(registry->find_client_infor_by_mac(mac_of(5).data(), pc));
    EXPECT_EQ(pc.client_ip, ip(10, 0, 0, 5));
    EXPECT_EQ(pc.client_type, 1u);
    EXPECT_EQ(pc.disks[1], (cs::DiskSlot{12, 1}));
    DHCPGetDiscoverInfo boot;
    EXPECT_EQ(registry->find_dhcp_ip_info(mac_of(5).data(), boot), 1);
    EXPECT_STREQ(boot.boot_file, "cy1.com");
    cs::ClientInfo freed;
    ASSERT_TRUE(registry->find_client_infor_by_ip(ip(10, 0, 0, 7), freed));
    EXPECT_TRUE(freed.client_mac.is_zero());
    EXPECT_EQ(freed.name(), "SEEN");
    EXPECT_EQ(registry->find_dhcp_ip_info(mac_of(9).data(), boot), 0);

    registry->delete_client_infors({ip(10, 0, 0, 5)});
    all.clear();
    start_registry()->get_all_client_infor(all);
    EXPECT_EQ(all.size(), 2u);
    cybs::db::DbRegistry::instance().clear();
}

}  // namespace
