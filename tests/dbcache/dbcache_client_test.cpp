// The client-side tables of the data cache: client hardware across restarts, boot tasks,
// client groups and desktop shortcuts, checked in the database file with the sqlite3 program.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_info.h"
#include "dbcache/db_client_store.h"
#include "dbcache/db_data_cache.h"
#include "dbcache_test_dir.h"
#include "sqlite/db_api.h"

namespace {

using namespace cy::dbdatacache;
using dbcache_test::TestDir;

constexpr const char* kDb = "qndsbsdb_client_test";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// One server's data folder: the database opened under a name, and a cache over it that can be
// dropped and made again as a restart does.
struct Server {
    TestDir dir;
    std::unique_ptr<DbDataCache> cache;

    Server() { start(); }
    ~Server() {
        cache.reset();
        cybs::db::close_all();
    }
    std::string db_path() const { return dir.file("data/data.db"); }
    void start() {
        EXPECT_TRUE(cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{kDb, db_path()}));
        cache = std::make_unique<DbDataCache>(kDb, dir.path());
        EXPECT_TRUE(cache->init_autorun_task_info());
        EXPECT_TRUE(cache->init_client_hardware_info());
    }
    void restart() {
        cache.reset();
        cybs::db::close_all();
        start();
    }
    std::string sql(const std::string& statement) const {
        return run("sqlite3 '" + db_path() + "' \"" + statement + "\" 2>&1");
    }
};

std::vector<ClientHardwareItem> report(std::initializer_list<std::pair<uint32_t, const char*>> items) {
    std::vector<ClientHardwareItem> out;
    for (const auto& [type, value] : items) out.push_back(ClientHardwareItem{type, value, ""});
    return out;
}

// A first start on a database without the client tables creates them; the hardware map is empty.
TEST(DbcacheClient, first_start_creates_missing_tables) {
    Server s;
    EXPECT_EQ(s.sql("select name from sqlite_master where type = 'table' order by name;"),
              "auto_run_task_group\nauto_run_task_info\nclient_hardware\ncs_group_info\n"
              "desktop_shutcut_info\ndesktop_shutcutandgroup_info\n");
    EXPECT_EQ(s.sql("pragma table_info(client_hardware);"),
              "0|mac|varchar(255)|0||0\n1|type|bigint|0||0\n2|value|varchar(255)|0||0\n3|new_value|varchar("
              "255)|0||0\n");
    std::vector<ClientHardwareInfo> all;
    s.cache->get_client_hardware_info(all);
    EXPECT_TRUE(all.empty());
}

