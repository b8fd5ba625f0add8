// The registry over the server's own store (the cs_client_info table in a SQLite file): what a
// console and DHCP change survives a restart as one record per PC.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/client_manager.h"
#include "clients/client_wire_records.h"
#include "dbcache/db_client_store.h"
#include "sqlite/db_api.h"
#include "support/temp_dir.h"
#include "test_util.h"

namespace {

using cs_test::ip;
using cs_test::mac_of;

constexpr const char* kDb = "qndsbsdb_cs_client_test";

using support::TempDir;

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
        // The console moves the lent slot to another group, its name and card as listed; it stays
        // a lent slot, not a registration (naming it would be the operator entering the PC there).
        cs::ClientInfo lent;
        ASSERT_TRUE(registry->find_client_infor_by_ip(ip(10, 0, 0, 7), lent));
        lent.client_group_name = "SEEN";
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
    EXPECT_EQ(freed.client_group_name, "SEEN");
    EXPECT_EQ(registry->find_dhcp_ip_info(mac_of(9).data(), boot), 0);

    registry->delete_client_infors({ip(10, 0, 0, 5)});
    all.clear();
    start_registry()->get_all_client_infor(all);
    EXPECT_EQ(all.size(), 2u);
    cybs::db::DbRegistry::instance().clear();
}

// One text per row of a query, its columns joined by '|'.
std::vector<std::string> rows_of(const std::string& sql, const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    std::shared_ptr<cybs::db::RecordSet> rs;
    EXPECT_TRUE(cybs::db::exec_cmd(kDb, sql, rs));
    for (; rs && !rs->is_eof(); rs->move_next()) {
        std::string line;
        for (const std::string& column : columns) {
            std::string value;
            rs->get_string(column, value);
            line += (line.empty() ? "" : "|") + value;
        }
        out.push_back(line);
    }
    return out;
}

// A list pushed again (by a console or the main server) rewrites only the rows of the PCs that
// changed, adds the new ones, and leaves the table, then the registry after a restart, exactly
// as the list says; the key column is indexed.
TEST(RegistryOnDatabase, list_update_writes_only_changed_rows) {
    TempDir dir;
    ASSERT_TRUE(cybs::db::DbRegistry::instance().open({kDb, dir.file("data.db")}));
    std::vector<cs::ClientInfo> list;
    for (uint8_t n = 1; n <= 4; ++n) {
        list.push_back(cs_test::registered(ip(10, 0, 0, n), mac_of(n), "PC" + std::to_string(n)));
    }
    {
        auto registry = start_registry();
        registry->update_client_infor_list(list);
    }
    // Every row written from here on is noted.
    ASSERT_TRUE(cybs::db::exec_cmd(kDb, "create table row_writes(client_ip bigint)"));
    ASSERT_TRUE(cybs::db::exec_cmd(kDb,
                                   "create trigger note_update after update on cs_client_info begin insert into "
                                   "row_writes values(new.client_ip); end"));
    ASSERT_TRUE(cybs::db::exec_cmd(kDb,
                                   "create trigger note_insert after insert on cs_client_info begin insert into "
                                   "row_writes values(new.client_ip); end"));
    auto registry = start_registry();
    ASSERT_TRUE(registry->set_client_type(ip(10, 0, 0, 3), 1));  // written at once, kept by the list
    ASSERT_TRUE(cybs::db::exec_cmd(kDb, "delete from row_writes"));
    list[1].client_group_name = "VIP";
    list[3].disks[1] = cs::DiskSlot{12, 1};
    list.push_back(cs_test::free_slot(ip(10, 0, 0, 9), "FREE"));
    registry->update_client_infor_list(list);
    EXPECT_EQ(rows_of("select client_ip from row_writes order by client_ip", {"client_ip"}),
              (std::vector<std::string>{std::to_string(ip(10, 0, 0, 2)), std::to_string(ip(10, 0, 0, 4)),
                                        std::to_string(ip(10, 0, 0, 9))}));
    ASSERT_TRUE(cybs::db::exec_cmd(kDb, "delete from row_writes"));
    registry->update_client_infor_list(list);
    EXPECT_TRUE(rows_of("select client_ip from row_writes", {"client_ip"}).empty());

    const std::vector<std::string> columns = {"client_name", "client_mac", "client_ip", "client_type",
                                              "client_group_name", "disk_id", "disk_id1"};
    const std::string query = "select * from cs_client_info order by client_ip";
    const std::vector<std::string> stored = rows_of(query, columns);
    const std::vector<std::string> expected = {
        "PC1|001A2B3C4D01|167772161|0||19726341|0",     "PC2|001A2B3C4D02|167772162|0|VIP|19726341|0",
        "PC3|001A2B3C4D03|167772163|1||19726341|0",     "PC4|001A2B3C4D04|167772164|0||19726341|786433",
        "FREE|000000000000|167772169|0||0|0",
    };
    EXPECT_EQ(stored, expected);
    std::vector<cs::ClientInfo> before;
    registry->get_all_client_infor(before);
    registry.reset();
    std::vector<cs::ClientInfo> after;
    start_registry()->get_all_client_infor(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(rows_of(query, columns), expected);
    EXPECT_EQ(rows_of("select name from sqlite_master where type = 'index' and tbl_name = 'cs_client_info'", {"name"}),
              std::vector<std::string>{"cs_client_info_ip"});
    cybs::db::DbRegistry::instance().clear();
}

}  // namespace
