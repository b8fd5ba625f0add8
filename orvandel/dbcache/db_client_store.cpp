/*
 * Keeps the client records in the table cs_client_info, one row for each client address. At
 * start-up init_cs_client_info creates or widens the table and reads it into memory; afterwards
 * store_changes writes batches of removals, inserts and updates in one transaction through the
 * single-row methods. The column order is shared knowledge: the create text, the alter list, the
 * bound values and the update text must agree. A new column therefore has to be added to all of
 * them and to the read loop.
 */
#include "dbcache/db_client_store.h"

#include <map>

#include "clients/client_info.h"
#include "dbcache/db_data_cache_util.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

namespace {

using cybs::db::Params;
using detail::num;
using detail::read_text;
using detail::read_u32;

// The order counts, because the insert names no columns and binds by position. client_ip serves as
// the key but is not declared unique, so the table itself does not stop two rows with one address.
// An existing table is left as it is, which is why older ones need the alter list.
constexpr const char* kCreateCsClientInfo =
    "create table if not exists cs_client_info(client_name varchar(64), client_mac varchar(32), client_ip "
    "bigint, "
    "client_mask bigint, client_gate_way bigint, client_dns1 bigint, client_dns2 bigint, client_write_mem "
    "bigint, "
    "client_write_speed bigint, client_resolution bigint, client_rate_color bigint, client_type bigint, "
    "client_server_id bigint, client_more_write bigint, client_state bigint, client_startup_system_id "
    "bigint, "
    "client_group_name varchar(255), disk_id bigint, disk_id1 bigint, disk_id2 bigint, disk_id3 bigint, "
    "machine_online_time bigint, bc_online_time bigint, client_cache_mb bigint default 0, "
    "client_hot_backup bigint default 0, ds_server_ip bigint default 0, gs_server_ip bigint default 0)";

// The four columns that a table of 23 columns lacks, in order.
constexpr const char* kAlterCsClientInfo[] = {
    "alter table cs_client_info add client_cache_mb bigint default 0",
    "alter table cs_client_info add client_hot_backup bigint default 0",
    "alter table cs_client_info add ds_server_ip bigint default 0",
    "alter table cs_client_info add gs_server_ip bigint default 0",
};
// The 27 columns of the create text less the four added above.
constexpr int32_t kOldColumnCount = 23;
// Changes no stored row, so an older server still reads the file.
constexpr const char* kIndexCsClientIp = "create index if not exists cs_client_info_ip on cs_client_info(client_ip)";

// Indexed by disk slot. The first name carries no number, so the names cannot be built from the
// index.
const char* const kDiskColumns[cs::kDiskSlotCount] = {"disk_id", "disk_id1", "disk_id2", "disk_id3"};

// An address marked as assigned by DHCP is written as an empty text, so that MAC does not outlive
// the process; the record in memory keeps it.
std::string stored_mac(const cs::ClientInfo& r) {
    return r.dhcp_assigned != 0 ? std::string() : r.client_mac.text();
}

// The columns that follow client_ip in the table, in table order: an insert binds them after the
// ip, an update binds the ip last as its key.
void append_columns_after_ip(Params& params, const cs::ClientInfo& r) {
    // Gives 24 values. With name, MAC and ip in front they fill the insert's 27 places; the update
    // puts name and MAC in front and the ip behind, again 27. A swap here would put values into
    // the wrong columns without any SQL error, as nearly all of them are numbers.
    cybs::db::append_params(params, num(r.client_mask),
                            num(r.client_gate_way),
                            num(r.client_dns1),
                            num(r.client_dns2),
                            num(r.client_write_mem),
                            num(r.client_write_speed),
                            num(r.client_resolution),
                            num(r.client_rate_color),
                            num(r.client_type),
                            num(r.client_server_id),
                            num(r.client_more_write),
                            num(r.client_state),
                            num(r.client_startup_system_id),
                            r.client_group_name,
                            num(cs::make_disk_id(r.disks[0])),
                            num(cs::make_disk_id(r.disks[1])),
                            num(cs::make_disk_id(r.disks[2])),
                            num(cs::make_disk_id(r.disks[3])),
                            num(r.machine_online_time),
                            num(r.bc_online_time),
                            num(r.client_cache_mb),
                            num(r.client_hot_backup),
                            num(r.ds_server_ip),
                            num(r.gs_server_ip));
}

}  // namespace