// Hardware reported, the server restarted and the same hardware reported again (in another text
// form of the same MAC) leaves exactly one row per item; changes wait for confirmation.
TEST(DbcacheClient, hardware_report_after_restart_adds_no_duplicate_rows) {
    Server s;
    ClientHardwareInfo out;
    ASSERT_TRUE(s.cache->set_client_hardware_info("00-1a-2b-3c-4d-5e",
                                                  report({{1, "cpu"}, {2, "board"}, {3, "disk"}}), out));
    EXPECT_EQ(out.mac, "001A2B3C4D5E");
    EXPECT_EQ(out.items.size(), 3u);
    EXPECT_FALSE(s.cache->set_client_hardware_info("001A2B3C4D5E",
                                                   report({{1, "cpu"}, {2, "board"}, {3, "disk"}}), out));

    s.restart();
    EXPECT_FALSE(s.cache->set_client_hardware_info("001a2b3c4d5e",
                                                   report({{1, "cpu"}, {2, "board"}, {3, "disk"}}), out));
    s.restart();
    EXPECT_FALSE(s.cache->set_client_hardware_info("00:1A:2B:3C:4D:5E",
                                                   report({{1, "cpu"}, {2, "board"}, {3, "disk"}}), out));
    EXPECT_EQ(s.sql("select mac, type, value, new_value from client_hardware order by type;"),
              "001A2B3C4D5E|1|cpu|cpu\n001A2B3C4D5E|2|board|board\n001A2B3C4D5E|3|disk|disk\n");

    // A changed value keeps the confirmed one and waits in new_value, also across a restart.
    ASSERT_TRUE(s.cache->set_client_hardware_info("001A2B3C4D5E", report({{2, "board2"}}), out));
    EXPECT_EQ(out.items.at(2), (ClientHardwareItem{2, "board", "board2"}));
    EXPECT_TRUE(s.cache->set_client_hardware_info("001A2B3C4D5E", report({{2, "board2"}}), out));
    s.restart();
    ClientHardwareInfo one;
    ASSERT_TRUE(s.cache->get_client_hardware_item("00-1A-2B-3C-4D-5E", one));
    EXPECT_EQ(one.items.at(2), (ClientHardwareItem{2, "board", "board2"}));
    s.cache->update_client_hardware_info("001A2B3C4D5E");
    ASSERT_TRUE(s.cache->get_client_hardware_item("001A2B3C4D5E", one));
    EXPECT_EQ(one.items.at(2), (ClientHardwareItem{2, "board2", "board2"}));
    EXPECT_EQ(s.sql("select count(*), count(distinct mac) from client_hardware;"), "3|1\n");
    EXPECT_EQ(s.sql("select value, new_value from client_hardware where type = 2;"), "board2|board2\n");
    EXPECT_FALSE(s.cache->get_client_hardware_item("AABBCCDDEEFF", one));
}

// Rows stored under other text forms of one card (as an older server wrote them) are merged into
// one set of rows under the canonical MAC when the table is loaded.
TEST(DbcacheClient, rows_under_other_mac_forms_are_merged_on_load) {
    Server s;
    s.sql(
        "insert into client_hardware values('00-1a-2b-3c-4d-5e', 1, 'cpu', 'cpu');"
        "insert into client_hardware values('001A2B3C4D5E', 1, 'cpu', 'cpu');"
        "insert into client_hardware values('001a2b3c4d5e', 2, 'board', 'board');");
    s.restart();
    EXPECT_EQ(s.sql("select mac, type, value from client_hardware order by type;"),
              "001A2B3C4D5E|1|cpu\n001A2B3C4D5E|2|board\n");
    ClientHardwareInfo out;
    EXPECT_FALSE(s.cache->set_client_hardware_info("001A2B3C4D5E", report({{1, "cpu"}, {2, "board"}}), out));
}

// Each kind of card the load rewrites ends with exactly its items under its canonical MAC: rows
// under several other forms (renamed in place), an item stored twice in one form (the later row
// wins), an item stored under two forms; a canonical card keeps its rows as they are.
TEST(DbcacheClient, mac_rewrite_leaves_each_card_its_items_once) {
    Server s;
    s.sql(
        "insert into client_hardware values('0a-0b-0c-0d-0e-01', 1, 'cpu', 'cpu');"
        "insert into client_hardware values('0A0B0C0D0E01', 2, 'board', 'board');"
        "insert into client_hardware values('0a:0b:0c:0d:0e:01', 3, 'disk', 'new disk');"
        "insert into client_hardware values('0a-0b-0c-0d-0e-02', 1, 'old', 'old');"
        "insert into client_hardware values('0a-0b-0c-0d-0e-02', 1, 'later', 'later');"
        "insert into client_hardware values('0a-0b-0c-0d-0e-03', 4, 'first', 'first');"
        "insert into client_hardware values('0a0b0c0d0e03', 4, 'second', 'second');"
        "insert into client_hardware values('0A0B0C0D0E04', 1, 'kept', 'kept');");
    const std::string kept = s.sql("select rowid from client_hardware where mac = '0A0B0C0D0E04';");
    s.restart();
    EXPECT_EQ(s.sql("select mac, type, value, new_value from client_hardware order by mac, type;"),
              "0A0B0C0D0E01|1|cpu|cpu\n0A0B0C0D0E01|2|board|board\n0A0B0C0D0E01|3|disk|new disk\n"
              "0A0B0C0D0E02|1|later|later\n0A0B0C0D0E03|4|second|second\n0A0B0C0D0E04|1|kept|kept\n");
    EXPECT_EQ(s.sql("select rowid from client_hardware where mac = '0A0B0C0D0E04';"), kept);
    std::vector<ClientHardwareInfo> all;
    s.cache->get_client_hardware_info(all);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].items.at(3), (ClientHardwareItem{3, "disk", "new disk"}));
    EXPECT_EQ(all[1].items.at(1), (ClientHardwareItem{1, "later", "later"}));
}

