#pragma once
// One logged-in disk server link of the status service. The session stands for this bar server
// (its address is LocalServerIp, not the peer's), so its end sets this server's record to
// "not reported" (3) and reports the record to the main server. Owned by DsClientMgr's map;
// the end runs on the thread that drops the last reference.
#include <cstdint>
#include <string>

namespace cybs::bs {
class BarServerList;
}

namespace cybs::ds {

class DsClient {
public:
    DsClient(cybs::bs::BarServerList& servers, uint32_t link, uint32_t address, std::string text2, std::string text3)
        : servers_(servers), link_(link), address_(address), text2_(std::move(text2)), text3_(std::move(text3)) {}
    ~DsClient();
    DsClient(const DsClient&) = delete;
    DsClient& operator=(const DsClient&) = delete;

    uint32_t link() const { return link_; }
    uint32_t address() const { return address_; }

private:
    cybs::bs::BarServerList& servers_;
    const uint32_t link_;
    const uint32_t address_;
    const std::string text2_;
    const std::string text3_;
};

// Reports this server's record to the main server through the server-to-server client.
void report_local_server_info();

}  // namespace cybs::ds
