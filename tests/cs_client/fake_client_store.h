#pragma once
// A client store that behaves like the cs_client_info table: it keeps only the stored columns
// (the MAC as text, empty for a lent slot; the run-time fields dropped) and logs every call, so
// tests see each write-through and can start a second registry on the same rows ("restart").
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/net_util.h"
#include "clients/client_store.h"

namespace cs_test {

struct StoredRow {
    cs::ClientInfo columns;  // run-time fields zero, MAC zero
    std::string mac_text;    // the client_mac column
};

class FakeClientStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>& out) override {
        calls.push_back("load");
        if (fail_load) {
            return false;
        }
        for (const auto& [ip, row] : rows) {
            cs::ClientInfo record = row.columns;
            record.client_mac = cs::ClientMac::from_text(row.mac_text);
            out.push_back(record);
        }
        return true;
    }
    bool insert(const cs::ClientInfo& record) override {
        calls.push_back("insert " + base::format_ipv4(record.client_ip));
        rows[record.client_ip] = to_row(record);
        return true;
    }
    bool update(const cs::ClientInfo& record) override {
        calls.push_back("update " + base::format_ipv4(record.client_ip));
        auto it = rows.find(record.client_ip);
        if (it != rows.end()) {
            it->second = to_row(record);
        }
        return true;
    }
    bool remove(uint32_t client_ip) override {
        calls.push_back("remove " + base::format_ipv4(client_ip));
        rows.erase(client_ip);
        return true;
    }

    static StoredRow to_row(const cs::ClientInfo& record) {
        StoredRow row;
        row.columns = record;
        row.columns.dhcp_assigned = 0;
        row.columns.game_server_ip = 0;
        row.columns.online_status = 0;
        row.columns.net_card_speed = 0;
        row.columns.client_mac = cs::ClientMac();
        row.mac_text = record.dhcp_assigned != 0 ? std::string() : record.client_mac.text();
        return row;
    }

    std::map<uint32_t, StoredRow> rows;
    std::vector<std::string> calls;
    bool fail_load = false;
};

}  // namespace cs_test