// Many cards under old text forms, beside cards already canonical: one load rewrites exactly the
// old ones (their rows, no more, no fewer), keeps the others untouched, and leaves the MAC index
// in place (created on a table of an older server that lacked it).
TEST(DbcacheClient, many_cards_rewritten_in_one_pass_with_the_mac_index) {
    Server s;
    s.sql("drop index if exists client_hardware_mac;");
    std::string rows = "begin;";
    for (int card = 0; card < 300; ++card) {
        char dashed[32];
        char plain[32];
        std::snprintf(dashed, sizeof dashed, "00-aa-bb-cc-%02x-%02x", card / 256, card % 256);
        std::snprintf(plain, sizeof plain, "00AABBCC%02X%02X", card / 256, card % 256);
        const std::string mac = card % 3 == 0 ? plain : dashed;  // every third one already canonical
        rows += "insert into client_hardware values('" + mac + "', 1, 'cpu" + std::to_string(card) + "', 'cpu" +
                std::to_string(card) + "');";
        rows += "insert into client_hardware values('" + mac + "', 2, 'board', 'new board');";
    }
    rows += "commit;";
    s.sql(rows);
    s.restart();
    EXPECT_EQ(s.sql("select count(*), count(distinct mac) from client_hardware;"), "600|300\n");
    EXPECT_EQ(s.sql("select count(*) from client_hardware where mac glob '*-*' or mac glob '*[a-f]*';"), "0\n");
    EXPECT_EQ(s.sql("select mac, type, value, new_value from client_hardware where mac = '00AABBCC0107' order by type;"),
              "00AABBCC0107|1|cpu263|cpu263\n00AABBCC0107|2|board|new board\n");
    EXPECT_EQ(s.sql("select name from sqlite_master where type = 'index' and tbl_name = 'client_hardware';"),
              "client_hardware_mac\n");
    ClientHardwareInfo one;
    ASSERT_TRUE(s.cache->get_client_hardware_item("00-AA-BB-CC-01-07", one));
    ASSERT_EQ(one.items.size(), 2u);
    EXPECT_EQ(one.items.at(2).new_value, "new board");
    std::vector<ClientHardwareInfo> all;
    s.cache->get_client_hardware_info(all);
    EXPECT_EQ(all.size(), 300u);
    // A second start finds nothing to rewrite and changes nothing.
    const std::string before = s.sql("select rowid, mac, type from client_hardware order by rowid;");
    s.restart();
    EXPECT_EQ(s.sql("select rowid, mac, type from client_hardware order by rowid;"), before);
}

// The canonical MAC form: hex digits in upper case, separators dropped, at most 16 digits.
TEST(DbcacheClient, mac_texts_normalise_to_one_form) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"001A2B3C4D5E", "001A2B3C4D5E"},
        {"00-1a-2b-3c-4d-5e", "001A2B3C4D5E"},
        {"00:1A:2B:3C:4D:5E", "001A2B3C4D5E"},
        {std::string("001A2B3C4D5E\0\0\0\0", 16), "001A2B3C4D5E"},
        {"", ""},
        {"00112233445566778899", "0011223344556677"},
    };
    for (const auto& [text, canonical] : cases) {
        EXPECT_EQ(normalize_hardware_mac(text), canonical) << text;
        EXPECT_EQ(normalize_hardware_mac(canonical), canonical);
    }
}

