// The data model's rules, through its setters: options, speeds, packages and classes, groups
// and clients with the usage checks, diskless servers and the flattened image tree.
#include <gtest/gtest.h>

#include "common/console_tables.h"
#include "datamgr/DataMgr.h"
#include "gbk_fixtures.h"

namespace {

using namespace cy::bv;
using pkt::bsbv::ClientInfor;

// Exercises a separate DataMgr in each test, so no state carries over from one case to the next. A
// test fills the model through its set and update calls, reads the result back through
// out-parameters or return values, and compares. Small builders fill just the fields a case
// depends on and leave the rest at their defaults. The order of calls inside a test matters,
// because a second set call may replace, extend or reinterpret what the first one stored. Disk
// keys carry the image id in the high 16 bits and the snapshot or node id in the low 16.
TEST(DataMgrMain, initial_state_and_server_address) {
    DataMgr model;
    model.set_server_address("192.168.1.2", "pw");
    std::string address, password;
    model.get_server_address(address, password);
    EXPECT_EQ(address, "192.168.1.2");
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(model.is_local_console(), 0u);
    EXPECT_EQ(model.get_connection_state(), 0u);
}

// Look-ups ignore case, the setter matches bytes, and the first entry in list order wins.
TEST(DataMgrMain, barclient_options_first_match_wins) {
    DataMgr model;
    model.set_barclient_param_info({{"abc", "1"}});
    std::string value;
    ASSERT_TRUE(model.get_barclient_param("ABC", value));
    EXPECT_EQ(value, "1");
    // "ABC" and "abc" differ as bytes, so this adds a second entry instead of changing the first.
    // Both spellings still read "1", because the look-up ignores case and stops at the older
    // entry.
    model.set_barclient_param("ABC", "2");
    std::vector<pkt::bsbv::BarclientParamItem> all;
    model.get_barclient_params(all);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(model.get_barclient_param("ABC", value));
    EXPECT_EQ(value, "1");
    ASSERT_TRUE(model.get_barclient_param("abc", value));
    EXPECT_EQ(value, "1");
    // This name equals the first entry byte for byte, so that entry changes in place and the
    // look-up now yields "3" for "Abc".
    model.set_barclient_param("abc", "3");
    ASSERT_TRUE(model.get_barclient_param("Abc", value));
    EXPECT_EQ(value, "3");
    // A failed look-up must leave the caller's text alone, so a default put there beforehand
    // survives.
    value = "untouched";
    EXPECT_FALSE(model.get_barclient_param("none", value));
    EXPECT_EQ(value, "untouched");
}

// A GBK character whose trail byte looks like a letter is never case-folded in a look-up,
// and every fixture finds itself.
TEST(DataMgrMain, barclient_options_fold_no_trail_bytes) {
    DataMgr model;
    model.set_barclient_param_info({{"k\x81\x61", "v"}});
    std::string value;
    EXPECT_TRUE(model.get_barclient_param("K\x81\x61", value));
    // Trail bytes 0x61 and 0x41 would be equal under plain ASCII folding, but here they belong to
    // two different characters, so this must miss.
    EXPECT_FALSE(model.get_barclient_param("K\x81\x41", value));
    for (const std::string& text : lumisk_test::gbk_trail_fixtures()) {
        model.set_barclient_param_info({{text, "v"}});
        EXPECT_TRUE(model.get_barclient_param(text, value));
    }
}

TEST(DataMgrMain, speed_value_last_match_wins) {
    DataMgr model;
    // Each row holds a table number, a value and a selector. Table 1 with selector 7 matches 100
    // and then 300, so 300 is returned; 400 is passed over because its selector is 8. A pair
    // without a row reads as 0, so 0 does not tell a missing row from a stored zero.
    model.set_speed_params({{1, 100, 7}, {2, 200, 7}, {1, 300, 7}, {1, 400, 8}});
    EXPECT_EQ(model.get_speed_param_value(1, 7), 300u);
    EXPECT_EQ(model.get_speed_param_value(3, 7), 0u);
    std::vector<pkt::bsbv::SpeedParamItem> table1;
    model.get_speed_params(1, table1);
    // Rows with the same selector are not merged: table 1 still returns 100, 300 and 400.
    EXPECT_EQ(table1.size(), 3u);
}

TEST(DataMgrMain, personal_disk_users) {
    DataMgr model;
    PdsUserInfo a;
    a.user_name = "a";
    PdsUserInfo b;
    b.user_name = "b";
    model.set_pds_user_list({a, b});
    // The update touches users already in the list. "zz" is unknown and creates no entry, which
    // the final count of 1 confirms once "b" is deleted.
    model.update_pds_user_clear_type({{"a", 3}, {"zz", 4}});
    PdsUserInfo out;
    ASSERT_TRUE(model.get_pds_user("a", out));
    EXPECT_EQ(out.clear_type, 3u);
    EXPECT_FALSE(model.get_pds_user("", out));
    // Names that are not in the list are skipped without disturbing the other deletions.
    model.delete_pds_users({"b", "missing"});
    std::map<std::string, PdsUserInfo> users;
    model.get_pds_user_map(users);
    EXPECT_EQ(users.size(), 1u);
}

// Sets the two fields that decide a package's class name: the id, looked up in the class links,
// and the special type, which can override those links.
pkt::bsbv::PkgInfoItem pkg(uint32_t id, uint32_t type) {
    pkt::bsbv::PkgInfoItem p;
    p.pkg_id = id;
    p.pkg_specialtype = type;
    return p;
}

// Open type 2 marks a class as hidden in these tests; 1 is an ordinary visible class.
pkt::bsbv::MenuInfoItem menu(uint32_t id, const std::string& name, uint32_t type) {
    pkt::bsbv::MenuInfoItem m;
    m.menu_id = id;
    m.menu_name = name;
    m.menu_open_type = type;
    return m;
}

TEST(DataMgrPkg, class_names_of_packages) {
    DataMgr model;
    model.set_menu_info({menu(3, "射击", 1), menu(4, "网游", 1), menu(5, "隐藏", 2), menu(6, "", 1)});
    // Links run from class to packages. 20002 is in classes 3, 5 and 6, but 5 is hidden and 6 has
    // no name, so the answer falls back to 3. Package 10000 gets the local application name even
    // though class 3 lists it, while 10001 has no link and is reported as unknown.
    model.set_menu_assoc_pkg_ids({{3, {10000, 20001, 20002}}, {4, {20001}}, {5, {20002}}, {6, {20002}}});
    EXPECT_EQ(model.get_pkg_class_name(pkg(10000, 1)), "本地应用");
    EXPECT_EQ(model.get_pkg_class_name(pkg(10001, 1)), "未知分类");
    EXPECT_EQ(model.get_pkg_class_name(pkg(20001, 1)), "网游");  // the later class in its list wins
    EXPECT_EQ(model.get_pkg_class_name(pkg(20002, 9)), "射击");  // hidden and empty names skipped
    // Special types 2 and 5 win over the class links: 20001 is still linked to classes 3 and 4
    // here, yet neither name is used.
    EXPECT_EQ(model.get_pkg_class_name(pkg(20001, 2)), "特殊资源");
    EXPECT_EQ(model.get_pkg_class_name(pkg(20001, 5)), "特殊资源");
    // Setting the links replaces the whole table, so class 3 loses its packages although this call
    // never mentions it.
    model.set_menu_assoc_pkg_ids({{4, {20002}}});
    EXPECT_EQ(model.get_pkg_class_name(pkg(20002, 0)), "网游");
    EXPECT_EQ(model.get_pkg_class_name(pkg(20001, 0)), "未知分类");  // old links are gone
    EXPECT_TRUE(model.is_pkg_in_class(4, 20002));
    EXPECT_FALSE(model.is_pkg_in_class(3, 20001));
}

TEST(DataMgrPkg, menu_info_builtin_and_hidden) {
    DataMgr model;
    model.set_menu_info({menu(2, "服务器的", 1), menu(7, "隐藏", 2), menu(8, "", 1), menu(9, "休闲", 1)});
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> out;
    // The first flag admits hidden classes and the second adds the built-in ones. With false and
    // true, 7 is left out, 1 is added, and built-in 2 takes the place of the server's class 2.
    // Class 8 has no name and is dropped in both calls.
    model.get_menu_info(out, false, true);
    EXPECT_EQ(out.size(), 3u);  // 1, 2 and 9
    EXPECT_EQ(out[2].menu_name, "本地应用");
    EXPECT_EQ(out[2].menu_order, 256u);
    EXPECT_EQ(out[1].menu_name, "网吧热门");
    // Emptied so that built-in class 1 from the first call cannot be counted in the second result.
    out.clear();
    model.get_menu_info(out, true, false);
    EXPECT_EQ(out.size(), 3u);  // 2, 7 and 9
    EXPECT_EQ(out[2].menu_name, "服务器的");
}

TEST(DataMgrPkg, packages_attributes_and_sync_lists) {
    DataMgr model;
    // Packages 2 and 3 both have special type 2; the look-up below must settle on 2.
    model.set_pkg_info_list({pkg(1, 0), pkg(2, 2), pkg(3, 2)});
    pkt::bsbv::PkgInfoItem special;
    ASSERT_TRUE(model.get_special_pkg(special));
    EXPECT_EQ(special.pkg_id, 2u);
    // Deleting an unknown id still returns true, so the result does not tell whether something was
    // removed; the count stays at 3.
    EXPECT_TRUE(model.delete_pkg_info(99));
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> all;
    model.get_pkg_info_map(all);
    EXPECT_EQ(all.size(), 3u);

    model.set_pkg_down_attribute_info({{5, 1, 7}});
    // The flag 1 is stored as pkg_down_type 0, so the two must not be mixed up. Package 5 keeps
    // its level 7, while 6 had no record and gets one with level 0.
    model.update_pkg_down_attributes({{5, 6}, 1});
    pkt::bsbv::PkgDownAttributeItem attr;
    ASSERT_TRUE(model.get_pkg_down_attribute(5, attr));
    EXPECT_EQ(attr.pkg_down_type, 0u);
    EXPECT_EQ(attr.pkg_level, 7u);
    ASSERT_TRUE(model.get_pkg_down_attribute(6, attr));
    EXPECT_EQ(attr.pkg_level, 0u);
    // Flag 0 switches automatic updating off for 6. Package 99 has no record and counts as
    // switched on.
    model.update_pkg_down_attributes({{6}, 0});
    EXPECT_FALSE(model.is_pkg_auto_update(6));
    EXPECT_TRUE(model.is_pkg_auto_update(99));

    model.set_sync_pkg_list(7, {pkg(2, 0), pkg(3, 0)});
    // A second list for the same server is merged, not swapped in: {2, 3} and then {1, 2} leave 1,
    // 2 and 3.
    model.set_sync_pkg_list(7, {pkg(1, 0), pkg(2, 0)});
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> synced;
    ASSERT_TRUE(model.get_sync_pkg_map(7, synced));
    EXPECT_EQ(synced.size(), 3u);
    model.delete_sync_pkg(8, 1);  // an unknown server gets an empty map
    EXPECT_TRUE(model.get_sync_pkg_map(8, synced));
    // The map still held server 7's three packages before the call, so the getter must replace its
    // contents even when the answer is empty.
    EXPECT_TRUE(synced.empty());
}

// Builds a client whose online state lives in registry_value2. The boots are disk keys whose order
// matters to the usage checks, and startup is the key the client starts from, 0 meaning none.
ClientInfor client(const std::string& name, uint32_t ip, bool online, std::vector<uint32_t> boots,
                   uint32_t startup = 0) {
    ClientInfor c;
    c.client_name = name;
    c.client_ip = ip;
    c.registry_value2 = online ? 1 : 0;
    c.disk_ids = std::move(boots);
    c.client_startup_system_id = startup;
    return c;
}

TEST(DataMgrClient, default_group_in_every_list) {
    DataMgr model;
    model.set_group_list({});
    std::vector<std::string> groups;
    model.get_group_list(groups);
    EXPECT_EQ(groups, std::vector<std::string>{tables::kDefaultGroupName});
    // The default group is already in the middle of this list, so it must not be added again:
    // three names in, three out.
    model.set_group_list({"b", tables::kDefaultGroupName, "a"});
    groups.clear();
    model.get_group_list(groups);
    EXPECT_EQ(groups.size(), 3u);
}

TEST(DataMgrClient, clients_by_groups) {
    DataMgr model;
    model.set_group_list({"g1", "g2"});
    ClientInfor c = client("pc1", 1, true, {});
    c.client_group_name = "g1";
    model.set_client_list({c});
    DataMgr::ClientMap out{{"keep", ClientInfor{}}};
    model.get_clients_by_groups(out, "g2");
    EXPECT_EQ(out.size(), 1u);  // known group, no clients: the map stays as it was
    // Matches are added to the caller's map, so "keep" stays beside "pc1". An unknown group
    // behaves differently from a known empty one: it clears the map.
    model.get_clients_by_groups(out, "g1");
    EXPECT_EQ(out.size(), 2u);
    model.get_clients_by_groups(out, "unknown");
    EXPECT_TRUE(out.empty());
}

TEST(DataMgrClient, find_by_ip_and_mac) {
    DataMgr model;
    ClientInfor b = client("b", 5, true, {});
    b.client_mac = "00-1a-2b-3c-4d-5e";
    ClientInfor a = client("a", 5, true, {});
    a.client_mac = "bad";
    // "b" comes first in the list but "a" is found for address 5, so a shared address is settled
    // by name and not by list position.
    model.set_client_list({b, a});
    ClientInfor out;
    ASSERT_TRUE(model.find_client_by_ip(5, out));
    EXPECT_EQ(out.client_name, "a");
    // The stored address is compared without separators and in upper case, so 00-1a-2b-3c-4d-5e
    // matches this text.
    ASSERT_TRUE(model.find_client_by_mac("001A2B3C4D5E", out));
    EXPECT_EQ(out.client_name, "b");
    ASSERT_TRUE(model.find_client_by_mac("", out));  // "bad" reduces to the empty text
    EXPECT_EQ(out.client_name, "a");
}

TEST(DataMgrClient, usage_checks) {
    DataMgr model;
    const uint32_t key = 5u << 16 | 2;
    model.set_client_list({client("a", 1, false, {5u << 16 | 1}), client("b", 2, true, {1u << 16, key}, key)});
    ClientInfor out;
    EXPECT_EQ(model.is_image_in_use(5, out), 1);  // the offline client decides at once
    EXPECT_EQ(out.client_name, "a");
    EXPECT_EQ(model.is_image_in_use(9, out), 0);
    // The result code tells how an online client uses the snapshot: here 2 for its startup system,
    // 3 for the first entry of its disk list and 4 for the second. The client found comes back in
    // out.
    EXPECT_EQ(model.is_snapshot_in_use(key, out), 2);
    EXPECT_EQ(out.client_name, "b");
    EXPECT_EQ(model.is_snapshot_in_use(1u << 16, out), 3);
    EXPECT_EQ(model.is_snapshot_in_use(5u << 16 | 1, out), 1);  // offline clients do not count

    // Client c has no startup system, so its second disk yields 4 instead of 2, and the image
    // check gives the same codes for images 7 and 1.
    model.set_client_list({client("c", 3, true, {1u << 16, 7u << 16 | 3})});
    EXPECT_EQ(model.is_snapshot_in_use(7u << 16 | 3, out), 4);
    EXPECT_EQ(model.is_image_in_use(7, out), 4);
    EXPECT_EQ(model.is_image_in_use(1, out), 3);
}

TEST(DataMgrClient, config_node_in_use_uses_its_snapshots) {
    DataMgr model;
    pkt::bsbv::DiskInfors body;
    pkt::bsbv::DiskInforItem image;
    image.disk_id = 301;
    pkt::bsbv::SnapshotGroupItem node;
    node.value1 = 4;
    pkt::bsbv::SnapshotInforItem snap;
    snap.value3 = 9;
    node.snapshots = {snap};
    image.groups = {node};
    body.disks = {image};
    model.set_disk_infors(body);
    // The client boots snapshot 9, not node 4, so the check has to go through the node's snapshots
    // to find it. The key is second in the disk list, hence 4; node 5 does not exist and gives 1.
    const uint32_t key = make_disk_key(301, 9);
    model.set_client_list({client("a", 1, true, {1, key})});
    ClientInfor out;
    EXPECT_EQ(model.is_config_node_in_use(301, 4, out), 4);
    EXPECT_EQ(model.is_config_node_in_use(301, 5, out), 1);
}

TEST(DataMgrClient, super_admin_clash) {
    DataMgr model;
    ClientInfor admin = client("admin", 1, true, {5u << 16 | 1});
    admin.client_type = 1;
    model.set_client_list({admin});
    ClientInfor probe = client("p", 2, true, {});
    EXPECT_FALSE(model.check_client_state(probe));
    EXPECT_EQ(probe.client_name, "p");
    // Snapshot 7 differs from the admin's snapshot 1, but both belong to image 5, and that is
    // enough for a clash. The probe is then overwritten with the admin's record, so a caller that
    // still needs its own must keep a copy.
    probe.disk_ids = {5u << 16 | 7};
    EXPECT_TRUE(model.check_client_state(probe));
    EXPECT_EQ(probe.client_name, "admin");
}

TEST(DataMgrClient, safety_rules_and_hardware) {
    DataMgr model;
    pkt::bsbv::QueryProcessSafeItemInfoAck body;
    body.items = {{"x.exe", 1}, {"y.exe", 2}, {"z.exe", 1}};
    body.options = 0x55;
    model.set_process_safe_info(body);
    std::map<uint32_t, std::vector<std::string>> rules;
    model.get_process_safe_items(rules);
    EXPECT_EQ(rules[1], (std::vector<std::string>{"x.exe", "z.exe"}));
    EXPECT_EQ(rules[2].size(), 1u);
    EXPECT_EQ(model.get_process_safe_options(), 0x55u);

    pkt::bsbv::ClientHardwareItem hw;
    // The record is filed under the address without separators, so callers have to reduce theirs
    // before asking.
    hw.mac = "00:1A:2B:3C:4D:5E";
    model.set_client_hardware({hw});
    pkt::bsbv::ClientHardwareItem out;
    EXPECT_TRUE(model.get_client_hardware_change("001A2B3C4D5E", out));
    EXPECT_FALSE(model.get_client_hardware_change("00:1A:2B:3C:4D:5E", out));  // the key is not reduced
}

pkt::bsbv::DisklessServerInfoItem server(const std::string& ip, const std::string& games, const std::string& wb,
                                         const std::string& image, uint32_t role) {
    pkt::bsbv::DisklessServerInfoItem s;
    s.server_ip = ip;
    s.game_path = games;
    s.temp_data_path = wb;
    s.disk_path = image;
    s.type = role;
    return s;
}

TEST(DataMgrDiskless, server_texts_split_into_disks) {
    DataMgr model;
    // "D:E;F:;G" gives the pairs D to E and F to nothing; G has no colon and is dropped. The drive
    // list takes the client side, so only E remains. Empty parts of "E;;F;" are skipped, and "Vx"
    // is cut to its first letter.
    model.set_diskless_server_list({server("10.0.0.1", "D:E;F:;G", "E;;F;", "Vx", 1)});
    const uint32_t key = 0x0A000001;
    std::vector<GameDiskPair> pairs;
    ASSERT_TRUE(model.get_server_pkg_disks(key, pairs));
    EXPECT_EQ(pairs, (std::vector<GameDiskPair>{{"D", "E"}, {"F", ""}}));
    std::vector<char> drives;
    ASSERT_TRUE(model.get_server_disk_list(key, drives));
    EXPECT_EQ(drives, std::vector<char>{'E'});
    std::vector<std::string> wb;
    ASSERT_TRUE(model.get_writeback_disks(key, wb));
    EXPECT_EQ(wb, (std::vector<std::string>{"E", "F"}));
    std::string image;
    ASSERT_TRUE(model.get_image_disk(key, image));
    EXPECT_EQ(image, "V");
    pkt::bsbv::DisklessServerInfoItem main;
    ASSERT_TRUE(model.get_main_diskless_server(main));
    GameDiskPair pair;
    // The letter is matched against the server side of the pair, so F is found although its client
    // drive is empty.
    EXPECT_TRUE(model.get_server_disk_by_letter(key, 'F', pair));
    EXPECT_EQ(pair.client_drive, "");
}

TEST(DataMgrDiskless, unparsable_addresses_share_one_key) {
    DataMgr model;
    // Neither text is a full address, so both servers land on 0xFFFFFFFF. Their disk pairs add up
    // to two, the later role 2 replaces 0, and the address list still names both.
    model.set_diskless_server_list({server("1.2.3", "D:E", "W", "", 0), server("bad", "F:G", "", "I", 2)});
    std::vector<GameDiskPair> pairs;
    ASSERT_TRUE(model.get_server_pkg_disks(0xFFFFFFFF, pairs));
    EXPECT_EQ(pairs.size(), 2u);
    uint32_t role = 0;
    ASSERT_TRUE(model.get_server_value(0xFFFFFFFF, role));
    EXPECT_EQ(role, 2u);
    std::vector<uint32_t> ips;
    model.get_diskless_server_ips(ips);
    EXPECT_EQ(ips, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));

