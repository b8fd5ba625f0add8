#pragma once
// The data-server link's TCP endpoint: one outgoing link at a time to the chosen data server,
// speaking the data server family. The link manager (Lsvservertcpmgr) owns it.
#include "lsvs/CloudConnector.h"
#include "lsvs/LsvsTransport.h"

namespace cybs::lsvs {

class Lsvsconnector : public cybs::cloud::CloudConnector<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo> {
public:
    Lsvsconnector() : CloudConnector("cybs::lsvs::Lsvsconnector::close", "data server") {}
};

}  // namespace cybs::lsvs