// Boot tasks are stored with their groups and loaded back after a restart; texts with quotes are
// stored as they are.
TEST(DbcacheClient, boot_tasks_survive_a_restart) {
    Server s;
    AutoRunTaskInfo a{5, "it's a task", 2, {"group 'A'", "B"}, 30, "C:\\run.exe", "D:\\down.exe", "-x", 1};
    AutoRunTaskInfo b{9, "second", 1, {}, 0, "", "", "", 0};
    EXPECT_TRUE(s.cache->set_autorun_task_info(b));
    EXPECT_TRUE(s.cache->set_autorun_task_info(a));
    a.target_client_group = {"group 'A'", "C"};
    EXPECT_TRUE(s.cache->set_autorun_task_info(a));
    EXPECT_EQ(s.sql("select * from auto_run_task_info order by auto_run_task_id;"),
              "5|it's a task|2|30|C:\\run.exe|D:\\down.exe|-x|1\n9|second|1|0||||0\n");
    s.restart();
    std::vector<AutoRunTaskInfo> list;
    s.cache->get_autorun_task_list(list);
    EXPECT_EQ(list, (std::vector<AutoRunTaskInfo>{a, b}));

    // Removing one task as a caller does: map, then group rows, then task row.
    s.cache->erase_map_autorun_task_info(5);
    ASSERT_TRUE(s.cache->db_delete_item_autorun_task_group(5));
    ASSERT_TRUE(s.cache->db_delete_item_autorun_task_info(5));
    s.restart();
    list.clear();
    s.cache->get_autorun_task_list(list);
    EXPECT_EQ(list, (std::vector<AutoRunTaskInfo>{b}));
    EXPECT_EQ(s.sql("select count(*) from auto_run_task_group;"), "0\n");
}

// Shortcut lists and group names are replaced whole and read back in row order; an empty list
// deletes every row and succeeds.
TEST(DbcacheClient, shortcuts_and_groups_are_replaced_whole) {
    Server s;
    const std::vector<DeskTopShortCutInfo> shortcuts = {{12, 2, 0, "Game", "", 0, 0},
                                                        {3, 3, 2, "My 'docs'", "D:\\docs", 1, 7}};
    EXPECT_TRUE(s.cache->set_desktop_shutcut_info(shortcuts));
    EXPECT_EQ(s.sql("select * from desktop_shutcut_info;"),
              "12|2|0|0|0|Game|\n3|3|2|7|1|My 'docs'|D:\\docs\n");
    std::vector<DeskTopShortCutInfo> read;
    ASSERT_TRUE(s.cache->get_desktop_shutcut_info(read));
    EXPECT_EQ(read, shortcuts);

    const std::vector<DeskTopShortCutGroupInfo> groups = {{12, "hall", 1}, {3, "vip", 2}};
    EXPECT_TRUE(s.cache->set_desktop_shutcutandgroup_info(groups));
    EXPECT_EQ(s.sql("select * from desktop_shutcutandgroup_info;"), "12|1|hall\n3|2|vip\n");
    std::vector<DeskTopShortCutGroupInfo> read_groups;
    ASSERT_TRUE(s.cache->get_desktop_shutcutandgroup_info(read_groups));
    EXPECT_EQ(read_groups, groups);

    EXPECT_TRUE(s.cache->set_desktop_shutcut_info({}));
    read.clear();
    ASSERT_TRUE(s.cache->get_desktop_shutcut_info(read));
    EXPECT_TRUE(read.empty());

    ASSERT_TRUE(s.cache->db_delete_cs_group_info());
    ASSERT_TRUE(s.cache->db_insert_cs_group_info("hall"));
    ASSERT_TRUE(s.cache->db_insert_cs_group_info("vip"));
    std::vector<std::string> names;
    ASSERT_TRUE(s.cache->get_cs_group_info(names));
    EXPECT_EQ(names, (std::vector<std::string>{"hall", "vip"}));
}

