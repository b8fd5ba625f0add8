/*
 * Turns the operator's text entries for a batch of clients into a checked result, preview lines
 * and finished records. The i-th number of the range is paired with the i-th address of
 * BuildAddressList. PreviewLines and BuildBatchClients each parse the entries and form these pairs
 * themselves, so a change to the pairing has to be made in both. The preview leaves out server
 * addresses and the gateway, while the builder also asks the model for names and addresses already
 * in use.
 */
#include "client/BatchAdd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/net_util.h"
#include "common/WireTextLimit.h"
#include "datamgr/DataMgr.h"

namespace lumisk::client {

namespace {
// The widest mask of the choice list holds 65534 hosts; nothing larger is ever built.
constexpr size_t kMaxAddresses = 65536;

// Unreadable text gives 0xFFFFFFFF. BuildAddressList never yields that address because its last
// byte is 255, so as a gateway or server it excludes nothing, and as a start it gives an empty
// list.
uint32_t parse_or_none(const std::string& text) {
    uint32_t value = 0xFFFFFFFF;
    if (!base::parse_ipv4(text, &value)) value = 0xFFFFFFFF;
    return value;
}
// Text that does not begin with a number gives 0, which the callers refuse as a first or last
// number.
uint32_t number_of(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }
bool empty_address(const std::string& text) { return text.empty() || text == "0.0.0.0"; }
}  // namespace

std::vector<uint32_t> BuildAddressList(uint32_t start, uint32_t mask) {
    std::vector<uint32_t> out;
    const uint32_t net = start & mask;
    for (uint64_t a = start; a <= 0xFFFFFFFFull && (static_cast<uint32_t>(a) & mask) == net; ++a) {
        const uint32_t last = static_cast<uint32_t>(a) & 0xFF;
        if (last != 0 && last != 255) out.push_back(static_cast<uint32_t>(a));
        if (out.size() >= kMaxAddresses) break;
    }
    return out;
}

// Pads with zeros but never cuts: with 3 digits, 7 becomes 007 and 1234 stays 1234. A count
// outside 1 to 5 falls back to 1, which means no padding.
std::string NumberText(uint32_t number, int digits) {
    char text[32];
    if (digits < 1 || digits > 5) digits = 1;
    std::snprintf(text, sizeof text, "%0*u", digits, number);
    return text;
}

uint32_t EndAddress(uint32_t start, uint32_t first, uint32_t last) {
    return last >= first ? start + (last - first) : start;
}

// Counts characters, not the value, so 030 gives 3; longer texts stop at 5, the widest format
// NumberText accepts.
int DigitCountFromEndText(const std::string& text) {
    if (text.empty()) return 1;
    return static_cast<int>(std::min<size_t>(text.size(), 5));
}

std::set<uint32_t> ServerAddresses(cy::bv::DataMgr& model) {
    std::map<std::string, cy::bv::DataMgr::ServerItem> servers;
    model.get_diskless_server_map(servers);
    std::set<uint32_t> out;
    for (const auto& entry : servers) out.insert(parse_or_none(entry.first));
    return out;
}

std::vector<std::string> PreviewLines(const BatchEntries& e, const std::set<uint32_t>& servers) {
    std::vector<std::string> lines;
    const uint32_t first = number_of(e.first), last = number_of(e.last);
    if (first == 0 || last == 0 || last < first) return lines;
    const uint32_t gateway = parse_or_none(e.gateway);
    const std::vector<uint32_t> addresses = BuildAddressList(parse_or_none(e.start), e.mask);
    const size_t pairs = std::min<size_t>(last - first + 1, addresses.size());
    for (size_t i = 0; i < pairs; ++i) {
        const uint32_t address = addresses[i];
        // A skipped pair uses up its number: with numbers from 1, start .1 and gateway .1, the
        // first line made is number 2 at .2.
        if (servers.count(address) != 0 || address == gateway) continue;
        lines.push_back(e.prefix + NumberText(first + static_cast<uint32_t>(i), e.digits) + e.suffix + "   " +
                        base::format_ipv4(address));
    }
    // This is text order, so unpadded numbers put PC10 before PC2.
    std::sort(lines.begin(), lines.end());
    return lines;
}

BatchCheck CheckBatchEntries(const BatchEntries& e) {
    if (e.digits < 1) return {false, "编号位数不能为空，请重新输入！", 0};
    if (e.first.empty()) return {false, "开始编号不能为空，请重新输入！", 0};
    if (e.last.empty()) return {false, "结束编号不能为空， 请重新输入", 0};
    const uint32_t first = number_of(e.first), last = number_of(e.last);
    if (first == 0) return {false, "编号范围的开始编号不能为0，请重新填写！", 1041};
    if (last == 0) return {false, "编号范围的结束编号不能为0，请重新填写！", 1042};
    if (last < first) return {false, "结束编号不能小于开始编号，请重新设置！", 0};
    if (empty_address(e.start)) return {false, "IP起始地址不能为空，请重新输入！", 0};
    uint32_t start = 0, gateway = 0, dns = 0;
    if (!base::parse_ipv4(e.start, &start)) return {false, "IP起始地址格式不正确，请重新输入！", 0};
    const std::vector<uint32_t> addresses = BuildAddressList(start, e.mask);
    if (empty_address(e.gateway)) return {false, "默认网关不能为空，请重新输入！", 0};
    if (!base::parse_ipv4(e.gateway, &gateway)) return {false, "默认网关格式不正确，请重新输入！", 0};
    if ((start & e.mask) != (gateway & e.mask)) return {false, "IP与网关不在同一个网段，请重新设置!", 0};
    if (addresses.size() < static_cast<uint64_t>(last) - first + 1)
        return {false, "编号范围与子网掩码容纳机器数不一致，请重新设置！", 1042};
    if (empty_address(e.dns1)) return {false, "首选DNS不能为空，请重新输入！", 0};
    if (!base::parse_ipv4(e.dns1, &dns)) return {false, "首选DNS格式不正确，请重新输入！", 0};
    // The longest name made (the last number has the most digits) fits the server's record.
    const std::string longest = e.prefix + NumberText(last, e.digits) + e.suffix;
    std::string fault = common::too_long_text("客户机名称前缀和后缀", longest.size(), e.prefix + e.suffix,
                                              common::kClientNameBytes);
    if (!fault.empty()) return {false, std::move(fault), 0};
    return {};
}

std::vector<Client> BuildBatchClients(cy::bv::DataMgr& model, const BatchEntries& e, const Client& shared) {
    std::vector<Client> out;
    const uint32_t first = number_of(e.first), last = number_of(e.last);
    // A last number of 0 needs no test of its own, as first is at least 1 once the left test has
    // passed.
    if (first == 0 || last < first) return out;
    uint32_t gateway = 0, dns1 = 0, dns2 = 0, start = 0;
    base::parse_ipv4(e.gateway, &gateway);
    base::parse_ipv4(e.dns1, &dns1);
    base::parse_ipv4(e.dns2, &dns2);
    if (!base::parse_ipv4(e.start, &start)) return out;
    const std::set<uint32_t> servers = ServerAddresses(model);
    const std::vector<uint32_t> addresses = BuildAddressList(start, e.mask);
    const size_t pairs = std::min<size_t>(static_cast<uint64_t>(last) - first + 1, addresses.size());
    for (size_t i = 0; i < pairs; ++i) {
        const std::string name = e.prefix + NumberText(first + static_cast<uint32_t>(i), e.digits) + e.suffix;
        Client existing;
        // Asking the model is enough: two pairs of the same batch cannot clash, since numbers and
        // addresses both rise with i.
        if (model.get_client(name, existing)) continue;
        const uint32_t address = addresses[i];
        if (model.find_client_by_ip(address, existing)) continue;
        if (servers.count(address) != 0 || address == gateway) continue;
        Client c;
        c.client_dns1 = dns1;
        c.client_dns2 = dns2;
        c.client_gate_way = gateway;
        c.client_group_name = e.group;
        c.client_mac = "000000000000";
        c.client_ip = address;
        c.client_mask = e.mask;
        c.disk_ids = shared.disk_ids;
        c.client_resolution = shared.client_resolution;
        c.client_rate_color = shared.client_rate_color;
        c.client_cache_mb = shared.client_cache_mb;
        c.client_hot_backup = shared.client_hot_backup;
        c.ds_server_ip = shared.ds_server_ip;
        c.gs_server_ip = shared.gs_server_ip;
        c.client_name = name;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace lumisk::client
