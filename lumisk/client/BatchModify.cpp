/*
 * Edits several clients at once, chosen by name. CollectCommonValues reduces their records to the
 * values they share, CheckBatchModify tests the edited entries against each client's address, and
 * BuildBatchModify lays the entries over a copy of each record, ready to send. Each of them looks
 * the names up in the model again and skips those it does not find, so the clients covered can
 * differ from one call to the next.
 */
#include "client/BatchModify.h"

#include "base/net_util.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

namespace {

// Follows one field across the clients: the shared non-zero value, else 0.
struct Common {
    uint32_t value = 0;
    // Set once two clients differ or one has 0; the result then stays 0. Without it the values 5,
    // 7, 7 would clear at the first 7 and take up the second as shared.
    bool marked = false;
    void follow(uint32_t v) {
        if (marked) return;
        if (value == 0) {
            // While unmarked, value is 0 only before the first client, so a 0 arriving now is that
            // client's own and settles the result.
            if (v == 0) marked = true;
            else value = v;
        } else if (v != value) {
            value = 0;
            marked = true;
        }
    }
};

bool empty_address(const std::string& text) { return text.empty() || text == "0.0.0.0"; }

}  // namespace

CommonValues CollectCommonValues(cy::bv::DataMgr& model, const std::vector<std::string>& names) {
    CommonValues out;
    Common gateway, mask, dns1, dns2, resolution, refresh, ds, gs, cache, hot;
    std::array<Common, 4> images, configs;
    // Keyed by name, so a name given twice yields one client, and out.clients comes in name order
    // rather than in the order of names.
    std::map<std::string, Client> found;
    for (const std::string& name : names) {
        Client c;
        if (!model.get_client(name, c)) continue;
        found[name] = c;
        gateway.follow(c.client_gate_way);
        mask.follow(c.client_mask);
        dns1.follow(c.client_dns1);
        dns2.follow(c.client_dns2);
        resolution.follow(c.client_resolution);
        refresh.follow(c.client_rate_color);
        ds.follow(c.ds_server_ip);
        gs.follow(c.gs_server_ip);
        cache.follow(c.client_cache_mb);
        hot.follow(c.client_hot_backup);
        for (size_t k = 0; k < 4; ++k) {
            // A slot with no id, or with one the model does not know, follows 0, which ends its
            // shared image at 0.
            uint32_t image = 0, config = 0;
            cy::bv::SnapshotInfo snapshot;
            if (k < c.disk_ids.size() && model.get_snapshot(c.disk_ids[k], snapshot)) {
                image = snapshot.image_id;
                config = snapshot.node_id;
            }
            images[k].follow(image);
            // Slot 0 follows its two ids apart; each later slot stops at once with its image.
            if (k == 0 || !images[k].marked) configs[k].follow(config);
            else configs[k].marked = true;
        }
    }
    out.gateway = gateway.value;
    out.mask = mask.value;
    out.dns1 = dns1.value;
    out.dns2 = dns2.value;
    out.resolution = resolution.value;
    out.refresh = refresh.value;
    out.ds_server = ds.value;
    out.gs_server = gs.value;
    out.cache = cache.value;
    out.hot_backup = hot.value;
    for (size_t k = 0; k < 4; ++k) {
        out.boot_slots.image[k] = images[k].value;
        out.boot_slots.config[k] = configs[k].value;
    }
    for (auto& entry : found) out.clients.push_back(entry.second);
    return out;
}

BatchModifyCheck CheckBatchModify(cy::bv::DataMgr& model, const std::vector<std::string>& names,
                                  const BatchModifyEntries& e) {
    if (empty_address(e.gateway)) return {false, "请设置网关！", 1};
    uint32_t gateway = 0, dns = 0;
    if (!base::parse_ipv4(e.gateway, &gateway)) return {false, "默认网关格式不正确，请重新输入！", 1};
    std::vector<Client> clients;
    for (const std::string& name : names) {
        Client c;
        if (model.get_client(name, c)) clients.push_back(c);
    }
    for (const Client& c : clients) {
        if ((c.client_ip & e.mask) != (gateway & e.mask))
            return {false, "客户机 [" + c.client_name + "] 的IP与网关不在同一个网段，请重新设置!", 1};
    }
    for (const Client& c : clients) {
        if (c.client_ip == gateway) return {false, "客户机 [" + c.client_name + "] IP地址与网关重复，请重新填写！", 1};
    }
    if (empty_address(e.dns1)) return {false, "首选DNS不能为空，请重新输入！", 2};
    if (!base::parse_ipv4(e.dns1, &dns)) return {false, "首选DNS格式不正确，请重新输入！", 0};
    return {};
}

std::vector<pkt::bsbv::ModifyClientInforItem> BuildBatchModify(cy::bv::DataMgr& model,
                                                               const std::vector<std::string>& names,
                                                               const BatchModifyEntries& e) {
    std::vector<pkt::bsbv::ModifyClientInforItem> out;
    uint32_t gateway = 0, dns1 = 0, dns2 = 0;
    base::parse_ipv4(e.gateway, &gateway);
    base::parse_ipv4(e.dns1, &dns1);
    base::parse_ipv4(e.dns2, &dns2);
    for (const std::string& name : names) {
        Client c;
        if (!model.get_client(name, c)) continue;
        std::array<uint32_t, 4> ids{};
        for (size_t k = 0; k < 4 && k < c.disk_ids.size(); ++k) ids[k] = c.disk_ids[k];
        for (size_t k = 0; k < 4; ++k) {
            cy::bv::SnapshotInfo snapshot;
            // The first slot without a complete choice or a current snapshot ends the replacement;
            // later slots keep the client's old ids even when they were chosen.
            if (!e.boot_slots.complete(k) ||
                !model.get_current_snapshot(static_cast<uint16_t>(e.boot_slots.image[k]),
                                            static_cast<uint16_t>(e.boot_slots.config[k]), snapshot))
                break;
            ids[k] = snapshot.key;
        }
        std::vector<uint32_t> disks;
        for (size_t k = 0; k < 4; ++k) {
            // A 0 pushed here holds the slot's place, while a 0 in ids is otherwise dropped and
            // later ids move up: with images untouched, ids 5, 0, 9, 0 give 5, 9.
            if (e.boot_slots.image[k] == 0 && e.images_touched) disks.push_back(0);
            else if (ids[k] != 0) disks.push_back(ids[k]);
        }
        c.client_gate_way = gateway;
        c.client_mask = e.mask;
        c.client_dns1 = dns1;
        c.client_dns2 = dns2;
        // An entry of 0 falls back to the client's own value and then to a fixed default, here and
        // for the resolution. The cache, hot backup and server entries below are taken as they
        // stand, 0 included.
        c.client_rate_color = e.refresh != 0 ? e.refresh : c.client_rate_color != 0 ? c.client_rate_color : 60;
        c.client_resolution = e.resolution != 0 ? e.resolution : c.client_resolution != 0 ? c.client_resolution : 0x07800438;
        c.client_cache_mb = e.cache;
        c.client_hot_backup = e.hot_backup;
        c.ds_server_ip = e.ds_server;
        c.gs_server_ip = e.gs_server;
        // A client that is_admin accepts keeps its own disk_ids, but still takes the other
        // changes.
        if (!is_admin(c)) c.disk_ids = disks;
        out.push_back({c.client_ip, c});
    }
    return out;
}

}  // namespace lumisk::client
