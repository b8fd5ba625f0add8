#pragma once
// The package source link's TCP endpoint: one outgoing link at a time to the package source node
// that the data server named, speaking the package source family. Lssservertcpmgr owns it.
#include "lsss_net/LsssTransport.h"
#include "lsvs/CloudConnector.h"

namespace cybs::lsss {

class Connector : public cybs::cloud::CloudConnector<pkt::lsssbs::PacketHead, pkt::lsssbs::PacketIo> {
public:
    Connector() : CloudConnector("cybs::lsss::Connector::close", "package source server") {}
};

}  // namespace cybs::lsss