    model.set_diskless_server(server("10.0.0.9", "D:E", "", "", 0));
    pkt::bsbv::DisklessServerInfoItem found;
    EXPECT_TRUE(model.get_diskless_server("10.0.0.9", found));
    EXPECT_FALSE(model.get_server_pkg_disks(0x0A000009, pairs));
}

// value2 marks the snapshot as current and value3 is its id. The time parts differ from one
// another, with the year first.
pkt::bsbv::SnapshotInforItem snapshot(uint32_t id, uint32_t current, const std::string& name, uint16_t year) {
    pkt::bsbv::SnapshotInforItem s;
    s.value2 = current;
    s.value3 = id;
    s.text1 = name;
    s.time = {year, 1, 2, 3, 4, 5};
    return s;
}

TEST(DataMgrDiskless, image_answer_flattened) {
    DataMgr model;
    pkt::bsbv::DiskInfors body;
    body.value = 0x0A000001;
    pkt::bsbv::DiskInforItem image;
    image.disk_id = 0x10005;  // above 0xFFFF: nodes and snapshots use the low 16 bits
    image.name = "Win10";
    image.value3 = 11;
    image.capacity_mb = 22;
    image.path = "描述";
    pkt::bsbv::SnapshotGroupItem n1;
    n1.value1 = 1;
    n1.value2 = 2;
    n1.snapshots = {snapshot(1, 1, "first", 2020), snapshot(2, 1, "second", 2021)};
    pkt::bsbv::SnapshotGroupItem n2;
    n2.value1 = 2;
    n2.snapshots = {snapshot(3, 0, "none", 2022)};
    image.groups = {n1, n2};
    body.disks = {image};
    model.set_disk_infors(body);

    ImageInfo info;
    ASSERT_TRUE(model.get_image(0x10005, info));
    EXPECT_EQ(info.list_word, 0x0A000001u);
    EXPECT_EQ(info.value_a, 11u);
    EXPECT_EQ(info.description, "描述");
    ConfigNodeInfo node;
    // The low 16 bits of 0x10005 are 5, so node 1 has the key 0x50001. Snapshot 1 has the same
    // number, but nodes and snapshots are looked up separately.
    ASSERT_TRUE(model.get_config_node_by_key(0x50001, node));
    EXPECT_EQ(node.name, "second");  // the later current snapshot wins
    EXPECT_EQ(node.time[0], 2021);
    EXPECT_EQ(node.first, 1u);
    // Node 2 has no current snapshot, so its name stays empty and its time zero instead of
    // borrowing from snapshot 3.
    ASSERT_TRUE(model.get_config_node_by_key(0x50002, node));
    EXPECT_EQ(node.name, "");
    EXPECT_EQ(node.time[0], 0);
    EXPECT_EQ(node.first, 0u);
    SnapshotInfo snap;
    ASSERT_TRUE(model.get_snapshot(0x50002, snap));
    // Both snapshots arrived marked as current, but the later one takes the selection, which
    // leaves one selected in the node.
    EXPECT_EQ(snap.selected, 1u);
    ASSERT_TRUE(model.get_snapshot(0x50001, snap));
    EXPECT_EQ(snap.selected, 0u);

    std::vector<uint32_t> keys;
    EXPECT_TRUE(model.get_snapshot_list(0x10005, 1, keys));
    EXPECT_EQ(keys.size(), 2u);
    // The vector already holds both keys from the call before, and the result is false; pass an
    // empty one, or false may be misread as a node without snapshots.
    EXPECT_FALSE(model.get_snapshot_list(0x10005, 1, keys));
    EXPECT_TRUE(model.is_image_name_used("WIN10"));
    EXPECT_TRUE(model.is_snapshot_name_used(0x10005, 1, "FIRST"));
    // Names are compared without case but within one node, so "first" in node 1 does not block the
    // same name in node 2.
    EXPECT_FALSE(model.is_snapshot_name_used(0x10005, 2, "FIRST"));
}

