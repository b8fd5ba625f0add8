// Random console packets through the dispatcher into a data model: whatever decodes is stored
// and notified without crashing; follow-up requests must encode.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Dispatch/PktProcessHelper.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"

namespace {

class NullNotifier : public cy::msg::Notifier {
public:
    void notify(uint32_t, uint32_t, int32_t, cy::msg::Payload) override {}
};

class EncodingSink : public cy::bv::RequestSink {
public:
    bool send(const pkt::bsbv::PacketHead& packet) override {
        std::vector<char> bytes;
        if (!pkt::bsbv::PacketIo::write(packet, bytes)) std::abort();
        // Reports success although nothing is sent, so the helper carries on as if the request had
        // left.
        return true;
    }
};

class NullViewer : public cy::bv::ViewerLauncher {
public:
    void start_viewer(const std::string&, const std::string&, bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // These statics live across inputs, so the state a packet meets can depend on the packets
    // before it.
    static cy::bv::DataMgr model;
    static cy::bv::PkgProgressStore progress;
    static NullNotifier notifier;
    static EncodingSink sink;
    static NullViewer viewer;
    static cy::bv::PktProcessHelper helper(model, progress, notifier, sink, viewer);
    std::shared_ptr<pkt::bsbv::PacketHead> packet;
    if (pkt::bsbv::PacketIo::read(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), packet)) {
        helper.on_packet(packet);
    }
    return 0;
}
