#pragma once
// The diskless client registry's store on the database: the table cs_client_info, one row of 27
// columns per client PC, keyed by client_ip. The registry (cs::ClientManager) owns the records
// and calls this store, under its own lock, for the load at start and for every change.
//
// Row conversions: the MAC is stored as its twelve upper-case hex digits (empty for a slot that
// DHCP only lent); each disk column holds one slot as image id × 65536 + node id; numbers are
// read as 64-bit decimal text and kept in 32 bits. A table of 23 columns (an older server's)
// gains the last four columns, default 0, on load. Values reach SQL as bound parameters.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/client_store.h"
#include "sqlite/RecordSet.h"

namespace cy::dbdatacache {

class DbClientStore : public cs::ClientStore {
public:
    // Over the database registered as db_name ("qndsbsdb" in the server).
    explicit DbClientStore(std::string db_name);

    // cs::ClientStore; any thread (statements on one connection run one at a time).
    bool load_all(std::vector<cs::ClientInfo>& out) override { return init_cs_client_info(out); }
    bool insert(const cs::ClientInfo& record) override { return db_insert_cs_client_info(record); }
    bool update(const cs::ClientInfo& record) override { return db_update_cs_client_info(record); }
    bool remove(uint32_t client_ip) override { return db_delete_cs_client_info(client_ip); }
    // In one transaction: every row stored, or none.
    bool store_all(const std::vector<const cs::ClientInfo*>& inserts,
                   const std::vector<const cs::ClientInfo*>& updates) override {
        return store_changes({}, inserts, updates);
    }
    bool store_changes(const std::vector<uint32_t>& removed, const std::vector<const cs::ClientInfo*>& inserts,
                       const std::vector<const cs::ClientInfo*>& updates) override;

    // The loader: creates the table when missing, adds the four later columns to a 23-column
    // table, indexes client_ip (every write finds its row by it), and appends one record per row
    // (a later row of one address replacing an earlier).
    bool init_cs_client_info(std::vector<cs::ClientInfo>& out);
    bool db_alter_cs_client_info();
    bool db_select_cs_client_info(std::shared_ptr<cybs::db::RecordSet>& rs);
    bool db_insert_cs_client_info(const cs::ClientInfo& record);
    bool db_update_cs_client_info(const cs::ClientInfo& record);
    bool db_delete_cs_client_info(uint32_t client_ip);

private:
    const std::string db_name_;
};

}  // namespace cy::dbdatacache
