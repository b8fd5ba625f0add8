// The client hardware table of the data cache: one row per hardware item of one client PC.
//
// Every MAC is reduced to one canonical text (normalize_hardware_mac) before it is looked up or
// written, and the loader rewrites rows stored under another text form of the same card, so a
// card reported as "00-1a-2b-3c-4d-5e" and as "001A2B3C4D5E", or a restart in between, never
// gives one client two sets of rows.
#include <set>
#include <string>

#include "dbcache/db_data_cache.h"
#include "dbcache/db_data_cache_util.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"

namespace cy::dbdatacache {

namespace {

constexpr const char* kCreateClientHardware =
    "create table client_hardware(mac varchar(255), type bigint,  value varchar(255), new_value "
    "varchar(255))";
constexpr const char* kCreateClientHardwareMacIndex =
    "create index if not exists client_hardware_mac on client_hardware(mac)";
constexpr const char* kInsertClientHardware = "insert into client_hardware values (?, ?, ?, ?)";
constexpr size_t kMaxMacDigits = 16;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string normalize_hardware_mac(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (c == '-' || c == ':' || c == '.' || c == ' ' || c == '\t') continue;
        const int v = hex_value(c);
        if (v < 0 || out.size() == kMaxMacDigits) break;
        out.push_back(kDigits[v]);
    }
    return out;
}

bool DbDataCache::init_client_hardware_info() {
    std::shared_ptr<cybs::db::RecordSet> rs;
    bool created = false;
    if (!select_table("client_hardware", "db_select_client_hardware_info failed",
                      "db_select_client_hardware_info is empty", rs, kCreateClientHardware, &created)) {
        return false;
    }
    // Every look-up and rewrite of a client's rows goes by MAC.
    exec(kCreateClientHardwareMacIndex, {}, "create index client_hardware_mac failed");
    if (!rs) return true;
    // Read and merged without the hardware lock; cards whose rows need rewriting (stored under
    // another text form, or an item twice) are noted with the stored texts to replace.
    std::map<std::string, ClientHardwareInfo> loaded;
    std::map<std::string, HardwareRewrite> rewrite;
    ClientHardwareInfo* last = nullptr;  // the rows of one card mostly follow each other
    for (; !rs->is_eof(); rs->move_next()) {
        const std::string stored = detail::read_text(*rs, "mac");
        const std::string mac = normalize_hardware_mac(stored);
        ClientHardwareItem item;
        item.type = detail::read_u32(*rs, "type");
        item.value = detail::read_text(*rs, "value");
        item.new_value = detail::read_text(*rs, "new_value");
        if (last == nullptr || last->mac != mac) {
            last = &loaded[mac];
            last->mac = mac;
        }
        // One look-up per row: the slot of this item, new or (an item stored twice) the earlier.
        const auto [slot, first] = last->items.try_emplace(item.type);
        if (stored != mac || !first) {
            HardwareRewrite& card = rewrite[mac];
            if (stored != mac) card.texts.insert(stored);
            card.item_twice = card.item_twice || !first;
        }
        slot->second = std::move(item);
    }
    if (rs->failed()) return false;
    rs.reset();
    if (!rewrite.empty()) {
        // One transaction for all cards: a crash leaves either the old rows or the new ones.
        const bool ok = store_in_transaction("client_hardware", [&] { return rewrite_hardware_rows(rewrite, loaded); });
        USTD_LOG(ok ? ustd::log::kInfo : ustd::log::kError,
                 "client_hardware rows of %zu cards rewritten under their canonical MAC: %s", rewrite.size(),
                 ok ? "ok" : "failed");
    }
    std::lock_guard<std::mutex> lock(client_hardware_mutex_);
    if (client_hardware_map_.empty()) {
        client_hardware_map_.swap(loaded);
        return true;
    }
    for (auto& [mac, info] : loaded) {
        ClientHardwareInfo& kept = client_hardware_map_[mac];
        kept.mac = mac;
        for (auto& [type, item] : info.items) kept.items[type] = std::move(item);
    }
    return true;
}

bool DbDataCache::rewrite_hardware_rows(const std::map<std::string, HardwareRewrite>& rewrite,
                                        const std::map<std::string, ClientHardwareInfo>& loaded) {
    for (const auto& [mac, card] : rewrite) {
        if (!card.item_twice) {
            // Each item once: the rows are right but for their MAC text, so each form is renamed in
            // place (one statement a form, the row and index pages already in hand).
            for (const std::string& text : card.texts) {
                if (!exec("update client_hardware set mac = ? where mac = ?", {mac, text},
                          "rename client_hardware mac failed")) {
                    return false;
                }
            }
            continue;
        }
        // An item stored twice: the card's rows are replaced by the items as loaded (the later row
        // of an item won).
        for (const std::string& text : card.texts) {
            if (!exec("delete from client_hardware where mac = ?", {text}, "delete client_hardware rows failed")) {
                return false;
            }
        }
        if (!exec("delete from client_hardware where mac = ?", {mac}, "delete client_hardware rows failed")) return false;
        for (const auto& [type, item] : loaded.at(mac).items) {
            if (!db_insert_client_hardware_info(mac, item)) return false;
        }
    }
    return true;
}

bool DbDataCache::set_client_hardware_info(const std::string& mac_text,
                                           const std::vector<ClientHardwareItem>& items,
                                           ClientHardwareInfo& out) {
    const std::string mac = normalize_hardware_mac(mac_text);
    std::lock_guard<std::mutex> lock(client_hardware_mutex_);
    auto found = client_hardware_map_.find(mac);
    if (found == client_hardware_map_.end()) {
        ClientHardwareInfo info;
        info.mac = mac;
        for (const ClientHardwareItem& reported : items) {
            ClientHardwareItem item{reported.type, reported.value, reported.value};
            db_insert_client_hardware_info(mac, item);
            info.items[item.type] = std::move(item);
        }
        client_hardware_map_[mac] = info;
        out = std::move(info);
        return true;
    }
    ClientHardwareInfo& info = found->second;
    bool changed = false;
    for (const ClientHardwareItem& reported : items) {
        auto it = info.items.find(reported.type);
        if (it == info.items.end()) {
            ClientHardwareItem item{reported.type, reported.value, reported.value};
            db_insert_client_hardware_info(mac, item);
            info.items[item.type] = std::move(item);
            changed = true;
        } else if (it->second.value != reported.value) {
            it->second.new_value = reported.value;
            db_update_client_hardware_info(mac, it->second);
            changed = true;
        }
    }
    if (changed) out = info;
    return changed;
}

void DbDataCache::get_client_hardware_info(std::vector<ClientHardwareInfo>& out) {
    std::lock_guard<std::mutex> lock(client_hardware_mutex_);
    for (const auto& [mac, info] : client_hardware_map_) out.push_back(info);
}

bool DbDataCache::get_client_hardware_item(const std::string& mac_text, ClientHardwareInfo& out) {
    const std::string mac = normalize_hardware_mac(mac_text);
    std::lock_guard<std::mutex> lock(client_hardware_mutex_);
    auto found = client_hardware_map_.find(mac);
    if (found == client_hardware_map_.end()) return false;
    out = found->second;
    return true;
}

void DbDataCache::update_client_hardware_info(const std::string& mac_text) {
    const std::string mac = normalize_hardware_mac(mac_text);
    std::lock_guard<std::mutex> lock(client_hardware_mutex_);
    auto found = client_hardware_map_.find(mac);
    if (found == client_hardware_map_.end()) return;
    for (auto& [type, item] : found->second.items) {
        if (item.new_value == item.value) continue;
        ClientHardwareItem accepted = item;
        accepted.value = accepted.new_value;
        // Memory follows the row: a change that is not stored stays waiting.
        if (db_update_client_hardware_info(mac, accepted)) item = accepted;
    }
}

bool DbDataCache::db_create_client_hardware_info() {
    return exec(kCreateClientHardware, {}, "db_create_client_hardware_info failed");
}

bool DbDataCache::db_insert_client_hardware_info(const std::string& mac, const ClientHardwareItem& item) {
    return exec(kInsertClientHardware,
                {mac, detail::num(item.type), item.value, item.new_value},
                "db_insert_client_hardware_info failed");
}

bool DbDataCache::db_update_client_hardware_info(const std::string& mac, const ClientHardwareItem& item) {
    return exec("update client_hardware set value = ?, new_value = ? where type = ? and mac = ?",
                {item.value, item.new_value, detail::num(item.type), mac},
                "db_update_client_hardware_info failed");
}

}  // namespace cy::dbdatacache