DbClientStore::DbClientStore(std::string db_name) : db_name_(std::move(db_name)) {}

// Appends the stored clients to out in ascending order of address. Failures to create the table or
// index are only logged; whether the table can be read decides the result. On false, out is
// unchanged.
bool DbClientStore::init_cs_client_info(std::vector<cs::ClientInfo>& out) {
    if (!cybs::db::exec_cmd(db_name_, kCreateCsClientInfo))
        USTD_LOG(ustd::log::kError, "create cs_client_info failed");
    if (!cybs::db::exec_cmd(db_name_, kIndexCsClientIp))
        USTD_LOG(ustd::log::kError, "create index cs_client_info_ip failed");
    std::shared_ptr<cybs::db::RecordSet> rs;
    if (!db_select_cs_client_info(rs)) return false;
    // Taken from the first read and kept for the whole load, even after the columns have been
    // added.
    const bool old_table = rs->get_column_count() == kOldColumnCount;
    if (old_table) {
        // Only the new columns are added; the rows of this read keep 0 in them.
        rs.reset();
        db_alter_cs_client_info();
        if (!db_select_cs_client_info(rs)) return false;
    }
    // Holds one record per address. If two rows share an address, the one read later replaces the
    // earlier, so callers never get duplicates.
    std::map<uint32_t, cs::ClientInfo> by_ip;
    for (; !rs->is_eof(); rs->move_next()) {
        cs::ClientInfo r;
        r.set_name(read_text(*rs, "client_name"));
        r.client_mac = cs::ClientMac::from_text(read_text(*rs, "client_mac"));
        r.client_ip = read_u32(*rs, "client_ip");
        r.client_mask = read_u32(*rs, "client_mask");
        r.client_gate_way = read_u32(*rs, "client_gate_way");
        r.client_dns1 = read_u32(*rs, "client_dns1");
        r.client_dns2 = read_u32(*rs, "client_dns2");
        r.client_write_mem = read_u32(*rs, "client_write_mem");
        r.client_write_speed = read_u32(*rs, "client_write_speed");
        r.client_resolution = read_u32(*rs, "client_resolution");
        r.client_rate_color = read_u32(*rs, "client_rate_color");
        r.client_type = read_u32(*rs, "client_type");
        r.client_server_id = read_u32(*rs, "client_server_id");
        r.client_more_write = read_u32(*rs, "client_more_write");
        r.client_state = read_u32(*rs, "client_state");
        r.client_startup_system_id = read_u32(*rs, "client_startup_system_id");
        r.client_group_name = read_text(*rs, "client_group_name");
        // Each slot is stored as one number that combines its parts; split_disk_id undoes the
        // make_disk_id of the write side.
        for (size_t i = 0; i < cs::kDiskSlotCount; ++i)
            r.disks[i] = cs::split_disk_id(read_u32(*rs, kDiskColumns[i]));
        r.machine_online_time = read_u32(*rs, "machine_online_time");
        r.bc_online_time = read_u32(*rs, "bc_online_time");
        // Goes by the table as first found, so for an old table the load does not depend on
        // whether the added columns are there.
        if (!old_table) {
            r.client_cache_mb = read_u32(*rs, "client_cache_mb");
            r.client_hot_backup = read_u32(*rs, "client_hot_backup");
            r.ds_server_ip = read_u32(*rs, "ds_server_ip");
            r.gs_server_ip = read_u32(*rs, "gs_server_ip");
        }
        // Copied out first, so the map's key does not refer into a record that is being moved
        // away.
        const uint32_t ip = r.client_ip;
        by_ip.insert_or_assign(ip, std::move(r));
    }
    // The loop also ends when reading breaks off. This check keeps a partial list from passing for
    // the full set of clients.
    if (rs->failed()) return false;
    // Room is added to what out already holds; existing elements stay in front.
    out.reserve(out.size() + by_ip.size());
    for (auto& [ip, r] : by_ip) out.push_back(std::move(r));
    return true;
}