// The diskless client store writes the 27 columns with the MAC as twelve upper-case digits and
// each disk slot as one number, and reads them back; a lent DHCP slot stores no MAC.
TEST(DbcacheClient, client_store_round_trips_rows) {
    Server s;
    cy::dbdatacache::DbClientStore store(kDb);
    std::vector<cs::ClientInfo> loaded;
    ASSERT_TRUE(store.load_all(loaded));
    EXPECT_TRUE(loaded.empty());

    cs::ClientInfo pc;
    pc.set_name("pc-01 'hall'");
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    pc.client_mac = cs::ClientMac::from_bytes(mac);
    pc.client_ip = 0xC0A80065;
    pc.client_mask = 0xFFFFFF00;
    pc.client_group_name = "hall";
    pc.disks[0] = cs::DiskSlot{1, 3};
    pc.disks[1] = cs::DiskSlot{301, 2};
    pc.client_cache_mb = 512;
    pc.gs_server_ip = 0x0A000001;
    ASSERT_TRUE(store.insert(pc));
    EXPECT_EQ(
        s.sql("select client_name, client_mac, client_ip, disk_id, disk_id1, client_cache_mb, gs_server_ip "
              "from cs_client_info;"),
        "pc-01 'hall'|001A2B3C4D5E|3232235621|65539|19726338|512|167772161\n");

    cs::ClientInfo lent;
    lent.dhcp_assigned = 1;
    lent.client_mac = cs::ClientMac::from_bytes(mac);
    lent.client_ip = 0xC0A80066;
    ASSERT_TRUE(store.insert(lent));
    EXPECT_EQ(s.sql("select client_mac from cs_client_info where client_ip = 3232235622;"), "\n");

    pc.client_state = 1;
    pc.disks[0] = cs::DiskSlot{2, 0};
    ASSERT_TRUE(store.update(pc));
    ASSERT_TRUE(store.remove(lent.client_ip));
    loaded.clear();
    ASSERT_TRUE(store.load_all(loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], pc);
}

// A cs_client_info table of 23 columns gains the four later columns on load; the records of that
// load carry 0 there, and so do the rows.
TEST(DbcacheClient, old_client_table_gains_four_columns) {
    Server s;
    s.sql(
        "create table cs_client_info(client_name text, client_mac text, client_ip bigint, client_mask "
        "bigint, "
        "client_gate_way bigint, client_dns1 bigint, client_dns2 bigint, client_write_mem bigint, "
        "client_write_speed bigint, client_resolution bigint, client_rate_color bigint, client_type bigint, "
        "client_server_id bigint, client_more_write bigint, client_state bigint, client_startup_system_id "
        "bigint, "
        "client_group_name text, disk_id bigint, disk_id1 bigint, disk_id2 bigint, disk_id3 bigint, "
        "machine_online_time bigint, bc_online_time bigint);"
        "insert into cs_client_info values('old', '001a2b3c4d5e', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "'g', "
        "65539, 0, 0, 0, 10, 20);");
    cy::dbdatacache::DbClientStore store(kDb);
    std::vector<cs::ClientInfo> loaded;
    ASSERT_TRUE(store.load_all(loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name(), "old");
    EXPECT_EQ(loaded[0].client_mac.text(), "001A2B3C4D5E");
    EXPECT_EQ(loaded[0].disks[0], (cs::DiskSlot{1, 3}));
    EXPECT_EQ(loaded[0].bc_online_time, 20u);
    EXPECT_EQ(loaded[0].client_cache_mb, 0u);
    EXPECT_EQ(
        s.sql("select client_cache_mb, client_hot_backup, ds_server_ip, gs_server_ip from cs_client_info;"),
        "0|0|0|0\n");
}

}  // namespace
