#pragma once
// The batch add of clients without its widgets: the addresses a start address and a mask
// offer, the running numbers paired with them, the preview and the records to send. Pure over
// copies of the data model; UI thread.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/ClientRecord.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

// From start upward inside start's subnet, skipping last bytes 0 and 255.
std::vector<uint32_t> BuildAddressList(uint32_t start, uint32_t mask);
// The number in the format of a digit count 1..5 ("%u", "%02u", ... "%05u").
std::string NumberText(uint32_t number, int digits);
// Start + (last - first) when last >= first, else start: the shown end address.
uint32_t EndAddress(uint32_t start, uint32_t first, uint32_t last);
// The digit count chosen by the length of the end number's text.
int DigitCountFromEndText(const std::string& text);
// The addresses of the diskless servers (all roles).
std::set<uint32_t> ServerAddresses(cy::bv::DataMgr& model);

struct BatchEntries {
    std::string prefix, suffix;
    int digits = 3;
    std::string first, last;   // number texts
    std::string start;         // dotted
    uint32_t mask = 0xFFFFFF00;
    std::string gateway, dns1, dns2;
    std::string group;
};

// The preview lines "<name>   <address>", sorted as the list box keeps them.
std::vector<std::string> PreviewLines(const BatchEntries& entries, const std::set<uint32_t>& servers);

struct BatchCheck {
    bool ok = true;
    std::string message;
    int focus = 0;  // 1041 or 1042 where the check moves the focus, else 0
};
// The checks up to the DNS, in their order.
BatchCheck CheckBatchEntries(const BatchEntries& entries);

// The records for every pair, leaving out (silently) names and addresses already used, the
// servers' addresses and the gateway; a left-out pair still uses its number and address.
// `shared` holds the boot, display, cache and server values every record takes.
std::vector<Client> BuildBatchClients(cy::bv::DataMgr& model, const BatchEntries& entries, const Client& shared);

}  // namespace lumisk::client