bool DbClientStore::db_alter_cs_client_info() {
    // SQLite appends an added column at the end of the table, so running these in order puts them
    // where the positional insert expects them. The first failure ends the run.
    for (const char* sql : kAlterCsClientInfo) {
        if (!cybs::db::exec_cmd(db_name_, sql)) {
            USTD_LOG(ustd::log::kError, "db alter cs client info failed");
            return false;
        }
    }
    return true;
}

// rs is replaced only on success. An empty table counts as success and is merely noted in the log,
// as on a new installation.
bool DbClientStore::db_select_cs_client_info(std::shared_ptr<cybs::db::RecordSet>& rs) {
    std::shared_ptr<cybs::db::RecordSet> out;
    if (!cybs::db::exec_cmd(db_name_, "select * from cs_client_info", out) || !out) {
        USTD_LOG(ustd::log::kError, "db_select_cs_client_info failed");
        return false;
    }
    if (out->is_eof()) USTD_LOG(ustd::log::kInfo, "db_select_cs_client_info is empty");
    rs = std::move(out);
    return true;
}

bool DbClientStore::db_insert_cs_client_info(const cs::ClientInfo& r) {
    // The ip stands third, as in the table; the shared helper supplies the rest.
    Params params{r.name(), stored_mac(r), num(r.client_ip)};
    append_columns_after_ip(params, r);
    return cybs::db::exec_cmd(db_name_,
                              "insert into cs_client_info values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                              "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              params);
}

// Finds the row by client_ip and does not change that column, so a client whose address changes
// has to be stored as a removal and an insert. An address without a row is no SQL error: nothing
// is written.
bool DbClientStore::db_update_cs_client_info(const cs::ClientInfo& r) {
    Params params{r.name(), stored_mac(r)};
    append_columns_after_ip(params, r);
    // Bound last, for the where clause at the end of the statement.
    cybs::db::append_params(params, num(r.client_ip));
    const bool ok = cybs::db::exec_cmd(
        db_name_,
        "update cs_client_info set client_name = ?, client_mac = ?, client_mask = ?, client_gate_way = ?, "
        "client_dns1 = ?, client_dns2 = ?, client_write_mem = ?, client_write_speed = ?, client_resolution = "
        "?, "
        "client_rate_color = ?, client_type = ?, client_server_id = ?, client_more_write = ?, client_state = "
        "?, "
        "client_startup_system_id = ?, client_group_name = ?, disk_id = ?, disk_id1 = ?, disk_id2 = ?, "
        "disk_id3 = ?, "
        "machine_online_time = ?, bc_online_time = ?, client_cache_mb = ?, client_hot_backup = ?, "
        "ds_server_ip = ?, "
        "gs_server_ip = ? where client_ip = ? ",
        params);
    if (!ok)
        USTD_LOG(ustd::log::kError, "db_update_cs_client_info failed:%u, %s", r.client_ip, r.name().c_str());
    return ok;
}

// All or nothing: each early return leaves the transaction uncommitted, so the steps before it are
// undone. The record pointers must not be null and must stay valid until the call returns.
bool DbClientStore::store_changes(const std::vector<uint32_t>& removed,
                                  const std::vector<const cs::ClientInfo*>& inserts,
                                  const std::vector<const cs::ClientInfo*>& updates) {
    cybs::db::Transaction transaction(db_name_);
    if (!transaction.ok()) return false;
    // Removals run first. If address 10 is in both removed and inserts, the old row goes and the
    // new one stays; the other way round the delete would take the new row as well.
    for (uint32_t client_ip : removed) {
        if (!db_delete_cs_client_info(client_ip)) return false;  // rolled back
    }
    for (const cs::ClientInfo* record : inserts) {
        if (!db_insert_cs_client_info(*record)) return false;  // rolled back
    }
    for (const cs::ClientInfo* record : updates) {
        if (!db_update_cs_client_info(*record)) return false;
    }
    // Only this makes the changes last, so its result is the result of the whole batch.
    return transaction.commit();
}

// Takes out all rows with this address, including duplicates that the load had merged into one
// record.
bool DbClientStore::db_delete_cs_client_info(uint32_t client_ip) {
    return cybs::db::exec_cmd(db_name_, "delete from cs_client_info where client_ip = ?", {num(client_ip)});
}

}  // namespace cy::dbdatacache