TEST(DataMgrDiskless, per_server_values) {
    DataMgr model;
    pkt::bsbv::NetCardInforItem c1;
    c1.ip = 1;
    c1.game_links = 2;
    c1.image_links = 3;
    pkt::bsbv::NetCardInforItem c2;
    c2.ip = 2;
    c2.game_links = 10;
    c2.image_links = 20;
    model.set_net_card_list(7, {c1, c2});
    // The starting 99s show that the totals overwrite the arguments: 2 + 10 is 12 game links and 3
    // + 20 is 23 image links.
    uint32_t a = 99, b = 99;
    ASSERT_TRUE(model.get_net_card_counts(7, a, b));
    EXPECT_EQ(a, 12u);
    EXPECT_EQ(b, 23u);
    EXPECT_FALSE(model.get_net_card_counts(8, a, b));
    pkt::bsbv::DiskInfoItem d;
    d.drive = "E:";
    pkt::bsbv::DiskInfoItem empty;
    // The drive text "E:" is filed under the letter E; the entry without a drive has no letter to
    // use and is left out.
    model.set_server_disk_info(7, {d, empty});
    std::map<char, pkt::bsbv::DiskInfoItem> disks;
    ASSERT_TRUE(model.get_server_disk_info(7, disks));
    EXPECT_EQ(disks.size(), 1u);
    model.set_disk_type_info(7, {'E'});
    EXPECT_TRUE(model.is_disk_type(7, 'E'));
    EXPECT_FALSE(model.is_disk_type(7, 'F'));
}

}  // namespace
