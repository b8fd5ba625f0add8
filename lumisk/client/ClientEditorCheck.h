#pragma once
// The checks of the single-client editor's OK, in their order, and the record they complete.
// The boot slots and display values are read by BootPanel before the record is sent. Pure over
// copies of the data model; UI thread.
#include <string>

#include "client/ClientRecord.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

enum class EditorField { kNone, kName, kAddress, kMac, kGateway, kDns1 };

// The texts of the editor's boxes (GBK), as typed.
struct EditorEntries {
    std::string name;
    std::string group;
    std::string address;   // dotted; an empty address control reads "0.0.0.0"
    uint32_t mask = 0xFFFFFF00;
    std::string gateway;
    std::string mac;
    std::string dns1;
    std::string dns2;
};

struct EditorCheck {
    bool ok = true;
    std::string message;
    EditorField focus = EditorField::kNone;
};

// current: the record the editor opened with (all zero in add mode). On success the network
// and name fields of `out` (a copy of current) are filled.
EditorCheck CheckClientEntries(cy::bv::DataMgr& model, const Client& current, const EditorEntries& entries, Client& out);

}  // namespace lumisk::client
