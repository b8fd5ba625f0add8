/*
 * Validates what was typed for one client and completes its record. The tests run in a fixed order
 * and stop at the first failure, returning its message and the box to focus. The duplicate tests
 * ask the model but let the client's own current values pass, so an unchanged record can be saved.
 * The output is written only after the last test, so a refusal leaves it untouched.
 */
#include "client/ClientEditorCheck.h"

#include "base/net_util.h"
#include "common/WireTextLimit.h"
#include "common/formatters.h"
#include "datamgr/DataMgr.h"
#include "platform/gbk_scan.h"

namespace lumisk::client {

namespace {
EditorCheck fail(const char* message, EditorField focus) { return {false, message, focus}; }
bool empty_address(const std::string& text) { return text.empty() || text == "0.0.0.0"; }
}  // namespace

EditorCheck CheckClientEntries(cy::bv::DataMgr& model, const Client& current, const EditorEntries& e, Client& out) {
    Client other;
    if (e.name.empty()) return fail("请填写客户机名称！", EditorField::kName);
    // The server's record keeps 63 bytes of a name and would cut a longer one.
    if (std::string fault = common::too_long_text("客户机名称", e.name, common::kClientNameBytes); !fault.empty())
        return {false, std::move(fault), EditorField::kName};
    // In add mode the current name is empty, so any existing match is refused.
    if (!platform::gbk::iequals(e.name, current.client_name) && model.get_client(e.name, other))
        return fail("客户机名称与已有客户机重复，请重新填写！", EditorField::kName);
    if (empty_address(e.address)) return fail("请设置IP地址！", EditorField::kAddress);
    uint32_t address = 0;
    if (!base::parse_ipv4(e.address, &address)) return fail("IP起始地址格式不正确，请重新输入！", EditorField::kAddress);
    if (address != current.client_ip && model.find_client_by_ip(address, other))
        return fail("客户机IP地址与已有客户机重复，请重新填写！", EditorField::kAddress);
    std::string mac = "000000000000";
    if (!e.mac.empty()) {
        // Empty text from the normalizer marks a malformed entry; an empty box skips this and
        // stays at twelve zeros.
        mac = cy::bv::normalize_mac_text(e.mac.c_str());
        if (mac.empty()) return fail("填写的MAC地址格式不正确，请修改！", EditorField::kMac);
    }
    // A MAC identifies one PC: refused when any client other than this one holds it.
    if (mac != "000000000000" && model.find_client_by_mac(mac, other) &&
        (current.client_name.empty() || !platform::gbk::iequals(other.client_name, current.client_name)))
        return fail("填写的MAC地址重复，请重新填写！", EditorField::kMac);
    if (empty_address(e.gateway)) return fail("请设置网关！", EditorField::kGateway);
    uint32_t gateway = 0;
    if (!base::parse_ipv4(e.gateway, &gateway)) return fail("默认网关格式不正确，请重新输入！", EditorField::kGateway);
    if ((address & e.mask) != (gateway & e.mask)) return fail("IP与网关不在同一个网段，请重新设置!", EditorField::kNone);
    if (address != current.client_ip && address == gateway)
        return fail("客户机IP地址与网关重复，请重新填写！", EditorField::kAddress);
    if (empty_address(e.dns1)) return fail("首选DNS不能为空，请重新输入！", EditorField::kDns1);
    uint32_t dns1 = 0, dns2 = 0;
    if (!base::parse_ipv4(e.dns1, &dns1)) return fail("首选DNS格式不正确，请重新输入！", EditorField::kNone);
    // The second DNS is optional: empty or unreadable text becomes 0.
    if (!base::parse_ipv4(e.dns2, &dns2)) dns2 = 0;

    // Starting from the opened record keeps the fields that this editor does not show.
    out = current;
    out.client_name = e.name;
    out.client_group_name = e.group;
    out.client_ip = address;
    out.client_mac = mac;
    out.client_mask = e.mask;
    out.client_gate_way = gateway;
    out.client_dns1 = dns1;
    out.client_dns2 = dns2;
    return {};
}

}  // namespace lumisk::client
